#!/usr/bin/env bash
# How well a server keeps the site up while hostile clients on the same machine hold its
# connections: ruelle beside nginx (one worker, worker_connections 768), h2o
# (max-connections 1024) and lighttpd (server.max-fds 1024), all on 127.0.0.1.
#
#   bench/availability.sh [path/to/ruelle] [connections] [seconds]
#
# (defaults: build/ruelle, 8000 attacking connections, 40 s per attack). Four attacks, each
# with `connections` connections opened at 1,000 a second:
#   slowloris         slowhttptest -H: a request header sent a line every 10 s (2 KB page)
#   slow body         slowhttptest -B: a sign-up form (Content-Length 100000) sent a few
#                     bytes every 10 s to POST /htbin/register.py
#   slow read         slowhttptest -X: the 100 KB file asked 3 times a connection, read a
#                     byte every 3 s through a window of 1 to 64 bytes
#   keep-alive flood  bench/availability_probe.py: one GET of the 2 KB page on each
#                     connection, its answer read, then silence until the end
# Each attack meets each server, started fresh for it, twice: under the soft limit of
# 1,024 descriptors a login shell gives (hard limit 524288, or this shell's own hard limit
# where it may not be raised: the server may raise its soft limit up to it), and under a
# hard limit of 1,024 it cannot raise. The attacker's own limit is raised, so it is never
# the one short of descriptors. slowhttptest stops once none of its connections is open:
# a server that closes them all at once ends that attack early (held 0).
#
# Once the connections have ramped up and until a second before the attack ends, two
# probes run (bench/availability_probe.py): a GET of the 2 KB page on a fresh connection
# every 100 ms, and a sign-up posted every second. Prints one Markdown table per limit,
# one row per attack and server:
#   held            descriptors the server had open above its count before the attack, at
#                   the height of the attack (its attacking connections, near enough)
#   GETs ≤ 3 s      share of probe GETs whose whole 200 answer came within 3 s
#   p50, p99        latency of the probe GETs in ms, over all of them ("-": unanswered)
#   sign-ups        share of sign-ups answered within 3 s: with 200 by ruelle; by the
#                   peers, which have no such route, with any status (their 404 or 405)
#   KB/conn         the server's resident set (VmRSS) at that height less before the
#                   attack, divided by held
#   stderr lines    lines the server wrote to standard error during the attack (nginx:
#                   its error log, which takes the place of standard error)
# A benchmark, never a test: nothing is asserted. Needs slowhttptest, nginx, h2o, lighttpd,
# prlimit, curl and python3 (scripts/install-deps.sh installs them). Everything lives in
# a temporary directory that is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/ruelle}")
connections=${2:-8000}
seconds=${3:-40}
source bench/common.sh
require_tools slowhttptest nginx h2o lighttpd prlimit curl python3
require_binary "$binary"
make_workspace ruelle-availability

attacks=(slowloris slow-body slow-read keep-alive-flood)
# SERVERS="ruelle nginx" runs only those (all four by default).
read -r -a servers <<<"${SERVERS:-ruelle nginx h2o lighttpd}"
limits=(soft hard)
boundary=----ruelle-availability-slow
probe=bench/availability_probe.py

# The probes start once the connections are open (they ramp up at 1,000 a second, plus
# two seconds), but at the latest a third into the attack, and stop a second before its end.
probe_start=$(awk -v n="$connections" -v s="$seconds" 'BEGIN {r = n / 1000 + 2; printf "%.1f", (r < s / 3) ? r : s / 3}')
probe_seconds=$(awk -v p="$probe_start" -v s="$seconds" 'BEGIN {printf "%.1f", s - p - 1}')

# The site: a 2 KB page, a 100 KB file and an index; each run of ruelle gets its own copy
# with an empty user store beside it.
make_site() {
  mkdir -p "$tmp/site/www" "$tmp/site/data"
  head -c 2048 /dev/zero | tr '\0' 'x' >"$tmp/site/www/page.html"
  head -c 102400 /dev/urandom >"$tmp/site/www/big.bin"
  echo '<!DOCTYPE html><title>ruelle</title><p>Bienvenue</p>' >"$tmp/site/www/index.html"
  echo '{}' >"$tmp/site/data/users.json"
  chmod -R a+rX "$tmp/site"
}

# The hard limit under the soft one: 524288, or this shell's own hard limit where it may
# not be raised (a user without the right, a container).
high_limit=524288
prlimit --nofile="1024:$high_limit" -- true 2>/dev/null || high_limit=$(ulimit -Hn)

# prlimit's --nofile value for a limit setting.
nofile() {
  case $1 in
    soft) echo "1024:$high_limit" ;;
    hard) echo "1024:1024" ;;
  esac
}

# Starts server $1 on port $2 under limit $3 in directory $4; sets server_pid. prlimit
# execs the server, so $! is the server's own pid.
start_server() {
  local name=$1 port=$2 limit dir=$4
  limit=$(nofile "$3")
  case $name in
    ruelle)
      cp -r "$tmp/site/." "$dir"
      mkdir -p "$dir/run"
      (cd "$dir/run" && PORT=$port exec prlimit --nofile="$limit" -- "$binary" >"$dir/stdout" 2>"$dir/stderr") &
      ;;
    nginx)
      worker_connections=768 write_nginx_conf "$dir" "$port" "$tmp/site/www" off "master_process off;"
      prlimit --nofile="$limit" -- nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" \
        >"$dir/stdout" 2>"$dir/stderr" &
      ;;
    h2o)
      write_h2o_conf "$dir" "$port" "$tmp/site/www" "max-connections: 1024"
      prlimit --nofile="$limit" -- h2o -c "$dir/h2o.conf" >"$dir/stdout" 2>"$dir/stderr" &
      ;;
    lighttpd)
      # max-connections follows max-fds down to the half lighttpd allows, without a warning.
      write_lighttpd_conf "$dir" "$port" "$tmp/site/www" "server.max-fds := 1024" "server.max-connections := 512"
      prlimit --nofile="$limit" -- lighttpd -D -f "$dir/lighttpd.conf" >"$dir/stdout" 2>"$dir/stderr" &
      ;;
  esac
  server_pid=$!
  pids+=("$server_pid")
  wait_for "$port"
}

# Starts attack $1 on port $2, its output in directory $3; sets attacker_pid. It ends by
# itself after $seconds; `timeout` makes sure of it.
start_attack() {
  local attack=$1 url=http://127.0.0.1:$2 dir=$3 args
  local common=(-c "$connections" -r 1000 -l "$seconds" -p 3)
  case $attack in
    slowloris) args=(-H "${common[@]}" -i 10 -u "$url/page.html") ;;
    slow-body) args=(-B "${common[@]}" -i 10 -s 100000 -f "multipart/form-data; boundary=$boundary"
                     -u "$url/htbin/register.py") ;;
    slow-read) args=(-X "${common[@]}" -w 1 -y 64 -n 3 -z 1 -k 3 -u "$url/big.bin") ;;
    keep-alive-flood) args=() ;;
  esac
  (
    ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
    if [ "$attack" = keep-alive-flood ]; then
      exec timeout $((seconds + 10)) python3 "$probe" flood "$2" "$connections" "$seconds"
    fi
    exec timeout $((seconds + 10)) slowhttptest "${args[@]}"
  ) >"$dir/attack.log" 2>&1 &
  attacker_pid=$!
  pids+=("$attacker_pid")
}

rss_kb() { awk '$1 == "VmRSS:" {print $2}' "/proc/$1/status"; }
fd_count() { ls "/proc/$1/fd" | wc -l; }
# What server $1 wrote to standard error (for nginx, its error log) so far, in lines.
error_lines() { { cat "$2/stderr" "$2/error.log" 2>/dev/null || true; } | wc -l; }

# One attack ($1) against one server ($2) under one limit ($3): prints the row's cells
# after the attack and server names.
measure() {
  local attack=$1 server=$2 limit=$3 dir=$tmp/$3-$1-$2 port rss fds errors result status=200
  mkdir -p "$dir"
  port=$(free_port)
  start_server "$server" "$port" "$limit" "$dir"
  [ "$server" = ruelle ] || status=any
  rss=$(rss_kb "$server_pid")
  fds=$(fd_count "$server_pid")
  errors=$(error_lines "$server" "$dir")
  start_attack "$attack" "$port" "$dir"
  sleep "$probe_start"
  result=$(python3 "$probe" probe "$port" "$server_pid" "$probe_seconds" "$rss" "$fds" "$status")
  wait "$attacker_pid" || true
  local alive=yes
  kill -0 "$server_pid" 2>/dev/null || alive=no
  errors=$(($(error_lines "$server" "$dir") - errors))
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  pids=()
  read -r gets got p50 p99 signups signed held kb <<<"$result"
  [ "$alive" = yes ] || server="$server (exited)"
  awk -v a="$attack" -v s="$server" -v g="$gets" -v ok="$got" -v p50="$p50" -v p99="$p99" \
    -v n="$signups" -v sok="$signed" -v h="$held" -v kb="$kb" -v e="$errors" \
    'function pct(x, t) {return t ? sprintf("%.0f %%", 100 * x / t) : "-"}
     BEGIN {printf "| %s | %s | %d | %s | %s | %s | %s | %s | %d |\n", a, s, h, pct(ok, g), p50, p99, pct(sok, n), kb, e}'
}

make_site
echo "$connections attacking connections at 1,000 a second, ${seconds} s per attack; probes from" \
  "${probe_start} s for ${probe_seconds} s; $(nproc) CPUs; ruelle: $binary" >&2
for limit in "${limits[@]}"; do
  for attack in "${attacks[@]}"; do
    for server in "${servers[@]}"; do
      measure "$attack" "$server" "$limit" >>"$tmp/rows-$limit"
      echo "done: $limit limit, $attack, $server" >&2
    done
  done
done

for limit in "${limits[@]}"; do
  echo
  case $limit in
    soft) echo "### Soft limit of 1,024 descriptors, hard limit $high_limit" ;;
    hard) echo "### Hard limit of 1,024 descriptors" ;;
  esac
  echo
  echo "$connections attacking connections at 1,000 a second for $seconds s; probes from ${probe_start} s for ${probe_seconds} s."
  echo
  echo "| attack | server | held | GETs ≤ 3 s | p50 ms | p99 ms | sign-ups | KB/conn | stderr lines |"
  echo "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
  cat "$tmp/rows-$limit"
done
