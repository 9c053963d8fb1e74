#!/usr/bin/env bash
# Counts the user-space instructions each request costs, ruelle against nginx (and, when
# installed, h2o with one thread and lighttpd, neither logging), with callgrind.
# Instruction counts do not move with the machine's load, so this is the figure to steer by;
# bench/static_vs_nginx.sh gives the requests per second.
#
#   bench/instructions_vs_nginx.sh [path/to/ruelle] [seconds per run]
#
# Both servers run under valgrind --tool=callgrind on 127.0.0.1: ruelle writing its log line
# to a file as an operator runs it, nginx with one worker, no master, sendfile on and no
# access log. For each case: a warm-up with wrk, the counters zeroed (callgrind_control -z),
# wrk -t1 -c8 for the given seconds, the counters dumped (callgrind_control -d), and the
# dump's total divided by the requests wrk completed. The cases: a 2 KB page (200), a
# missing file (404), the page with its own Last-Modified as If-Modified-Since (304),
# 1000 bytes from the middle of a 1 GB file (206), and the page on a new connection for
# each request (Connection: close: what a connection costs). Each case but the last runs
# twice: as above, where each connection waits for its answer (the count then includes
# the event loop's wake-ups, and moves from run to run with how many requests each
# wake-up serves), and pipelined, 16 requests sent at once per connection (every request
# takes the same road, and the count holds to about 1%). Prints one row per case: both
# figures and ruelle's ratio to nginx, each way, then h2o's and lighttpd's pipelined counts. Everything lives in a temporary directory removed at the end;
# with KEEP_DUMPS=folder, each case's dumps are copied there first (for callgrind_annotate),
# named <server>-<case>.out.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/ruelle}")
seconds=${2:-4}
source bench/common.sh
require_tools wrk nginx valgrind callgrind_control curl python3
require_binary "$binary"
make_workspace ruelle-callgrind

site=$tmp/www
mkdir -p "$site" "$tmp/run" "$tmp/nginx"
head -c 2048 /dev/zero | tr '\0' 'x' > "$site/page.html"
truncate -s 1G "$site/big.bin"
chmod -R a+rX "$site"

# ruelle serves "../www" from its working directory.
ruelle_port=$(free_port)
(cd "$tmp/run" && PORT=$ruelle_port exec valgrind --tool=callgrind --callgrind-out-file="$tmp/ruelle.%p.out" \
  "$binary" >"$tmp/ruelle.log" 2>"$tmp/ruelle.err") &
ruelle_pid=$!
pids+=("$ruelle_pid")

nginx_port=$(free_port)
write_nginx_conf "$tmp/nginx" "$nginx_port" "$site" off "master_process off;"
valgrind --tool=callgrind --callgrind-out-file="$tmp/nginx.%p.out" \
  nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" >"$tmp/nginx/console.log" 2>&1 &
nginx_pid=$!
pids+=("$nginx_pid")
wait_for "$ruelle_port"
wait_for "$nginx_port"

# The peers that keep file descriptors between requests, when installed: pipelined only.
peers=()
if command -v h2o >/dev/null; then
  h2o_port=$(free_port)
  write_h2o_conf "$tmp/h2o" "$h2o_port" "$site"
  valgrind --tool=callgrind --callgrind-out-file="$tmp/h2o.%p.out" h2o -c "$tmp/h2o/h2o.conf" >"$tmp/h2o/console.log" 2>&1 &
  peers+=("h2o $! $h2o_port")
  pids+=($!)
  wait_for "$h2o_port"
fi
if command -v lighttpd >/dev/null; then
  lighttpd_port=$(free_port)
  write_lighttpd_conf "$tmp/lighttpd" "$lighttpd_port" "$site"
  valgrind --tool=callgrind --callgrind-out-file="$tmp/lighttpd.%p.out" \
    lighttpd -D -f "$tmp/lighttpd/lighttpd.conf" >"$tmp/lighttpd/console.log" 2>&1 &
  peers+=("lighttpd $! $lighttpd_port")
  pids+=($!)
  wait_for "$lighttpd_port"
fi

# The exact last-modified text of page.html, so that nginx (exact match) answers 304 too.
page_date=$(curl -sI "http://127.0.0.1:$nginx_port/page.html" | tr -d '\r' | sed -n 's/^[Ll]ast-[Mm]odified: //p')

# Each connection sends 16 requests at once: every request is read from a full buffer
# and no connection waits between them, so the count leaves out the event loop's wake-ups.
cat >"$tmp/pipelined.lua" <<'LUA'
init = function(args)
  local requests = {}
  for i = 1, 16 do requests[i] = wrk.format() end
  batch = table.concat(requests)
end
request = function() return batch end
LUA

# Instructions per request of one server on one case.
per_request() {  # $1 label, $2 pid, $3 port, $4 path, $5... extra wrk arguments
  local label=$1 pid=$2 port=$3 path=$4
  shift 4
  wrk -t1 -c8 -d1s "$@" "http://127.0.0.1:$port$path" >/dev/null
  callgrind_control -z "$pid" >/dev/null 2>&1
  local requests
  requests=$(wrk -t1 -c8 -d"${seconds}s" "$@" "http://127.0.0.1:$port$path" | awk '/requests in/ {print $1}')
  callgrind_control -d "$pid" >/dev/null 2>&1
  local dump
  dump=$(ls -t "$tmp"/*."$pid".out.* | head -n 1)
  [ -n "${KEEP_DUMPS:-}" ] && mkdir -p "$KEEP_DUMPS" && cp "$dump" "$KEEP_DUMPS/$label.out"
  awk -v n="$requests" '/^(summary|totals):/ {t=$2} END {printf "%.0f\n", t / n}' "$dump"
}

cases=(
  "200, 2 KB page|/page.html"
  "404|/missing.html"
  "304|/page.html|If-Modified-Since: $page_date"
  "206, 1000 B of 1 GB|/big.bin|Range: bytes=536870912-536871911"
  "200, a connection each|/page.html|Connection: close|unpipelined"
)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
header=$(printf '%-20s %14s %14s %8s %16s %16s %8s' "case" "ruelle instr" "nginx instr" "ratio" \
  "ruelle pipelined" "nginx pipelined" "ratio")
for peer in "${peers[@]}"; do header+=$(printf ' %16s' "${peer%% *} pipelined"); done
echo "$header"
for c in "${cases[@]}"; do
  IFS='|' read -r name path header mode <<<"$c"
  extra=()
  [ -n "${header:-}" ] && extra=(-H "$header")
  r=$(per_request "ruelle-$name" "$ruelle_pid" "$ruelle_port" "$path" "${extra[@]}")
  n=$(per_request "nginx-$name" "$nginx_pid" "$nginx_port" "$path" "${extra[@]}")
  # A connection closed after each answer takes no second request: nothing to pipeline.
  if [ "${mode:-}" = unpipelined ]; then
    printf '%-20s %14s %14s %8s %16s %16s %8s\n' "$name" "$r" "$n" "$(ratio "$r" "$n")" - - -
    continue
  fi
  rp=$(per_request "ruelle-$name-pipelined" "$ruelle_pid" "$ruelle_port" "$path" -s "$tmp/pipelined.lua" "${extra[@]}")
  np=$(per_request "nginx-$name-pipelined" "$nginx_pid" "$nginx_port" "$path" -s "$tmp/pipelined.lua" "${extra[@]}")
  line=$(printf '%-20s %14s %14s %8s %16s %16s %8s' "$name" "$r" "$n" "$(ratio "$r" "$n")" "$rp" "$np" \
    "$(ratio "$rp" "$np")")
  for peer in "${peers[@]}"; do
    read -r peer_name peer_pid peer_port <<<"$peer"
    line+=$(printf ' %16s' "$(per_request "$peer_name-$name-pipelined" "$peer_pid" "$peer_port" "$path" \
      -s "$tmp/pipelined.lua" "${extra[@]}")")
  done
  echo "$line"
done
