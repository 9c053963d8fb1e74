#!/usr/bin/env bash
# Installs, builds and runs every test: the unit, black-box and browser tests of the
# normal build, then the unit and black-box tests again with everything built under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DRUELLE_TESTS=ON
ctest --test-dir build --output-on-failure -j "$(nproc)"
scripts/build.sh build-asan -DRUELLE_SANITIZE=ON -DRUELLE_TESTS=ON
ctest --test-dir build-asan --output-on-failure -j "$(nproc)" -L "unit|blackbox"
