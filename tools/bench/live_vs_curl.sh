#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# COUNT live streams at KBPS each, recorded by one `liverec record` and, in
# alternating runs, fetched by as many `curl -k -o` processes on the same load:
#  - demo:  from the demo platform (room "live"); it writes what it sent on each
#           connection, the yardstick for the files, and ends the live on request;
#  - nginx: from nginx over TLS with `limit_rate` at KBPS, which sends large
#           pieces of a long file.
# CPU is measured over a steady window of SECONDS that begins a second after
# every file has its first bytes (the start-up is left out): the growth of the
# processes' user + system time (/proc/PID/stat, every thread) against the growth
# of the bytes on disk. Then the demo platform ends its live, so that every stream
# ends cleanly, or, from nginx, the processes are ended (SIGTERM). Peak memory is
# the peak resident size of the run (GNU time; for the curls the sum of theirs).
# From the demo platform every byte sent must be on disk (bytes lost = sent -
# received) and every file must be what its connection was sent; from nginx
# every file must be the start of the file served.
#
#   tools/bench/live_vs_curl.sh BUILD_DIR demo|nginx [COUNT] [SECONDS] [RUNS] [KBPS]
#
# Defaults: 50 streams, a window of 15 s, 3 runs each, 4000 kbit/s. Binds port 443
# of 127.0.6.77 (demo) or 127.0.6.71 (nginx); run as root.
#
# liverec records with --index no, so that its files can be compared with what
# was sent. AGAINST=index compares `liverec record --index yes` (seekable files
# with their keyframe index) with `--index no` instead of curl: the cost of the
# index; the files of --index yes are not compared with what was sent (their
# timestamps and head differ by design).
set -euo pipefail
# shellcheck source=lib/bench.sh
source "$(dirname "$0")/lib/bench.sh"

usage="usage: live_vs_curl.sh BUILD_DIR demo|nginx [COUNT] [SECONDS] [RUNS] [KBPS]"
build=$(cd "${1:?$usage}" && pwd)
server=${2:?$usage}
count=${3:-50}
seconds=${4:-15}
runs=${5:-3}
kbps=${6:-4000}
against=${AGAINST:-curl}
case "$server" in demo | nginx) ;; *) echo "$usage" >&2; exit 1 ;; esac
# How long every stream may take to deliver its first bytes.
start_limit=60
mkdir "$work/sent" "$work/www"

if [ "$server" = demo ]; then
  demo_start "$work/demo.log" 127.0.6.77 127.0.6.78 -- --bitrate "$kbps" --record-dir "$work/sent" ||
    { cat "$work/demo.log" >&2; echo "live_vs_curl: the demo platform did not start" >&2; exit 1; }
  # shellcheck disable=SC2154  # set by demo_start
  address=$demo_address
  link="https://$address/s/live/"
  url="https://$address/stream/live.flv"
  echo "server: $(head -n 1 "$work/demo.log")"
else
  address=127.0.6.71
  rate=$((kbps * 1000 / 8))
  file_bytes=$((rate * (start_limit + seconds + 10)))
  # The start of the large file of large_file_vs_curl.sh, made once for both.
  head -c "$file_bytes" "$(large_flv $((200 * 1000 * 1000)))" > "$work/www/stream.flv"
  nginx_start "$work" "$address" "$work/www" "limit_rate $rate;" ||
    { echo "live_vs_curl: nginx did not start" >&2; exit 1; }
  link="https://$address/s/file/"
  url="https://$address/stream.flv"
  echo "server: nginx on $address, limit_rate $rate bytes/s, $file_bytes bytes a connection"
fi

# Starts one measured process under GNU time, its peak memory going to
# $work/time-N; adds the pid of time to `bench_pids`.
start_timed() {
  local n=${#bench_pids[@]}
  /usr/bin/time -f "%M" -o "$work/time-$n" "$@" > "$work/output-$n" 2>&1 &
  bench_pids+=($!)
}

# The measured processes: the child of each GNU time in `bench_pids`, into `pids`.
find_children() {
  local timer child _
  pids=()
  for timer in "${bench_pids[@]}"; do
    child=""
    for _ in $(seq 500); do
      child=$(cat "/proc/$timer/task/$timer/children" 2>/dev/null || true)
      [ -n "$child" ] && break
      sleep 0.01
    done
    pids+=("${child%% *}")
  done
}

# One run: the processes that `start` starts record COUNT streams into $work/out.
# "cpu_ms_per_mb core_percent peak_mb lost_bytes differing mb_per_s threads
# switches_per_s" goes to the result: the threads at the end of the window and
# the context switches a second over it.
run_live() {
  local start=$1 as_sent=${2:-1} began t1 t2 ticks1 ticks2 bytes1 bytes2 switches1 switches2 threads _
  rm -rf "$work/out" "$work"/time-* "$work"/output-*
  mkdir "$work/out"
  find "$work/sent" -type f -delete
  [ "$server" = demo ] && control auto
  bench_pids=()
  began=$(date +%s)
  "$start"
  find_children
  until [ "$(find "$work/out" -type f -size +0 | wc -l)" -ge "$count" ]; do
    if [ $(($(date +%s) - began)) -ge "$start_limit" ]; then
      echo "live_vs_curl: not every stream had bytes within ${start_limit}s" >&2
      return 1
    fi
    sleep 0.1
  done
  sleep 1
  t1=$(date +%s.%N)
  ticks1=$(cpu_ticks "${pids[@]}")
  switches1=$(context_switches "${pids[@]}")
  bytes1=$(bytes_in "$work/out")
  sleep "$seconds"
  ticks2=$(cpu_ticks "${pids[@]}")
  switches2=$(context_switches "${pids[@]}")
  threads=$(thread_count "${pids[@]}")
  bytes2=$(bytes_in "$work/out")
  t2=$(date +%s.%N)
  # The demo platform ends its live: every stream ends cleanly and the processes
  # with them. nginx cannot end a response early, so the processes are ended.
  if [ "$server" = demo ]; then control end; else kill -TERM "${pids[@]}" 2>/dev/null || true; fi
  local pid status
  for pid in "${bench_pids[@]}"; do
    status=0
    wait "$pid" || status=$?
    # 143: a curl ended by SIGTERM (liverec ends a recording with 0).
    if [ "$status" -ne 0 ] && { [ "$server" = demo ] || [ "$status" -ne 143 ]; }; then
      tail -n 20 "$work"/output-* >&2
      echo "live_vs_curl: a process ended with status $status" >&2
      return 1
    fi
  done
  bench_pids=()
  local peak received lost=0 differing=0 file
  peak=$(awk '/^[0-9]+$/ { n += $1 } END { print n }' "$work"/time-*)
  received=$(bytes_in "$work/out")
  if [ "$as_sent" = 0 ]; then
    :  # seekable files: neither their sizes nor their bytes are those sent
  elif [ "$server" = demo ]; then
    lost=$(($(bytes_in "$work/sent") - received))
    # Every file must be what one connection was sent: the same set of contents.
    differing=$(comm -23 <(cd "$work/out" && sha256sum -- * | cut -d' ' -f1 | sort) \
                         <(cd "$work/sent" && sha256sum -- * | cut -d' ' -f1 | sort) | wc -l)
  else
    # Each file must be the start of the file served.
    for file in "$work"/out/*; do
      cmp -s -n "$(stat -c %s "$file")" "$file" "$work/www/stream.flv" || differing=$((differing + 1))
    done
  fi
  awk -v t1="$t1" -v t2="$t2" -v c1="$ticks1" -v c2="$ticks2" -v b1="$bytes1" -v b2="$bytes2" \
      -v hz="$(getconf CLK_TCK)" -v peak="$peak" -v lost="$lost" -v differing="$differing" \
      -v threads="$threads" -v s1="$switches1" -v s2="$switches2" 'BEGIN {
    cpu = (c2 - c1) / hz; mb = (b2 - b1) / 1048576; wall = t2 - t1
    printf "%.2f %.1f %.1f %d %d %.2f %d %.0f\n", (mb > 0 ? cpu * 1000 / mb : 0), cpu * 100 / wall, peak / 1024,
           lost, differing, mb / wall, threads, (s2 - s1) / wall
  }' > "$work/result"
}

# Sets the demo platform's room "live" to its schedule (live) or ends its live.
control() {
  curl -k -s -f -o /dev/null --max-time 10 "https://$address/control/live/$1"
}

links=()
for _ in $(seq "$count"); do links+=("$link"); done
# record takes as many links as it has recording slots: 50 unless told more.
slots=()
[ "$count" -gt 50 ] && slots=(--max-recordings "$count")
start_liverec() {
  start_timed "$build/liverec" record --no-reconnect --index no "${slots[@]}" --api-host "$address" -o "$work/out" \
    "${links[@]}"
}
start_indexed() {
  start_timed "$build/liverec" record --no-reconnect --index yes "${slots[@]}" --api-host "$address" -o "$work/out" \
    "${links[@]}"
}
start_curls() {
  local i
  for i in $(seq "$count"); do start_timed curl -k -s -o "$work/out/$i.flv" "$url"; done
}
measure_liverec() { run_live start_liverec; }
measure_curl() { run_live start_curls; }
measure_indexed() { run_live start_indexed 0; }

if [ "$against" = index ]; then
  echo "$count streams at $kbps kbit/s for ${seconds}s from $server, $runs runs each, alternating"
  alternate "$runs" indexed liverec
  label indexed "liverec --index yes"
  label liverec "liverec --index no"
  ratio_table "$count live streams at $kbps kbit/s from $server: the cost of the keyframe index" indexed liverec \
    "1|CPU ms per MB (steady)|%.2f|ratio<=1.05" "2|CPU % of one core (steady)|%.1f|" \
    "6|MB/s received (steady)|%.2f|" "3|peak memory MB|%.1f|"
  exit 0
fi

echo "$count streams at $kbps kbit/s for ${seconds}s from $server, $runs runs each, alternating"
alternate "$runs" liverec curl
label liverec "liverec record"
label curl "$count x curl"
cpu_target="" memory_target=""
if [ "$count" -eq 50 ] && [ "$kbps" -eq 4000 ]; then
  if [ "$server" = demo ]; then cpu_target="ratio<=0.2"; else cpu_target="ratio<=0.8"; fi
  memory_target="a<=120"
elif [ "$count" -eq 200 ] && [ "$kbps" -eq 4000 ] && [ "$server" = nginx ]; then
  cpu_target="ratio<=0.3"
  memory_target="ratio<=0.1"
fi
if [ "$server" = demo ]; then what="the demo platform"; else what="nginx with limit_rate"; fi
rows=("1|CPU ms per MB (steady)|%.2f|$cpu_target" "2|CPU % of one core (steady)|%.1f|"
      "6|MB/s received (steady)|%.2f|" "3|peak memory MB (curls: summed)|%.1f|$memory_target"
      "7|threads (curls: summed)|%d|" "8|context switches a second|%.0f|")
if [ "$server" = demo ]; then
  rows+=("4|bytes lost|%d|a=0" "5|files not as sent|%d|a=0")
else
  rows+=("5|files not the start of the file served|%d|a=0")
fi
ratio_table "$count live streams at $kbps kbit/s from $what: liverec record against $count curl processes" liverec curl \
  "${rows[@]}"
