#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Three `liverec serve` nodes on one PostgreSQL store (a server of its own) watching
# ROOMS rooms of the demo platform, LIVE of them live at KBPS. The cost of
# coordination: a node's CPU (% of a core, /proc/PID/stat over a steady window of
# SECONDS; the mean of the three) against the same node alone on a SQLite store of
# its share of the rooms (a third, a third of them live), in RUNS alternating
# runs, and the server's CPU. Then KILLS times the node that records the most is
# killed with SIGKILL, and the failover time is measured from the kill until
# every live room is streamed again (the demo platform's log of its stream
# connections), median and worst. The killed node is started again (under its
# name, once its heartbeat is old enough).
#
#   tools/bench/cluster.sh BUILD_DIR [ROOMS] [LIVE] [SECONDS] [KILLS] [KBPS] [RUNS]
#
# Defaults: 300 rooms, 30 live at 400 kbit/s, a window of 20 s, 10 kills (some
# 7 minutes: a dead node's leases take up to 30 s to run out), 3 runs. Needs root,
# the `postgres` user and Debian's PostgreSQL server binaries; binds port 443 of
# 127.0.6.91 (or .92).
set -euo pipefail
# shellcheck source=lib/bench.sh
source "$(dirname "$0")/lib/bench.sh"

usage="usage: cluster.sh BUILD_DIR [ROOMS] [LIVE] [SECONDS] [KILLS] [KBPS] [RUNS]"
build=$(cd "${1:?$usage}" && pwd)
rooms=${2:-300}
live=${3:-30}
seconds=${4:-20}
kills=${5:-10}
kbps=${6:-400}
runs=${7:-3}
bench_need "$build/liverec"
start_limit=90

# The PostgreSQL server: Debian keeps each major version in /usr/lib/postgresql/N/bin.
pg_bin=$(find /usr/lib/postgresql -maxdepth 2 -name bin -type d 2>/dev/null | sort -V | tail -n 1)
if [ -z "$pg_bin" ] || ! id postgres > /dev/null 2>&1; then
  echo "cluster: needs Debian's postgresql package and its postgres user" >&2
  exit 1
fi
pg_dir=$(mktemp -d /tmp/liverec-bench-pg-XXXXXX)
chown postgres: "$pg_dir"
as_postgres() { /usr/sbin/runuser -u postgres -- "$@"; }
pg_cleanup() {
  as_postgres "$pg_bin/pg_ctl" -D "$pg_dir/data" stop -m immediate > /dev/null 2>&1 || true
  rm -rf "$pg_dir"
  bench_cleanup
}
trap pg_cleanup EXIT
pg_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
as_postgres "$pg_bin/initdb" -D "$pg_dir/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 -N \
  --no-instructions > /dev/null
as_postgres "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w -t 30 \
  -o "-c port=$pg_port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$pg_dir" start > /dev/null
as_postgres "$pg_bin/createdb" -h 127.0.0.1 -p "$pg_port" -U postgres liverec
shared="postgresql://postgres@127.0.0.1:$pg_port/liverec"
alone="$work/alone.db"

demo_start "$work/demo.log" 127.0.6.91 127.0.6.92 -- --bitrate "$kbps" ||
  { cat "$work/demo.log" >&2; echo "cluster: the demo platform did not start" >&2; exit 1; }
# shellcheck disable=SC2154  # set by demo_start
address=$demo_address

links=()
for i in $(seq "$live"); do links+=("https://$address/s/live/?n=$i"); done
for i in $(seq $((rooms - live))); do links+=("https://$address/s/ended/?n=$i"); done
"$build/liverec" rooms add --database "$shared" "${links[@]}" > /dev/null
alone_links=()
for i in $(seq $((live / 3))); do alone_links+=("https://$address/s/live/?n=$i"); done
for i in $(seq $(((rooms - live) / 3))); do alone_links+=("https://$address/s/ended/?n=$i"); done
"$build/liverec" rooms add --database "$alone" "${alone_links[@]}" > /dev/null
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"

declare -A node_pid
# launch_node NAME STORE: a serve in the background.
launch_node() {
  "$build/liverec" serve --database "$2" --node "$1" --listen 127.0.0.1:0 --api-host "$address" \
    -o "$work/out" --poll 10 >> "$work/$1.log" 2>&1 &
  node_pid[$1]=$!
  bench_pids+=("$!")
}
# start_node NAME STORE: launch_node; 1 when it exits at once (a node of that
# name is still alive in the store).
start_node() {
  launch_node "$1" "$2"
  sleep 2
  kill -0 "${node_pid[$1]}" 2> /dev/null
}
stop_node() {
  kill -TERM "${node_pid[$1]}" 2> /dev/null || true
  wait "${node_pid[$1]}" 2> /dev/null || true
}
# The demo platform's stream connections open now.
open_streams() {
  curl -sk --max-time 10 "https://$address/control/streams" |
    python3 -c 'import json, sys; print(sum(1 for s in json.load(sys.stdin) if s["end"] is None))'
}
# wait_for_live COUNT: until COUNT rooms are streamed.
wait_for_live() {
  local began
  began=$(date +%s)
  until [ "$(open_streams)" -ge "$1" ]; do
    if [ $(($(date +%s) - began)) -ge "$start_limit" ]; then
      echo "cluster: not every live room was recorded within ${start_limit}s" >&2
      exit 1
    fi
    sleep 0.5
  done
}
# The server's processes: the postmaster and its children.
pg_pids() {
  local main
  main=$(head -n 1 "$pg_dir/data/postmaster.pid")
  echo "$main" "$(cat "/proc/$main/task/$main/children")"
}
# cpu_percent PID...: their CPU over the window, % of one core.
cpu_percent() {
  local t1 t2 c1 c2
  t1=$(date +%s.%N)
  c1=$(cpu_ticks "$@")
  sleep "$seconds"
  c2=$(cpu_ticks "$@")
  t2=$(date +%s.%N)
  awk -v t1="$t1" -v t2="$t2" -v c1="$c1" -v c2="$c2" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%.1f\n", (c2 - c1) / hz * 100 / (t2 - t1) }'
}

echo "$rooms rooms, $live live at $kbps kbit/s, windows of ${seconds}s, $runs runs, $kills kills"

# One node alone on SQLite with a node's share of the rooms (a third, and a third
# of the live ones): its CPU over the window.
measure_alone() {
  start_node solo "$alone"
  wait_for_live $((live / 3))
  sleep 1
  cpu_percent "${node_pid[solo]}" > "$work/result"
  stop_node solo
}
# Three nodes on PostgreSQL, started together (as a cluster starts, so that they
# share the rooms from the start): the mean of the nodes' CPU and the server's
# over one window, then each node's own.
measure_node() {
  local name
  for name in n1 n2 n3; do launch_node "$name" "$shared"; done
  wait_for_live "$live"
  sleep 1
  local windows=()
  for name in n1 n2 n3; do
    cpu_percent "${node_pid[$name]}" > "$work/cpu.$name" &
    windows+=($!)
  done
  # shellcheck disable=SC2046  # one pid a word
  cpu_percent $(pg_pids) > "$work/cpu.pg" &
  windows+=($!)
  wait "${windows[@]}"
  "$build/liverec" nodes --database "$shared" > "$work/nodes.txt"
  for name in n1 n2 n3; do stop_node "$name"; done
  awk '{ v[FILENAME] = $1 } END {
    printf "%.1f %.1f %.1f %.1f %.1f\n", (v[n1] + v[n2] + v[n3]) / 3, v[pg], v[n1], v[n2], v[n3] }' \
    n1="$work/cpu.n1" n2="$work/cpu.n2" n3="$work/cpu.n3" pg="$work/cpu.pg" \
    "$work/cpu.n1" "$work/cpu.n2" "$work/cpu.n3" "$work/cpu.pg" > "$work/result"
}
alternate "$runs" node alone
label node "a node of three on PostgreSQL"
label alone "the same node alone on SQLite"
ratio_table "$rooms rooms, $live live at $kbps kbit/s, over three nodes: the cost of coordination" node alone \
  "1|CPU % of one core (a node; alone: a third of the rooms)|%.1f|ratio<=1.10" \
  "2|PostgreSQL server CPU % of one core (every process)|%.1f|a<=5"
echo "the rooms of the nodes in the last run:"
cat "$work/nodes.txt"
[ "$kills" -gt 0 ] || exit 0

for name in n1 n2 n3; do launch_node "$name" "$shared"; done
wait_for_live "$live"

# Failover: the node recording the most is killed; the time until every live
# room streams again.
failovers=()
for k in $(seq "$kills"); do
  victim=$("$build/liverec" nodes --database "$shared" --json |
    python3 -c 'import json, sys; v = [n for n in json.load(sys.stdin) if n["alive"]]; print(max(v, key=lambda n: n["recordings"])["name"])')
  kill -KILL "${node_pid[$victim]}"
  wait "${node_pid[$victim]}" 2> /dev/null || true
  killed=$(date +%s.%N)
  sleep 1
  began=$(date +%s)
  until [ "$(open_streams)" -ge "$live" ]; do
    if [ $(($(date +%s) - began)) -ge "$start_limit" ]; then
      echo "cluster: kill $k: the live rooms of $victim were not recorded again within ${start_limit}s" >&2
      exit 1
    fi
    sleep 0.2
  done
  failovers+=("$(awk -v a="$killed" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')")
  echo "kill $k: $victim, its live rooms recorded again after ${failovers[-1]} s"
  until start_node "$victim" "$shared"; do sleep 2; done
done
# The last node started again takes its share of the rooms that are not
# recording within two renewals.
sleep 22
"$build/liverec" nodes --database "$shared"
for name in n1 n2 n3; do stop_node "$name"; done

sorted=$(printf '%s\n' "${failovers[@]}" | sort -g)
median=$(echo "$sorted" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
worst=$(echo "$sorted" | tail -n 1)
echo
echo "failover over $kills kills (SIGKILL to every live room streaming again): median $median s, worst $worst s"
