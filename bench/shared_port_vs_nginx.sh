#!/usr/bin/env bash
# Several processes on one port: N ruelle processes with REUSE_PORT=1, each pinned to a
# core of its own, against nginx with N workers and `listen ... reuseport` on the same
# cores, measured with wrk (pinned to other cores) for a 2 KB page and a 404.
#
#   bench/shared_port_vs_nginx.sh [path/to/ruelle] [seconds per run] [rounds] [N...]
#
# N defaults to "1 2 4"; the machine needs N cores for the servers and more for wrk
# (wrk gets the cores after the servers', as many as the servers have, at least one).
# Each case runs `rounds` times (default 3), the two servers taking turns; prints the
# median requests/s of each and ruelle's ratio to nginx.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/ruelle}")
seconds=${2:-5}
rounds=${3:-3}
shift $(($# < 3 ? $# : 3))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 2 4)
source bench/common.sh
require_tools wrk nginx taskset curl python3
require_binary "$binary"
make_workspace ruelle-shared-port

site=$tmp/www
mkdir -p "$site"
head -c 2048 /dev/zero | tr '\0' 'x' > "$site/page.html"
chmod -R a+rX "$site"

cores=$(nproc)
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

run_wrk() {  # $1 port, $2 path, $3 first wrk core, $4 wrk threads
  local last=$(($3 + $4 - 1))
  taskset -c "$3-$last" wrk -t"$4" -c256 -d"${seconds}s" "http://127.0.0.1:$1$2" |
    sed -n 's/^Requests\/sec: *//p'
}

for n in "${counts[@]}"; do
  threads=$n
  if [ $((n + threads)) -gt "$cores" ]; then threads=$((cores - n)); fi
  [ "$threads" -ge 1 ] || { echo "N=$n: not enough cores ($cores)" >&2; continue; }

  # ruelle: N processes in one working directory, on one port.
  port=$(free_port)
  mkdir -p "$tmp/run-$n"
  group=()
  for ((i = 0; i < n; i++)); do
    (cd "$tmp/run-$n" && PORT=$port REUSE_PORT=1 exec taskset -c "$i" "$binary" >"$tmp/ruelle-$n-$i.log" 2>&1) &
    group+=($!)
    pids+=($!)
  done
  wait_for "$port"
  sleep 0.5
  ruelle_port=$port

  # nginx: N workers, each with its own listening socket on the port.
  nginx_port=$(free_port)
  dir=$tmp/nginx-$n
  write_nginx_conf "$dir" "$nginx_port" "$site" off
  sed -i "s/worker_processes 1;/worker_processes $n;/; s/listen 127.0.0.1:$nginx_port;/listen 127.0.0.1:$nginx_port reuseport;/" \
    "$dir/nginx.conf"
  taskset -c "0-$((n - 1))" nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" >"$dir/console.log" 2>&1 &
  nginx_pid=$!
  pids+=("$nginx_pid")
  wait_for "$nginx_port"

  for case in "/page.html 2 KB page" "/missing 404"; do
    path=${case%% *}
    label=${case#* }
    r=()
    x=()
    for ((round = 0; round < rounds; round++)); do
      r+=("$(run_wrk "$ruelle_port" "$path" "$n" "$threads")")
      x+=("$(run_wrk "$nginx_port" "$path" "$n" "$threads")")
    done
    rm=$(printf '%s\n' "${r[@]}" | median)
    xm=$(printf '%s\n' "${x[@]}" | median)
    printf 'N=%s  %-9s ruelle %10.0f req/s   nginx %10.0f req/s   ratio %.2f\n' "$n" "$label" "$rm" "$xm" \
      "$(python3 -c "print($rm / $xm)")"
  done
  kill "${group[@]}" "$nginx_pid" 2>/dev/null || true
  wait "${group[@]}" "$nginx_pid" 2>/dev/null || true
done
