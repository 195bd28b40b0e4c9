#!/usr/bin/env bash
# Every comparison of tools/bench in one call: liverec against its yardsticks in
# alternating runs, one table of medians and ratios per comparison, with the
# target beside each ratio that has one. Load average and commit are noted, since
# the ratios, not the times, are what carries over between machines and runs.
#
#   tools/bench/compare.sh [--quick] [-o REPORT.md] BUILD_DIR [WHICH...]
#
# WHICH (default: the first five):
#   large       one 200 MB file from nginx: liverec record and the downloader against curl
#   live        50 and 10 live streams from the demo platform and from nginx with
#               limit_rate: liverec record against as many curl processes
#   window      start to the window mapped: liverec against a bare Qt window
#   first-byte  launch to the first byte on disk: liverec record against curl
#   playback    1080p30 playback: liverec's player against mpv's own output
#   remux       remux of a 200 MB FLV to MP4 against ffmpeg
#   seek        ffmpeg -ss on a 1-hour recording with and without its index, and
#               liverec fix against yamdi (seek_and_fix.sh)
#   index       the keyframe index's cost: 50 streams, --index yes against no
#   serve       50 rooms (10 recording): liverec serve, and with its event stream,
#               against record --monitor
#   api         GET /api/rooms with 1,000 rooms and recordings running, under wrk
#   rooms       1,000 waiting rooms: record --monitor against a shell loop of curl
#               (CPU, memory, threads), and the time from a live to its first byte
#   memory      what one more recording (of 200) and one more waiting room (of
#               1,000) cost record: resident size, threads, context switches
#   soak        the 30-minute soak (soak.sh; under make only with SOAK=1)
#   all         the first five, remux, seek, index, serve, api, rooms, memory and soak
# --quick runs fewer and shorter rounds (a check that everything works, under 4
# minutes on a busy machine); the full run takes about 12. -o writes the tables, with a heading
# naming the commit, the machine's load and the mode, to REPORT.md as well.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quick=0
report=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; shift ;;
    -o) report=${2:?-o needs a file}; shift 2 ;;
    *) break ;;
  esac
done
build=$(cd "${1:?usage: compare.sh [--quick] [-o REPORT.md] BUILD_DIR [WHICH...]}" && pwd)
shift
which=("$@")
[ ${#which[@]} -eq 0 ] && which=(large live window first-byte playback)
[ "${which[*]}" = all ] && which=(large live window first-byte playback remux seek index serve api rooms memory soak)

# ratio_table (lib/runs.sh) adds each table to this file too.
export BENCH_REPORT=${report:-/dev/null}
if [ -n "$report" ]; then
  mkdir -p "$(dirname "$report")"
  {
    echo "# liverec benchmarks"
    echo
    echo "$(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo '?')," \
         "$(nproc) cores, load average at the start $(cut -d' ' -f1-3 /proc/loadavg)," \
         "$([ "$quick" = 1 ] && echo 'quick run' || echo 'full run')"
  } > "$report"
fi

if [ "$quick" = 1 ]; then
  large=(2 50) live=(4 1) first=3 window=3 playback=(1 4) remux=(2 50) seek=(2 600) serve=(10 1) api=(8 2) rooms=(1000 10 10 1)
else
  large=(5 200) live=(8 3) first=7 window=7 playback=(3 8) remux=(5 200) seek=(5 3600) serve=(20 3) api=(10 3) rooms=(1000 30 30 3)
fi

failed=()
run() {
  echo
  echo "== $*"
  "$@" || failed+=("$(basename "$1") ${*:3}")
}
for name in "${which[@]}"; do
  case "$name" in
    large) run "$here/large_file_vs_curl.sh" "$build" "${large[@]}" ;;
    live)
      for server in demo nginx; do
        for count in 50 10; do run "$here/live_vs_curl.sh" "$build" "$server" "$count" "${live[0]}" "${live[1]}"; done
      done ;;
    window) run "$here/window_vs_qt.sh" "$build" "$window" ;;
    first-byte) run "$here/first_byte_vs_curl.sh" "$build" "$first" ;;
    playback) run "$here/playback_vs_mpv.sh" "$build" "${playback[@]}" ;;
    remux) run "$here/remux_vs_ffmpeg.sh" "$build" "${remux[@]}" ;;
    seek) run "$here/seek_and_fix.sh" "$build" "${seek[@]}" ;;
    index) AGAINST=index run "$here/live_vs_curl.sh" "$build" demo 50 "${live[0]}" "${live[1]}" ;;
    serve) run "$here/serve_vs_monitor.sh" "$build" 50 10 "${serve[@]}" ;;
    api) run "$here/api_latency.sh" "$build" 1000 10 50 "${api[@]}" ;;
    rooms) run "$here/waiting_rooms.sh" "$build" "${rooms[@]}" ;;
    memory) run "$here/memory_per_room.sh" "$build" ;;
    soak) run "$here/soak.sh" "$build" ;;
    *) echo "compare: no comparison named $name" >&2; failed+=("$name") ;;
  esac
done

if [ ${#failed[@]} -gt 0 ]; then
  printf 'compare: FAILED: %s\n' "${failed[@]}" >&2
  exit 1
fi
