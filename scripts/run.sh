#!/usr/bin/env bash
# Installs, builds and starts the server on the example site (port 8123 unless PORT is set).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
exec scripts/serve-example.sh
