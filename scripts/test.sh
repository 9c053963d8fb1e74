#!/usr/bin/env bash
# Installs, builds and runs every test: the unit, black-box and browser tests of the
# normal build, then the unit and black-box tests again with everything built under
# AddressSanitizer and UndefinedBehaviorSanitizer. Each build is a CMake preset
# (CMakePresets.json).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
for preset in default asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
  ctest --preset "$preset" -j "$(nproc)"
done
