#!/usr/bin/env bash
# Serves the example site from run/ (ignored by git), so that registering users never
# touches tracked files: run/www links to example/www, run/data/users.json starts as {}.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p run/work run/data
ln -sfn ../example/www run/www
[ -e run/data/users.json ] || echo '{}' > run/data/users.json
cd run/work
# The server as scripts/run.sh builds it (the serve preset), else as the tests build it.
binary=../../build-serve/ruelle
[ -x "$binary" ] || binary=../../build/ruelle
exec "$binary"
