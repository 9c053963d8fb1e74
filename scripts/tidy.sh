#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the server's sources, or over the files
# given, with the compile commands of build/ (configure it first: cmake --preset default).
# Fails on any warning.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/compile_commands.json ] || { echo "no build/compile_commands.json: run cmake --preset default" >&2; exit 1; }
if [ $# -gt 0 ]; then files=("$@"); else mapfile -t files < <(git ls-files 'src/*.cpp' 'bin/*.cpp'); fi
report=$(printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 1 clang-tidy -p build --quiet 2>/dev/null || true)
if grep -E '(warning|error):' <<<"$report"; then
  echo "clang-tidy: fix or suppress (NOLINT with the reason) the above" >&2
  exit 1
fi
echo "clang-tidy: ${#files[@]} files clean"
