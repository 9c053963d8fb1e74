#!/usr/bin/env bash
# Serves the same files with ruelle and with its peers on 127.0.0.1 and measures each with
# wrk: nginx (one process, sendfile on; once without an access log, once logging to a
# file, once keeping what it opened with open_file_cache), and, when installed, h2o (one
# thread) and lighttpd (one process), neither logging; and the floor of any server that
# caches nothing (bench/no_cache_floor.c). The servers are pinned to CPU 0 and wrk to
# CPU 1. Everything lives in a temporary directory that is removed at the end; the peers
# run from their own configurations there, never as system services.
#
#   bench/static_vs_nginx.sh [path/to/ruelle] [seconds per run] [rounds]
#
# Each case runs `rounds` times (default 1), the servers taking turns in each round.
# Prints one row per case: ruelle's median requests/s, then each server's median CPU time
# per request (user and system, in microseconds, read from /proc before and after the
# run: comparable even when the client is the limit), and ruelle's CPU ratio to nginx
# without a log and to the fastest peer. Then ruelle's peak resident memory (VmHWM).
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/ruelle}")
seconds=${2:-5}
rounds=${3:-1}
source bench/common.sh
require_tools wrk nginx taskset curl python3
require_binary "$binary"
make_workspace ruelle-bench

# The site: a 2 KB page, a 100 KB and a 10 MB file, a sparse 1 GB file.
site=$tmp/www
mkdir -p "$site" "$tmp/run"
head -c 2048 /dev/zero | tr '\0' 'x' > "$site/page.html"
head -c 102400 /dev/urandom > "$site/file100k.bin"
head -c 10485760 /dev/urandom > "$site/file10m.bin"
past_floor=" /file100k.bin /file10m.bin "  # bodies larger than the floor serves (4 KB)
truncate -s 1G "$site/big.bin"
chmod -R a+rX "$site"

names=()
ports=()
server_pids=()
started() {  # $1 name, $2 port, $3 pid
  names+=("$1")
  ports+=("$2")
  server_pids+=("$3")
  pids+=("$3")
  wait_for "$2"
}

# ruelle serves "../www" from its working directory; its console log goes to a file.
# Each subshell execs into taskset, which execs the server: $! is the server's pid.
port=$(free_port)
(cd "$tmp/run" && PORT=$port exec taskset -c 0 "$binary" >"$tmp/ruelle.log" 2>&1) &
started ruelle "$port" $!
ruelle_pid=$!

start_nginx() {  # $1: name, $2: access_log directive value, $3: more http-level directives
  local dir=$tmp/$1 port
  port=$(free_port)
  # One process, so that its CPU time is the server's whole.
  write_nginx_conf "$dir" "$port" "$site" "$2" "master_process off;"
  [ -n "${3:-}" ] && sed -i "s|^http {|http {\n  $3|" "$dir/nginx.conf"
  taskset -c 0 nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" >"$dir/console.log" 2>&1 &
  started "$1" "$port" $!
}
start_nginx nginx off
start_nginx nginx+log "$tmp/nginx+log/access.log"
# nginx keeping descriptors and facts of the files it opened, as h2o and lighttpd do.
start_nginx nginx+cache off "open_file_cache max=1000 inactive=60s; open_file_cache_valid 60s;"

if command -v h2o >/dev/null; then
  port=$(free_port)
  write_h2o_conf "$tmp/h2o" "$port" "$site"
  taskset -c 0 h2o -c "$tmp/h2o/h2o.conf" >"$tmp/h2o/console.log" 2>&1 &
  started h2o "$port" $!
fi

if command -v lighttpd >/dev/null; then
  port=$(free_port)
  write_lighttpd_conf "$tmp/lighttpd" "$port" "$site"
  taskset -c 0 lighttpd -D -f "$tmp/lighttpd/lighttpd.conf" >"$tmp/lighttpd/console.log" 2>&1 &
  started lighttpd "$port" $!
fi

# The floor of a server that caches nothing (bench/no_cache_floor.c), when a C compiler
# is there: not a server, only the system calls every request needs. It serves bodies of
# at most 4 KB, so it sits out the larger files; the fastest peer is never the floor.
if command -v cc >/dev/null && cc -O2 -o "$tmp/floor" bench/no_cache_floor.c; then
  port=$(free_port)
  taskset -c 0 "$tmp/floor" "$site" "$port" >"$tmp/floor.log" 2>&1 &
  started floor "$port" $!
fi

# The exact last-modified text of page.html, so that every server answers 304.
page_date=$(curl -sI "http://127.0.0.1:${ports[1]}/page.html" | tr -d '\r' | sed -n 's/^[Ll]ast-[Mm]odified: //p')

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# "requests/s CPU-microseconds-per-request" of one wrk run against server number $1.
measure() {  # $1 server index, $2 connections, $3 path, $4... extra wrk arguments
  local i=$1 conns=$2 path=$3 before after rps
  shift 3
  before=$(cpu_ticks "${server_pids[$i]}")
  rps=$(taskset -c 1 wrk -t1 -c"$conns" -d"${seconds}s" "$@" "http://127.0.0.1:${ports[$i]}$path" |
    awk '/Requests\/sec:/ {print $2}')
  after=$(cpu_ticks "${server_pids[$i]}")
  awk -v r="$rps" -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v s="$seconds" \
    'BEGIN {printf "%.0f %.1f\n", r, (r > 0) ? t / hz * 1e6 / (r * s) : 0}'
}

cases=(
  "2 KB page, 1 conn|1|/page.html"
  "2 KB page, 64 conns|64|/page.html"
  "2 KB page, 256 conns|256|/page.html"
  "100 KB file, 64 conns|64|/file100k.bin"
  "10 MB file, 16 conns|16|/file10m.bin"
  "1000-byte range of 1 GB, 64 conns|64|/big.bin|Range: bytes=536870912-536871911"
  "404, 64 conns|64|/missing.html"
  "304, 64 conns|64|/page.html|If-Modified-Since: $page_date"
)

header=$(printf '%-34s %12s' "case" "ruelle req/s")
for name in "${names[@]}"; do header+=$(printf ' %11s' "$name"); done
printf '%s %9s %9s\n' "$header" "/nginx" "/fastest"
printf '%-34s %12s' "" ""
for _ in "${names[@]}"; do printf ' %11s' "us/req"; done
printf '\n'
# The median of the numbers on standard input, one per line.
median() { sort -n | awk '{v[NR] = $1} END {if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
for c in "${cases[@]}"; do
  IFS='|' read -r name conns path hdr <<<"$c"
  extra=()
  [ -n "${hdr:-}" ] && extra=(-H "$hdr")
  runs=$tmp/runs
  : >"$runs"
  for _ in $(seq "$rounds"); do
    for i in "${!names[@]}"; do
      if [ "${names[$i]}" = floor ] && [[ "$past_floor" = *" $path "* ]]; then continue; fi
      echo "$i $(measure "$i" "$conns" "$path" "${extra[@]}")" >>"$runs"
    done
  done
  of() { awk -v i="$1" -v f="$2" '$1 == i {print $f}' "$runs" | median; }
  line=$(printf '%-34s %12.0f' "$name" "$(of 0 2)")
  fastest=""
  for i in "${!names[@]}"; do
    cpu=$(of "$i" 3)
    if [ -z "$cpu" ]; then
      line+=$(printf ' %11s' -)
      continue
    fi
    line+=$(printf ' %11.1f' "$cpu")
    if [ "$i" -gt 0 ] && [ "${names[$i]}" != nginx+log ] && [ "${names[$i]}" != floor ]; then
      fastest=$(awk -v a="$cpu" -v b="${fastest:-1e9}" 'BEGIN {print (a < b) ? a : b}')
    fi
  done
  ruelle_cpu=$(of 0 3)
  printf '%s %9s %9s\n' "$line" "$(awk -v a="$ruelle_cpu" -v b="$(of 1 3)" 'BEGIN {printf "%.2f", a / b}')" \
    "$(awk -v a="$ruelle_cpu" -v b="$fastest" 'BEGIN {printf "%.2f", a / b}')"
done

if [ -r "/proc/$ruelle_pid/status" ]; then
  echo "ruelle peak RSS: $(awk '/VmHWM/ {print $2, $3}' "/proc/$ruelle_pid/status")"
fi
