#!/usr/bin/env bash
# Measures POST /htbin/register.py with wrk: for stores that start with 0, 1,000 and 10,000
# users (or the counts given), every request registers a new user (bench/register.lua makes
# the names unique). Then runs build/bench/store_bench, which times the raw I/O floor of one
# registration (read the store, write a new file, fsync, rename, fsync the directory) at the
# same sizes, and compares the two.
# The server is pinned to CPU 0 and wrk to CPU 1; everything lives in a temporary directory
# that is removed at the end.
#
#   bench/register_bench.sh [path/to/ruelle] [seconds per run] [connections] [user counts...]
#
# Prints one row per store size: the users at the start and at the end of the run (the store
# grows by one user per registration), the store's bytes at the end, registrations/s, p99
# latency, the time per registration (1 / rate), the floor at the starting size and the
# ratio of the two; then the server's memory: its resident size once started (idle), its
# peak resident size above that during the run, and that peak as a multiple of the store's
# size at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/ruelle}")
seconds=${2:-10}
connections=${3:-4}
shift $(($# < 3 ? $# : 3))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(0 1000 10000)
threads=$((connections < 2 ? connections : 2))
store_bench=$(dirname "$binary")/bench/store_bench
for tool in wrk taskset curl python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
[ -x "$binary" ] || { echo "no server binary at $binary (build it first)" >&2; exit 1; }
[ -x "$store_bench" ] || { echo "no store_bench at $store_bench (build the target store_bench)" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ruelle-bench-XXXXXX")
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_for() { for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$1/" && return; sleep 0.1; done; echo "server on port $1 did not start" >&2; exit 1; }

# A store of $2 valid users (six keys, the password as 128 hexadecimal digits) at $1.
make_store() {
  python3 - "$1" "$2" <<'PY'
import hashlib, json, sys
path, count = sys.argv[1], int(sys.argv[2])
users = {}
for i in range(count):
    name = f"user{i}"
    users[name] = {"username": name, "useremail": name + "@exemple.fr",
                   "userpwd": hashlib.sha512(f"mot de passe {i}".encode()).hexdigest(),
                   "firstname": "Prénom", "lastname": "Nom", "birthdate": "2000-01-01"}
with open(path, "w", encoding="utf-8") as f:
    json.dump(users, f, separators=(",", ":"), ensure_ascii=False)
PY
}
count_users() { python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1], encoding="utf-8"))))' "$1"; }

# The resident size (kB) of process $1 now (VmRSS) or at its peak (VmHWM).
memory_kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }

declare -A rate p99 end_users end_bytes failed idle_kb peak_kb
for size in "${sizes[@]}"; do
  run=$tmp/run-$size
  mkdir -p "$run/www" "$run/work/data"
  make_store "$run/work/data/users.json" "$size"
  port=$(free_port)
  # The subshell execs into taskset, which execs the server: $! is the server's pid.
  (cd "$run/work" && PORT=$port exec taskset -c 0 "$binary" >"$run/console.log" 2>&1) &
  server_pid=$!
  wait_for "$port"
  idle_kb[$size]=$(memory_kb "$server_pid" VmRSS)
  result=$(taskset -c 1 wrk -t "$threads" -c "$connections" -d "${seconds}s" --timeout 60s --latency -s bench/register.lua \
             "http://127.0.0.1:$port/htbin/register.py" | grep '^RESULT')
  peak_kb[$size]=$(memory_kb "$server_pid" VmHWM)
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""
  read -r _ r p requests f <<<"$result"
  rate[$size]=$r; p99[$size]=$p; failed[$size]=$f
  end_users[$size]=$(count_users "$run/work/data/users.json")
  end_bytes[$size]=$(stat -c %s "$run/work/data/users.json")
  # A request still in flight when wrk stops may have been stored without being counted.
  if [ "${end_users[$size]}" -lt $((size + requests - f)) ]; then
    echo "store at $size users: ${end_users[$size]} users after $requests requests ($f failed)" >&2
    exit 1
  fi
done

declare -A floor
while read -r users _ _ ms _; do
  [[ $users =~ ^[0-9]+$ ]] && floor[$users]=$ms
done < <("$store_bench" "$tmp" 5 "${sizes[@]}")

echo "POST /htbin/register.py, $connections connections, ${seconds} s per store size"
printf '%11s %10s %12s %10s %8s %11s %9s %7s %7s | %8s %12s %7s\n' \
  "users start" "users end" "bytes end" "regs/s" "p99 ms" "ms per reg" "floor ms" "ratio" "failed" \
  "idle MB" "peak-idle MB" "/store"
for size in "${sizes[@]}"; do
  read -r per ratio idle above times <<<"$(python3 -c "
rate, floor, idle, peak, store = ${rate[$size]}, ${floor[$size]}, ${idle_kb[$size]}, ${peak_kb[$size]}, ${end_bytes[$size]}
print(f'{1000 / rate:.3f} {1000 / rate / floor:.2f} {idle / 1024:.1f} {(peak - idle) / 1024:.1f} {(peak - idle) * 1024 / store:.2f}')")"
  printf '%11s %10s %12s %10s %8s %11s %9s %7s %7s | %8s %12s %7s\n' "$size" "${end_users[$size]}" \
    "${end_bytes[$size]}" "${rate[$size]}" "${p99[$size]}" "$per" "${floor[$size]}" "$ratio" "${failed[$size]}" \
    "$idle" "$above" "$times"
done
echo "ms per reg = 1000 / regs/s; floor ms = store_bench's read + write of a new file + fsync +"
echo "rename + fsync of the directory, for a store of the starting size (median); ratio = ms per"
echo "reg / floor ms. Memory: VmRSS once started, VmHWM - VmRSS at the end of the run, and that"
echo "as a multiple of the store's bytes at the end."
