#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# What one more recording and one more waiting room cost `liverec record` at
# steady state: the resident size (VmRSS), the threads and the context switches
# a second of one run with COUNT of them less those of a run with one, divided by
# COUNT - 1.
#  - recordings: COUNT streams at KBPS from nginx with limit_rate (as
#    live_vs_curl.sh nginx), read SECONDS after every file has bytes;
#  - waiting rooms: `record --monitor` on ROOMS rooms of the demo platform that
#    are not live (its room "ended" with a query each), checked every 30 s, read
#    35 s after the start (the first round of checks is spread over one interval).
#
#   tools/bench/memory_per_room.sh BUILD_DIR [COUNT] [ROOMS] [SECONDS] [KBPS]
#
# Defaults: 200 recordings, 1,000 waiting rooms, 10 s, 4000 kbit/s. Targets: 300 KB
# a recording, 20 KB a waiting room. Binds port 443 of 127.0.6.73 (nginx) and
# 127.0.6.87 (or .88, the demo platform); run as root.
set -euo pipefail
# shellcheck source=lib/bench.sh
source "$(dirname "$0")/lib/bench.sh"

usage="usage: memory_per_room.sh BUILD_DIR [COUNT] [ROOMS] [SECONDS] [KBPS]"
build=$(cd "${1:?$usage}" && pwd)
count=${2:-200}
rooms=${3:-1000}
seconds=${4:-10}
kbps=${5:-4000}
bench_need "$build/liverec"
start_limit=60

nginx_address=127.0.6.73
rate=$((kbps * 1000 / 8))
mkdir "$work/www"
head -c $((rate * (start_limit + seconds + 10))) "$(large_flv $((200 * 1000 * 1000)))" > "$work/www/stream.flv"
nginx_start "$work" "$nginx_address" "$work/www" "limit_rate $rate;" ||
  { echo "memory_per_room: nginx did not start" >&2; exit 1; }
demo_start "$work/demo.log" 127.0.6.87 127.0.6.88 ||
  { cat "$work/demo.log" >&2; echo "memory_per_room: the demo platform did not start" >&2; exit 1; }
# shellcheck disable=SC2154  # set by demo_start
demo=$demo_address

# "rss_kb threads switches_per_s" of the process `pid` now, over a second.
reading() {
  local s1 s2 rss
  s1=$(context_switches "$pid")
  sleep 1
  s2=$(context_switches "$pid")
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
  echo "$rss $(thread_count "$pid") $((s2 - s1))"
}

# Records N streams from nginx; their reading once every file has had bytes for
# SECONDS.
recordings() {
  local n=$1 links=() began
  rm -rf "$work/out"
  mkdir "$work/out"
  for _ in $(seq "$n"); do links+=("https://$nginx_address/s/file/"); done
  "$build/liverec" record --no-reconnect --index no --max-recordings "$count" --api-host "$nginx_address" \
    -o "$work/out" "${links[@]}" > "$work/output" 2>&1 &
  pid=$!
  bench_pids=("$pid")
  began=$(date +%s)
  until [ "$(find "$work/out" -type f -size +0 | wc -l)" -ge "$n" ]; do
    if [ $(($(date +%s) - began)) -ge "$start_limit" ]; then
      echo "memory_per_room: not every stream had bytes within ${start_limit}s" >&2
      exit 1
    fi
    sleep 0.2
  done
  sleep "$seconds"
  reading
  kill -TERM "$pid"
  wait "$pid" || true
}

# Waits on N rooms that are not live; their reading after the first round.
waiting() {
  local n=$1 links=()
  for i in $(seq "$n"); do links+=("https://$demo/s/ended/?n=$i"); done
  "$build/liverec" record --monitor --max-recordings "$rooms" --api-host "$demo" -o "$work/out" --poll 30 \
    "${links[@]}" > "$work/output" 2>&1 &
  pid=$!
  bench_pids=("$pid")
  sleep 35
  reading
  kill -TERM "$pid"
  wait "$pid" || true
}

per_one() {  # LABEL N "rss threads switches" (with N) "rss threads switches" (with 1)
  awk -v label="$1" -v n="$2" -v many="$3" -v one="$4" 'BEGIN {
    split(many, m, " "); split(one, o, " ")
    printf "| %s | %d: %.1f MB, %d threads, %d switches/s | 1: %.1f MB, %d threads, %d switches/s | %.1f KB | %.2f | %.1f |\n",
      label, n, m[1] / 1024, m[2], m[3], o[1] / 1024, o[2], o[3],
      (m[1] - o[1]) / (n - 1), (m[2] - o[2]) / (n - 1), (m[3] - o[3]) / (n - 1)
  }'
}

echo "load average before: $(load_average)"
many_recordings=$(recordings "$count")
one_recording=$(recordings 1)
many_rooms=$(waiting "$rooms")
one_room=$(waiting 1)
{
  echo
  echo "### What one more recording and one more waiting room cost liverec record"
  echo
  echo "load average after: $(load_average); recordings at $kbps kbit/s from nginx, rooms checked every 30 s"
  echo
  echo "| what | with many | with one | RSS each | threads each | switches/s each |"
  echo "|---|---|---|---:|---:|---:|"
  per_one "recordings (target 300 KB each)" "$count" "$many_recordings" "$one_recording"
  per_one "waiting rooms (target 20 KB each)" "$rooms" "$many_rooms" "$one_room"
} | tee -a "${BENCH_REPORT:-/dev/null}"
