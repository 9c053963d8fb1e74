#!/usr/bin/env bash
# Installs and builds what serving needs (the server alone, no tests), then starts the
# server on the example site (port 8123 unless PORT is set).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh serve
cmake --preset serve >/dev/null
cmake --build --preset serve -j "$(nproc)" --target ruelle
exec scripts/serve-example.sh
