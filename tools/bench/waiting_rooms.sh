#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# ROOMS rooms that are not live, each checked every POLL seconds, by one
# `liverec record --monitor` against a shell loop of curl doing the same checks,
# in alternating runs. The rooms are the demo platform's room "ended" with a query
# of its own (a room of its own to liverec); a check is what liverec's is: the
# share link without redirects, then the share page named in its answer and, only
# when that does not say the live has ended, the room information of the room id
# in it. The loop checks one room at a
# time, each at its turn (POLL / ROOMS apart), and falls behind when a check takes
# longer than that: the number of checks it made is shown.
#
# steady:     CPU % of one core over SECONDS, from POLL + 5 s after the start (the
#             first round is spread over one interval): the process's user +
#             system time, for the loop with the curls it waited for; peak memory
#             (liverec: its peak resident size; the loop: the shell's and one
#             curl's, which run one at a time); threads at the end of the window
#             (the loop: the most seen at once, shell and curl).
# first-byte: one of the rooms (the demo platform's "later", not live until
#             told), the last in the list, goes live (/control/later/live) POLL + 5 s after the start;
#             the time from then to the first byte of its recording on disk
#             (target POLL + 2 s). The loop starts `curl -o` on the pull URL when
#             its check finds the room live; a run without a byte 2 x POLL + 10 s
#             after the live began counts as that limit (the loop is a round
#             behind).
#
#   tools/bench/waiting_rooms.sh BUILD_DIR [ROOMS] [POLL] [SECONDS] [RUNS]
#
# Defaults: 1,000 rooms, a check every 30 s, a window of 30 s, 3 runs each.
# MODE=steady or MODE=first-byte runs one of the two (both by default). Binds port
# 443 of 127.0.6.85 (or .86); run as root.
set -euo pipefail
# shellcheck source=lib/bench.sh
source "$(dirname "$0")/lib/bench.sh"

usage="usage: waiting_rooms.sh BUILD_DIR [ROOMS] [POLL] [SECONDS] [RUNS]"
build=$(cd "${1:?$usage}" && pwd)
rooms=${2:-1000}
poll=${3:-30}
seconds=${4:-30}
runs=${5:-3}
mode=${MODE:-both}
case "$mode" in both | steady | first-byte) ;; *) echo "waiting_rooms: MODE is steady, first-byte or both" >&2; exit 1 ;; esac
bench_need "$build/liverec"
if [ "$rooms" -lt 2 ] || [ "$rooms" -gt 1000 ]; then
  echo "waiting_rooms: ROOMS is 2 to 1000 (liverec's most recordings)" >&2
  exit 1
fi
settle=$((poll + 5))

# "later" stays not live until /control/later/live.
# --verbose: a log line per request, by which the checks of both are counted.
demo_start "$work/demo.log" 127.0.6.85 127.0.6.86 -- --live-after 1000000 --verbose ||
  { cat "$work/demo.log" >&2; echo "waiting_rooms: the demo platform did not start" >&2; exit 1; }
# shellcheck disable=SC2154  # set by demo_start
address=$demo_address
echo "server: $(head -n 1 "$work/demo.log")"

links=()
for i in $(seq "$rooms"); do links+=("https://$address/s/ended/?n=$i"); done
control() {
  curl -k -s -f -o /dev/null --max-time 10 "https://$address/control/later/$1"
}

# The yardstick: every POLL seconds each room's check, one room every POLL / ROOMS
# seconds. It sleeps with `read -t` on a
# pipe nobody writes, which starts no process.
cat > "$work/curl_loop.sh" <<'LOOP'
#!/usr/bin/env bash
set -u
poll=$1 api=$2 out=$3
shift 3
pause=$(awk -v p="$poll" -v n=$# 'BEGIN { printf "%.3f", p / n }')
exec {never}<> <(:)
ended=$'\xe7\x9b\xb4\xe6\x92\xad\xe5\xb7\xb2\xe7\xbb\x93\xe6\x9d\x9f'  # the share page's "the live has ended"
declare -A recording=()
while :; do
  for link in "$@"; do
    [ -n "${recording[$link]+x}" ] && continue
    answer=$(curl -k -s --max-time 30 "$link")
    rest=${answer#*\"}
    page=${rest%%\"*}
    id=""
    [[ $answer =~ ([0-9]{19}) ]] && id=${BASH_REMATCH[1]}
    shared=$(curl -k -s -L --max-time 30 "$page")
    if [[ $shared != *"$ended"* ]]; then
      info=$(curl -k -s --max-time 30 "https://$api/webcast/room/reflow/info/?room_id=$id&live_id=1")
      if [[ $info =~ \"rtmp_pull_url\":\ *\"([^\"]+)\" ]]; then
        curl -k -s --max-time 3600 -o "$out/$((${#recording[@]} + 1)).flv" "${BASH_REMATCH[1]}" &
        recording[$link]=1
      fi
    fi
    read -r -t "$pause" -u "$never" || true
  done
done
LOOP
# Peak resident size of one check's curl, the loop's unit of memory.
/usr/bin/time -f "%M" -o "$work/curl_peak" curl -k -s -L -o /dev/null --max-time 30 \
  "https://$address/share/live/7322222222222222222/"
curl_peak_kb=$(cat "$work/curl_peak")

start_liverec() {
  "$build/liverec" record --monitor --max-recordings "$rooms" --api-host "$address" -o "$work/out" --poll "$poll" \
    "$@" > "$work/output" 2>&1 &
  measured=$!
  bench_pids=("$measured")
}
start_curl() {
  setsid bash "$work/curl_loop.sh" "$poll" "$address" "$work/out" "$@" > "$work/output" 2>&1 &
  measured=$!
  bench_pids=("$measured")
}
# Ends the measured process (the loop: its whole process group, its curls too).
stop_measured() {
  if [ "$1" = curl ]; then kill -TERM -- "-$measured" 2>/dev/null || true; else kill -TERM "$measured"; fi
  wait "$measured" 2>/dev/null || true
  bench_pids=()
}
# The loop's CPU: its own and that of the children it waited for (fields 14-17).
loop_ticks() {
  local line fields
  read -r line < "/proc/$measured/stat"
  read -ra fields <<< "${line##*) }"
  echo $((fields[11] + fields[12] + fields[13] + fields[14]))
}
# Threads of the loop's process group now (the shell and the curl it runs).
group_threads() {
  local total=0 status key value _ pgid line fields
  for status in /proc/[0-9]*/stat; do
    { read -r line < "$status"; } 2>/dev/null || continue
    read -ra fields <<< "${line##*) }"
    pgid=${fields[2]}
    [ "$pgid" = "$measured" ] || continue
    # It may have ended since.
    {
      while read -r key value _; do
        [ "$key" = Threads: ] && total=$((total + value))
      done < "${status%stat}status"
    } 2>/dev/null || true
  done
  echo "$total"
}

# Checks so far: share-link requests in the demo platform's log.
checks_served() {
  grep -c '"GET /s/' "$work/demo.log" || true
}

# steady: "cpu_percent peak_mb threads checks_per_s cpu_ms_per_check" to the result.
run_steady() {
  local who=$1 t1 t2 ticks1 ticks2 checks1 checks2 threads=0 peak now
  rm -rf "$work/out"
  mkdir "$work/out"
  "start_$who" "${links[@]}"
  sleep "$settle"
  t1=$(date +%s.%N)
  if [ "$who" = curl ]; then ticks1=$(loop_ticks); else ticks1=$(cpu_ticks "$measured"); fi
  checks1=$(checks_served)
  for _ in $(seq "$seconds"); do
    sleep 1
    if [ "$who" = curl ]; then
      now=$(group_threads)
      [ "$now" -gt "$threads" ] && threads=$now
    fi
  done
  if [ "$who" = curl ]; then
    ticks2=$(loop_ticks)
    peak=$(($(awk '/^VmHWM:/ { print $2 }' "/proc/$measured/status") + curl_peak_kb))
  else
    ticks2=$(cpu_ticks "$measured")
    threads=$(thread_count "$measured")
    peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$measured/status")
  fi
  checks2=$(checks_served)
  t2=$(date +%s.%N)
  stop_measured "$who"
  awk -v t1="$t1" -v t2="$t2" -v c1="$ticks1" -v c2="$ticks2" -v hz="$(getconf CLK_TCK)" -v peak="$peak" \
      -v threads="$threads" -v checks=$((checks2 - checks1)) 'BEGIN {
    cpu = (c2 - c1) / hz
    printf "%.2f %.1f %d %.1f %.2f\n", cpu * 100 / (t2 - t1), peak / 1024, threads, checks / (t2 - t1),
           (checks > 0 ? cpu * 1000 / checks : 0)
  }' > "$work/result"
}

# first-byte: "seconds_to_first_byte" to the result.
run_first_byte() {
  local who=$1 t0 t1 limit
  rm -rf "$work/out"
  mkdir "$work/out"
  control end
  "start_$who" "${links[@]:1}" "https://$address/s/later/"
  sleep "$settle"
  control live
  t0=$(date +%s.%N)
  limit=$((2 * poll + 10))
  until [ -n "$(find "$work/out" -type f -size +0 -print -quit)" ]; do
    if [ "$(awk -v t0="$t0" -v now="$(date +%s.%N)" 'BEGIN { print (now - t0 > '"$limit"') }')" = 1 ]; then
      # The loop falls behind when its checks take longer than their turns: its
      # round then takes longer than POLL. The run counts as the limit.
      control end
      stop_measured "$who"
      echo "waiting_rooms: $who had no byte on disk ${limit}s after the room went live; counted as ${limit}s" >&2
      echo "$limit" > "$work/result"
      return 0
    fi
    sleep 0.05
  done
  t1=$(date +%s.%N)
  control end
  stop_measured "$who"
  awk -v t0="$t0" -v t1="$t1" 'BEGIN { printf "%.2f\n", t1 - t0 }' > "$work/result"
}

measure_monitor() { run_steady liverec; }
measure_curl() { run_steady curl; }
measure_monitor_first() { run_first_byte liverec; }
measure_curl_first() { run_first_byte curl; }
label monitor "liverec record --monitor"
label curl "curl loop"
label monitor_first "liverec record --monitor"
label curl_first "curl loop"

echo "$rooms waiting rooms, a check every ${poll}s, a window of ${seconds}s, $runs runs each"
if [ "$mode" != first-byte ]; then
  alternate "$runs" monitor curl
  ratio_table "$rooms waiting rooms checked every ${poll}s: liverec record --monitor against a shell loop of curl" \
    monitor curl "1|CPU % of one core (steady)|%.2f|a<=3" "5|CPU ms per check|%.2f|" \
    "4|checks a second|%.1f|" "2|peak memory MB|%.1f|a<=60" "3|threads|%d|"
fi
if [ "$mode" != steady ]; then
  alternate "$runs" monitor_first curl_first
  ratio_table "one of $rooms waiting rooms goes live: seconds to its first byte on disk (poll ${poll}s)" \
    monitor_first curl_first "1|seconds from live to the first byte|%.2f|a<=$((poll + 2))"
fi
