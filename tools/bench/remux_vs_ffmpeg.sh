#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Remuxes a 200 MB live-like FLV (timestamps from one hour on, no duration in its
# metadata) to MP4 with the media library (remux_tool, as the end of a recording
# does) and with `ffmpeg -c copy -movflags +faststart`, in alternating runs, and
# the remux with the read-back check that --remux-delete makes before it deletes
# the FLV. Each MP4 is checked against the FLV's packet count. Prints the medians
# of the throughput (MB of FLV per second of wall time), the CPU time (user +
# sys), the wall time and the peak memory of each, and their ratios to ffmpeg.
#
#   tools/bench/remux_vs_ffmpeg.sh BUILD_DIR [RUNS] [MEGABYTES]
#
# Needs ffmpeg and GNU time.
set -euo pipefail
# shellcheck source=lib/bench.sh
source "$(dirname "$0")/lib/bench.sh"

build=${1:?usage: remux_vs_ffmpeg.sh BUILD_DIR [RUNS] [MEGABYTES]}
runs=${2:-5}
megabytes=${3:-200}
tool="$build/tests/media/remux_tool"
bench_need "$tool"

stream=$(large_flv $((megabytes * 1000 * 1000)) -flvflags no_duration_filesize -output_ts_offset 3600)
stream_bytes=$(stat -c %s "$stream")
packets() {
  ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" | awk '{ n += $1 } END { print n }'
}
stream_packets=$(packets "$stream")

# One run of a command that remuxes FLV into its .mp4 beside it; the MP4 must hold
# every packet. "mb_per_s cpu_s wall_s peak_kb" goes to the result.
timed() {
  local mp4=${1%.flv}.mp4
  shift
  rm -f "$mp4"
  /usr/bin/time -f "%U %S %e %M" -o "$work/time.txt" "$@" > /dev/null 2>&1
  local got
  got=$(packets "$mp4")
  if [ "$got" != "$stream_packets" ]; then
    echo "remux_vs_ffmpeg: $1's MP4 holds $got packets, the FLV $stream_packets" >&2
    return 1
  fi
  rm -f "$mp4"
  awk -v b="$stream_bytes" '{ printf "%.1f %.3f %.3f %d\n", ($3 > 0 ? b / 1e6 / $3 : 0), $1 + $2, $3, $4 }' \
    "$work/time.txt" > "$work/result"
}
measure_liverec() {
  ln -sf "$stream" "$work/stream.flv"
  timed "$work/stream.flv" "$tool" "$work/stream.flv"
}
measure_ffmpeg() {
  ln -sf "$stream" "$work/stream.flv"
  timed "$work/stream.flv" ffmpeg -hide_banner -loglevel error -nostdin -y -i "$work/stream.flv" \
    -c copy -movflags +faststart "$work/stream.mp4"
}
measure_checked() {
  # The checked remux deletes its FLV: it gets a copy, made before the clock runs.
  cp "$stream" "$work/copy.flv"
  timed "$work/copy.flv" "$tool" --delete "$work/copy.flv"
}

echo "FLV: $stream_bytes bytes, $stream_packets packets; $runs runs each, alternating"
alternate "$runs" liverec ffmpeg checked
label liverec "liverec remux"
label ffmpeg "ffmpeg -c copy"
label checked "liverec remux + check"
rows=("1|MB/s|%.1f|" "2|CPU s (user + sys)|%.3f|" "3|wall s|%.3f|" "4|peak memory KB|%d|")
ratio_table "Remux of a $((stream_bytes / 1000000)) MB FLV to MP4 against ffmpeg" liverec ffmpeg "${rows[@]}"
ratio_table "The same with the read-back check of --remux-delete" checked ffmpeg "${rows[@]}"
