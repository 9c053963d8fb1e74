#!/usr/bin/env bash
# Builds the Debian package build-package/ruelle_<version>_amd64.deb and checks it with
# lintian (no error, no warning).
#
# The package is made by CPack's DEB generator from the build's own install rules
# (cmake/package.cmake), not by a debian/ directory and dpkg-buildpackage: CMake already
# knows what goes where, a build tree that holds the program (this script's, or the tests'
# build/) packs it in seconds without building it again, and the tests build the package
# from the binary they test. What debhelper would add is written out in
# contrib/package/: the maintainer scripts, the changelog, the copyright and the one
# lintian override (the program is not stripped: the stack blocks need its debug
# information).
#
#   scripts/package.sh            configure and build build-package/ (the server alone), pack
#   scripts/package.sh <build>    pack an existing build tree that holds the server
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-package}
if [ $# -eq 0 ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUELLE_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target ruelle package_files
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/ruelle_*_amd64.deb)
echo "$deb"
if command -v lintian >/dev/null; then
  # A warning fails as an error does.
  lintian --fail-on error,warning "$deb"
fi
