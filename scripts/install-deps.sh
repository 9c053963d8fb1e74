#!/usr/bin/env bash
# Installs, from Debian's packages, what the server's build needs ("scripts/install-deps.sh
# serve"), or everything the build, the tests and the benchmarks need (no argument).
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config
  libboost1.81-dev libboost-url1.81-dev
  libssl-dev nlohmann-json3-dev
  # sd_listen_fds, for the socket systemd passes (socket activation).
  libsystemd-dev
)
if [ "${1:-all}" != serve ]; then
  packages+=(
    python3 libgtest-dev libgmock-dev
    clang-format clang-tidy
    clang libclang-rt-14-dev
    curl wget
    media-types wrk
    # The peers the static benchmark runs beside the server, each from a configuration of
    # its own in a temporary directory.
    h2o lighttpd
    # The slow clients (slowloris, slow body, slow read) of the availability benchmark.
    slowhttptest
    # The proxies that the proxy test runs in front of the server, each from a configuration
    # of its own (apache2-bin: the program and its modules, without a site that takes port 80).
    nginx-light haproxy apache2-bin caddy openssl
    chromium fonts-dejavu-core
    # The package and its checks: CPack's DEB generator calls dpkg-shlibdeps (dpkg-dev);
    # lintian, systemd-analyze and systemd-socket-activate (systemd), man --warnings (man-db).
    dpkg-dev lintian systemd man-db
  )
  # The browser test runs on Node.js; Debian's packages bring it where the machine has none.
  command -v node >/dev/null 2>&1 || packages+=(nodejs npm)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
