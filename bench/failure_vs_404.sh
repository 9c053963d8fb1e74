#!/usr/bin/env bash
# Answers per second of a request that fails in the static file handler (an
# If-Modified-Since of "yesterday": error entry, error report and 500) next to a plain
# 404, with wrk on loopback; server pinned to CPU 0, wrk to CPU 1. The two cases take
# turns `rounds` times and the best of each is kept, which evens out a shared machine.
# The console goes to files, as an operator would keep it.
# Usage: bench/failure_vs_404.sh [build-dir] [seconds] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-5}
rounds=${3:-3}
for tool in wrk taskset; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }
done
tmp=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/www" "$tmp/work"
echo '<h1>home</h1>' > "$tmp/www/index.html"
binary=$(realpath "$build/ruelle")
# The subshell execs into taskset, which execs the server: $! is the server's pid.
(cd "$tmp/work" && PORT=0 exec taskset -c 0 "$binary" > "$tmp/out.log" 2> "$tmp/err.log") &
pid=$!
for _ in $(seq 50); do grep -q "listening" "$tmp/out.log" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^Server listening on port //p' "$tmp/out.log")
url="http://127.0.0.1:$port"

rate() {  # extra wrk arguments...
  taskset -c 1 wrk -t1 -c8 -d"${seconds}s" "$@" | sed -n 's/^Requests\/sec: *//p'
}
missing=("$url/missing")
failing=(-H "If-Modified-Since: yesterday" "$url/")
# Warm up both paths: the first failure reads the program's debug information.
taskset -c 1 wrk -t1 -c8 -d1s "${missing[@]}" >/dev/null
taskset -c 1 wrk -t1 -c8 -d1s "${failing[@]}" >/dev/null
best404=0
best500=0
for _ in $(seq "$rounds"); do
  best404=$(awk -v a="$best404" -v b="$(rate "${missing[@]}")" 'BEGIN { print (b > a ? b : a) }')
  best500=$(awk -v a="$best500" -v b="$(rate "${failing[@]}")" 'BEGIN { print (b > a ? b : a) }')
done
printf "%-32s %12.0f req/s\n" "404 (GET /missing)" "$best404"
printf "%-32s %12.0f req/s\n" "500 (If-Modified-Since bad)" "$best500"
awk -v a="$best500" -v b="$best404" 'BEGIN { printf "failing path / 404 path: %.2f\n", a / b }'
