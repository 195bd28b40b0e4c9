#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# `liverec serve` watching ROOMS rooms of its store against `liverec record
# --monitor` on the same share links, in alternating runs: LIVE of the rooms are
# live on the demo platform at KBPS and recorded, the others are not live and are
# waited for, each checked every POLL seconds. A third
# contender is serve with the web page's event stream connected (`curl -N` on
# /api/events, read to nothing), measured without the curl.
# CPU is the growth of the measured process's user + system time
# (/proc/PID/stat, every thread) over a steady window of SECONDS that begins a
# second after every live room's file has bytes; then the process is ended
# (SIGTERM: every file ends whole). Peak memory is the peak resident size of the
# run (GNU time).
#
#   tools/bench/serve_vs_monitor.sh BUILD_DIR [ROOMS] [LIVE] [SECONDS] [RUNS] [KBPS] [POLL]
#
# Defaults: 50 rooms, 10 of them live, a window of 20 s, 3 runs each,
# 4000 kbit/s, a check every 10 s. Binds port 443 of 127.0.6.81 (or .82); run as
# root.
set -euo pipefail
# shellcheck source=lib/bench.sh
source "$(dirname "$0")/lib/bench.sh"

usage="usage: serve_vs_monitor.sh BUILD_DIR [ROOMS] [LIVE] [SECONDS] [RUNS] [KBPS] [POLL]"
build=$(cd "${1:?$usage}" && pwd)
rooms=${2:-50}
live=${3:-10}
seconds=${4:-20}
runs=${5:-3}
kbps=${6:-4000}
poll=${7:-10}
bench_need "$build/liverec"
start_limit=60

demo_start "$work/demo.log" 127.0.6.81 127.0.6.82 -- --bitrate "$kbps" ||
  { cat "$work/demo.log" >&2; echo "serve_vs_monitor: the demo platform did not start" >&2; exit 1; }
# shellcheck disable=SC2154  # set by demo_start
address=$demo_address
echo "server: $(head -n 1 "$work/demo.log")"

# The demo platform knows a fixed set of rooms: distinct share links are its
# rooms "live" (streaming) and "ended" (waited for) with a query of their own,
# each a room of its own to the store and to record --monitor.
links=()
for i in $(seq "$live"); do links+=("https://$address/s/live/?n=$i"); done
for i in $(seq $((rooms - live))); do links+=("https://$address/s/ended/?n=$i"); done

store="$work/store.db"
"$build/liverec" rooms add --database "$store" "${links[@]}" > /dev/null
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"

# One run of the process `start` starts under GNU time (its pid in `timer`, the
# measured child in `measured`): "cpu_percent peak_mb files" to the result.
run_one() {
  local start=$1 began ticks1 ticks2 t1 t2 status
  rm -rf "$work/out" "$work/time" "$work/output"
  mkdir "$work/out"
  began=$(date +%s)
  "$start"
  measured=""
  for _ in $(seq 500); do
    measured=$(cat "/proc/$timer/task/$timer/children" 2>/dev/null || true)
    [ -n "$measured" ] && break
    sleep 0.01
  done
  measured=${measured%% *}
  until [ "$(find "$work/out" -type f -size +0 | wc -l)" -ge "$live" ]; do
    if [ $(($(date +%s) - began)) -ge "$start_limit" ]; then
      tail -n 20 "$work/output" >&2
      echo "serve_vs_monitor: not every live room had a file with bytes within ${start_limit}s" >&2
      return 1
    fi
    sleep 0.2
  done
  [ "$start" = start_serve_events ] && connect_events
  sleep 1
  t1=$(date +%s.%N)
  ticks1=$(cpu_ticks "$measured")
  sleep "$seconds"
  ticks2=$(cpu_ticks "$measured")
  t2=$(date +%s.%N)
  kill -TERM "$measured"
  status=0
  wait "$timer" || status=$?
  if [ -n "${events_pid:-}" ]; then
    kill "$events_pid" 2>/dev/null || true
    wait "$events_pid" 2>/dev/null || true
    events_pid=""
  fi
  bench_pids=()
  if [ "$status" -ne 0 ]; then
    tail -n 20 "$work/output" >&2
    echo "serve_vs_monitor: $start ended with status $status" >&2
    return 1
  fi
  awk -v t1="$t1" -v t2="$t2" -v c1="$ticks1" -v c2="$ticks2" -v hz="$(getconf CLK_TCK)" \
      -v peak="$(cat "$work/time")" -v files="$(find "$work/out" -type f | wc -l)" 'BEGIN {
    printf "%.1f %.1f %d\n", (c2 - c1) / hz * 100 / (t2 - t1), peak / 1024, files
  }' > "$work/result"
}

start_timed() {
  /usr/bin/time -f "%M" -o "$work/time" "$@" > "$work/output" 2>&1 &
  timer=$!
  bench_pids=("$timer")
}
start_serve() {
  start_timed "$build/liverec" serve --database "$store" --listen 127.0.0.1:0 --api-host "$address" \
    -o "$work/out" --poll "$poll"
}
start_serve_events() { start_serve; }
start_monitor() {
  start_timed "$build/liverec" record --monitor --api-host "$address" -o "$work/out" --poll "$poll" "${links[@]}"
}
# The event stream of the serve started last, read by curl to nothing.
connect_events() {
  local url
  url=$(grep -o 'http://[0-9.:]*/' "$work/output" | head -n 1)
  curl -s -N --max-time 600 -o /dev/null "${url}api/events" &
  events_pid=$!
  bench_pids+=("$events_pid")
}
measure_serve() { run_one start_serve; }
measure_serve_events() { run_one start_serve_events; }
measure_monitor() { run_one start_monitor; }

echo "$rooms rooms, $live live at $kbps kbit/s, a check every ${poll}s, a window of ${seconds}s, $runs runs each"
alternate "$runs" serve serve_events monitor
label serve "liverec serve"
label serve_events "serve + event stream"
label monitor "record --monitor"
rows() {
  echo "1|CPU % of one core (steady)|%.1f|ratio<=$1"
  echo "2|peak memory MB|%.1f|ratio<=$1"
  echo "3|files|%d|"
}
mapfile -t plain < <(rows 1.1)
mapfile -t streamed < <(rows 1.2)
ratio_table "$rooms rooms ($live live at $kbps kbit/s): liverec serve against record --monitor" \
  serve monitor "${plain[@]}"
ratio_table "$rooms rooms ($live live at $kbps kbit/s): serve with the event stream connected against record --monitor" \
  serve_events monitor "${streamed[@]}"
