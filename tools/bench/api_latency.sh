#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The latency of `GET /api/rooms` of `liverec serve` with ROOMS rooms in its
# store while LIVE of them record at KBPS from the demo platform: wrk with
# CONNECTIONS connections (two threads) for SECONDS, RUNS times, reporting the
# median and the 99th percentile of each run (wrk's latency distribution) and
# the requests answered a second. The other rooms are in the store but not
# monitored (set with sqlite3 on the test store: monitoring them would measure
# the demo platform's checks, not the API). Then serve is ended (SIGTERM) once
# the demo platform has ended its lives, and every byte the platform sent must
# be in the files (it writes what it sent on each connection, --record-dir), each
# file equal to what its connection was sent.
#
#   tools/bench/api_latency.sh BUILD_DIR [ROOMS] [LIVE] [CONNECTIONS] [SECONDS] [RUNS] [KBPS]
#
# Defaults: 1000 rooms, 10 live, 50 connections, 10 s, 3 runs, 4000 kbit/s.
# Target: p99 at most 20 ms. Binds port 443 of 127.0.6.85 (or .86); run as root.
set -euo pipefail
# shellcheck source=lib/bench.sh
source "$(dirname "$0")/lib/bench.sh"

usage="usage: api_latency.sh BUILD_DIR [ROOMS] [LIVE] [CONNECTIONS] [SECONDS] [RUNS] [KBPS]"
build=$(cd "${1:?$usage}" && pwd)
rooms=${2:-1000}
live=${3:-10}
connections=${4:-50}
seconds=${5:-10}
runs=${6:-3}
kbps=${7:-4000}
bench_need "$build/liverec"
for tool in wrk sqlite3 curl; do
  command -v "$tool" > /dev/null || { echo "api_latency: $tool is missing (tools/setup.sh)" >&2; exit 1; }
done

mkdir "$work/sent" "$work/out"
demo_start "$work/demo.log" 127.0.6.85 127.0.6.86 -- --bitrate "$kbps" --record-dir "$work/sent" ||
  { cat "$work/demo.log" >&2; echo "api_latency: the demo platform did not start" >&2; exit 1; }
# shellcheck disable=SC2154  # set by demo_start
address=$demo_address
echo "server: $(head -n 1 "$work/demo.log")"

store="$work/store.db"
links=()
# Distinct share links of the demo platform's fixed rooms: "live" with a query of
# its own for each recording room, "ended" for the others.
for i in $(seq "$live"); do links+=("https://$address/s/live/?n=$i"); done
for i in $(seq $((rooms - live))); do links+=("https://$address/s/ended/?n=$i"); done
"$build/liverec" rooms add --database "$store" "${links[@]}" > /dev/null
sqlite3 "$store" "UPDATE rooms SET monitored = 0 WHERE link LIKE '%/s/ended/%'"

export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
"$build/liverec" serve --database "$store" --listen 127.0.0.1:0 --api-host "$address" -o "$work/out" --poll 5 \
  > "$work/serve.log" 2>&1 &
serve_pid=$!
bench_pids+=("$serve_pid")
url=""
for _ in $(seq 300); do
  url=$(grep -o 'http://[0-9.:]*/' "$work/serve.log" | head -n 1 || true)
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { cat "$work/serve.log" >&2; echo "api_latency: serve did not start" >&2; exit 1; }
began=$(date +%s)
until [ "$(find "$work/out" -type f -size +0 | wc -l)" -ge "$live" ]; do
  if [ $(($(date +%s) - began)) -ge 60 ]; then
    echo "api_latency: not every live room had a file with bytes within 60 s" >&2
    exit 1
  fi
  sleep 0.2
done
listed=$(curl -s -f --max-time 30 "${url}api/rooms" | grep -o '"link"' | wc -l)
[ "$listed" -eq "$rooms" ] || { echo "api_latency: /api/rooms lists $listed rooms, not $rooms" >&2; exit 1; }
echo "serve on $url: $rooms rooms, $live recording at $kbps kbit/s; load average $(load_average)"

# wrk's distribution: "50%   1.23ms" -> milliseconds.
milliseconds() {
  awk -v p="$1" '$1 == p {
    v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
    if (unit == "us") v /= 1000; else if (unit == "s") v *= 1000; else if (unit == "m") v *= 60000
    printf "%.2f\n", v
  }'
}
measure_serve() {
  wrk -t 2 -c "$connections" -d "${seconds}s" --latency --timeout 10s "${url}api/rooms" > "$work/wrk.txt"
  local p50 p99 rate errors
  p50=$(milliseconds 50% < "$work/wrk.txt")
  p99=$(milliseconds 99% < "$work/wrk.txt")
  rate=$(awk '$1 == "Requests/sec:" { printf "%.0f\n", $2 }' "$work/wrk.txt")
  # Non-2xx answers, socket errors and time-outs all count.
  errors=$(awk '/Non-2xx/ { n += $NF } /Socket errors/ { gsub(/[^0-9 ]/, " "); for (i = 1; i <= NF; i++) n += $i }
                END { print n + 0 }' "$work/wrk.txt")
  echo "$p50 $p99 $rate $errors" > "$work/result"
}

alternate "$runs" serve
label serve "GET /api/rooms"

# The live ends on the platform (its streams end cleanly), then serve ends.
curl -k -s -f -o /dev/null --max-time 10 "https://$address/control/live/end"
sleep 2
kill -TERM "$serve_pid"
status=0
wait "$serve_pid" || status=$?
bench_pids=()
[ "$status" -eq 0 ] || { tail -n 20 "$work/serve.log" >&2; echo "api_latency: serve ended with $status" >&2; exit 1; }
sent=$(bytes_in "$work/sent")
received=$(bytes_in "$work/out")
differing=$(comm -23 <(cd "$work/out" && sha256sum -- * | cut -d' ' -f1 | sort) \
                     <(cd "$work/sent" && sha256sum -- * | cut -d' ' -f1 | sort) | wc -l)

runs_file="$work/runs/serve"
{
  echo
  echo "### GET /api/rooms of liverec serve: $rooms rooms, $live recording at $kbps kbit/s, wrk with $connections connections"
  echo
  echo "$(wc -l < "$runs_file") runs of ${seconds}s; load average (1, 5, 15 min) before ${bench_load_before:-?}, after ${bench_load_after:-?}"
  echo
  echo "| measure | median | target | |"
  echo "|---|---:|---|---|"
  awk -v lost="$((sent - received))" -v differing="$differing" '
    { p50[NR] = $1; p99[NR] = $2; rate[NR] = $3; errors += $4 }
    function median(v, n,   i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    END {
      m99 = median(p99, NR)
      printf "| p50 latency ms | %.2f | - | |\n", median(p50, NR)
      printf "| p99 latency ms | %.2f | <= 20 | %s |\n", m99, m99 <= 20 ? "met" : "**missed**"
      printf "| requests a second | %.0f | - | |\n", median(rate, NR)
      printf "| failed requests | %d | = 0 | %s |\n", errors, errors == 0 ? "met" : "**missed**"
      printf "| bytes lost (sent - in the files) | %d | = 0 | %s |\n", lost, lost == 0 ? "met" : "**missed**"
      printf "| files not as sent | %d | = 0 | %s |\n", differing, differing == 0 ? "met" : "**missed**"
    }' "$runs_file"
  echo
  echo "Runs (p50 ms, p99 ms, requests/s, failed): $(paste -sd ';' "$runs_file" | sed 's/;/; /g')"
} | tee -a "${BENCH_REPORT:-/dev/null}"
