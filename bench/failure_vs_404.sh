#!/usr/bin/env bash
# Answers per second of a request that fails in the static file handler (an
# If-Modified-Since of "yesterday": error entry, error report and 500) next to a plain
# 404, with wrk on loopback. The console goes to files, as an operator would keep it.
# Usage: bench/failure_vs_404.sh [build-dir] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-5}
command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)"; exit 1; }
tmp=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/www" "$tmp/work"
echo '<h1>home</h1>' > "$tmp/www/index.html"
(cd "$tmp/work" && PORT=0 exec "$OLDPWD/$build/ruelle" > "$tmp/out.log" 2> "$tmp/err.log") &
pid=$!
for _ in $(seq 50); do grep -q "listening" "$tmp/out.log" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^Server listening on port //p' "$tmp/out.log")
url="http://127.0.0.1:$port"

run() {  # name, extra wrk arguments...
  local name=$1; shift
  wrk -t1 -c8 -d1s "$@" >/dev/null  # warm up
  local rps
  rps=$(wrk -t1 -c8 -d"${seconds}s" "$@" | sed -n 's/^Requests\/sec: *//p')
  printf "%-28s %12s req/s\n" "$name" "$rps" >&2
  echo "$rps"
}
r404=$(run "404 (GET /missing)" "$url/missing" | tail -1)
r500=$(run "500 (If-Modified-Since bad)" -H "If-Modified-Since: yesterday" "$url/" | tail -1)
awk -v a="$r500" -v b="$r404" 'BEGIN { printf "failing path / 404 path: %.2f\n", a / b }'
