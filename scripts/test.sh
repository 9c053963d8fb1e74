#!/usr/bin/env bash
# Installs, checks, builds and runs every test: the format check (clang-format), the
# unit, black-box and browser tests of the normal build and the static checks
# (clang-tidy) on its compile commands, then the unit and black-box tests again with
# everything built under AddressSanitizer and UndefinedBehaviorSanitizer. Each build is
# a CMake preset (CMakePresets.json).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/format.sh --check
for preset in default asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
  [ "$preset" = default ] && scripts/tidy.sh
  ctest --preset "$preset" -j "$(nproc)"
done
