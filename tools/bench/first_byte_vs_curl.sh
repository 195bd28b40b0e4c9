#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Launch to first byte: the time from starting `liverec record` on a live room
# of the demo platform until the first byte of the stream is written to its
# file, against `curl -k -o` on the room's resolved pull URL, in alternating
# runs (tools/bench/src/launch_probe.c watches the folder with inotify). Also
# the CPU time each had used by then.
#
#   tools/bench/first_byte_vs_curl.sh BUILD_DIR [RUNS]
#
# Binds port 443 of 127.0.6.80 (run as root).
set -euo pipefail
# shellcheck source=lib/bench.sh
source "$(dirname "$0")/lib/bench.sh"

build=$(cd "${1:?usage: first_byte_vs_curl.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-7}
probe=$(bench_tool "$build" launch_probe)

demo_start "$work/demo.log" 127.0.6.80 127.0.6.81 -- ||
  { cat "$work/demo.log" >&2; echo "first_byte_vs_curl: the demo platform did not start" >&2; exit 1; }
# shellcheck disable=SC2154  # set by demo_start
address=$demo_address
link="https://$address/s/live/"
url=$("$build/liverec" resolve --api-host "$address" "$link")

# One run: "ms cpu_ms" from the start of the command to its first write into
# $work/out.
probed() {
  rm -rf "$work/out" && mkdir "$work/out"
  "$probe" file "$work/out" 30 "$@" > "$work/result" 2> "$work/probe.txt" ||
    { cat "$work/probe.txt" >&2; return 1; }
}
measure_liverec() { probed "$build/liverec" record --api-host "$address" -o "$work/out" "$link"; }
measure_curl() { probed curl -k -s -o "$work/out/stream.flv" "$url"; }

echo "first byte of $link (pull URL $url), $runs runs each, alternating"
alternate "$runs" liverec curl
label liverec "liverec record (share link)"
label curl "curl -k -o (pull URL)"
ratio_table "Launch to the first byte on disk: liverec record against curl on the resolved URL" liverec curl \
  "1|ms to the first byte|%.1f|ratio<=5" "2|CPU ms used by then|%.0f|"
