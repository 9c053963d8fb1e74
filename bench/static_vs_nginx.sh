#!/usr/bin/env bash
# Serves the same files with ruelle and with nginx (one worker, sendfile on; once without an
# access log, once logging to a file) on 127.0.0.1 and measures both with wrk.
# The servers are pinned to CPU 0 and wrk to CPU 1. Everything lives in a temporary
# directory that is removed at the end; nginx runs from its own config there, never as a
# system service.
#
#   bench/static_vs_nginx.sh [path/to/ruelle] [seconds per run] [rounds]
#
# Each case runs `rounds` times (default 1), the three servers taking turns in each round.
# Prints one row per case: the median requests/s and MB/s of each server, ruelle's ratio to
# each nginx run, then ruelle's peak resident memory (VmHWM).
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
truncate -s 1G "$site/big.bin"
chmod -R a+rX "$site"

# ruelle serves "../www" from its working directory; its console log goes to a file.
# The subshell execs into taskset, which execs the server: $! is the server's pid.
ruelle_port=$(free_port)
(cd "$tmp/run" && PORT=$ruelle_port exec taskset -c 0 "$binary" >"$tmp/ruelle.log" 2>&1) &
ruelle_pid=$!
pids+=("$ruelle_pid")
wait_for "$ruelle_port"

start_nginx() {  # $1: name, $2: access_log directive value; sets nginx_port
  local dir=$tmp/nginx-$1
  nginx_port=$(free_port)
  write_nginx_conf "$dir" "$nginx_port" "$site" "$2"
  taskset -c 0 nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" >"$dir/console.log" 2>&1 &
  pids+=($!)
  wait_for "$nginx_port"
}
start_nginx off off
nginx_off_port=$nginx_port
start_nginx log "$tmp/nginx-log/access.log"
nginx_log_port=$nginx_port

# The exact last-modified text of page.html, so that nginx (exact match) answers 304 too.
page_date=$(curl -sI "http://127.0.0.1:$nginx_off_port/page.html" | tr -d '\r' | sed -n 's/^[Ll]ast-[Mm]odified: //p')

# "requests/s MB/s" of one wrk run.
measure() {  # $1 port, $2 connections, $3 path, $4... extra wrk arguments
  local port=$1 conns=$2 path=$3
  shift 3
  taskset -c 1 wrk -t1 -c"$conns" -d"${seconds}s" "$@" "http://127.0.0.1:$port$path" |
    awk '/Requests\/sec:/ {r=$2}
         /Transfer\/sec:/ {v=$2; u=v; gsub(/[0-9.]/,"",u); sub(/[A-Za-z]+$/,"",v);
                           m = (u=="GB") ? v*1024 : (u=="MB") ? v : (u=="KB") ? v/1024 : v/1048576}
         END {printf "%.0f %.2f\n", r, m}'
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

printf '%-36s %22s %22s %8s %22s %8s\n' "case" "ruelle req/s  MB/s" "nginx nolog req/s MB/s" "ratio" "nginx log req/s  MB/s" "ratio"
# The median of the numbers on standard input, one per line.
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
for c in "${cases[@]}"; do
  IFS='|' read -r name conns path header <<<"$c"
  extra=()
  [ -n "${header:-}" ] && extra=(-H "$header")
  runs=$tmp/runs
  : >"$runs"
  for _ in $(seq "$rounds"); do
    for port in "$ruelle_port" "$nginx_off_port" "$nginx_log_port"; do
      echo "$port $(measure "$port" "$conns" "$path" "${extra[@]}")" >>"$runs"
    done
  done
  of() { awk -v p="$1" -v f="$2" '$1 == p {print $f}' "$runs" | median; }
  r_rps=$(of "$ruelle_port" 2) r_mb=$(of "$ruelle_port" 3)
  n_rps=$(of "$nginx_off_port" 2) n_mb=$(of "$nginx_off_port" 3)
  l_rps=$(of "$nginx_log_port" 2) l_mb=$(of "$nginx_log_port" 3)
  printf '%-36s %12.0f %9.2f %12.0f %9.2f %8s %12.0f %9.2f %8s\n' "$name" "$r_rps" "$r_mb" "$n_rps" "$n_mb" \
    "$(ratio "$r_rps" "$n_rps")" "$l_rps" "$l_mb" "$(ratio "$r_rps" "$l_rps")"
done

if [ -r "/proc/$ruelle_pid/status" ]; then
  echo "ruelle peak RSS: $(awk '/VmHWM/ {print $2, $3}' "/proc/$ruelle_pid/status")"
fi
