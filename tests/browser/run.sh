#!/usr/bin/env bash
# Runs the browser test: installs playwright-core from package-lock.json the first time,
# then drives headless Chromium through the example site (see e2e.mjs).
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -d node_modules/playwright-core ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
exec node e2e.mjs
