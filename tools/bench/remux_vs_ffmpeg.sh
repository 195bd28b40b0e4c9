#!/usr/bin/env bash
# Remuxes a 200 MB live-like FLV (timestamps from one hour on, no duration in its
# metadata) to MP4 with the media library (remux_tool, as the end of a recording
# does) and with `ffmpeg -c copy -movflags +faststart`, in alternating runs, then
# prints the medians of the throughput (MB of FLV per second of wall time), the
# CPU time (user + sys) and the peak memory of each, and their ratios (ours /
# ffmpeg). A third line times the remux with the read-back check that
# --remux-delete makes before it deletes the FLV.
#
#   tools/bench/remux_vs_ffmpeg.sh BUILD_DIR [RUNS]
#
# Needs ffmpeg and GNU time.
set -euo pipefail
# shellcheck source=lib/runs.sh
source "$(dirname "$0")/lib/runs.sh"

build=${1:?usage: remux_vs_ffmpeg.sh BUILD_DIR [RUNS]}
runs=${2:-5}
tool="$build/tests/media/remux_tool"
target_bytes=$((200 * 1000 * 1000))

if [ ! -x "$tool" ]; then
  echo "remux_vs_ffmpeg: $tool is missing; build the target remux_tool first" >&2
  exit 1
fi

work=$(mktemp -d /tmp/liverec-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# 10 s of a test picture with a tone (lossless H.264, so that it is large, and
# AAC), looped until it reaches 200 MB, its times moved one hour on.
ffmpeg -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i "testsrc2=size=1280x720:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
  -t 10 -c:v libx264 -preset ultrafast -qp 0 -g 50 -pix_fmt yuv420p -c:a aac -f flv "$work/sample.flv"
sample_bytes=$(stat -c %s "$work/sample.flv")
loops=$(( (target_bytes + sample_bytes - 1) / sample_bytes - 1 ))
ffmpeg -hide_banner -loglevel error -nostdin -y -stream_loop "$loops" -i "$work/sample.flv" \
  -c copy -flvflags no_duration_filesize -output_ts_offset 3600 "$work/stream.flv"
rm -f "$work/sample.flv"
stream_bytes=$(stat -c %s "$work/stream.flv")
packets() {
  ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" | awk '{ n += $1 } END { print n }'
}
stream_packets=$(packets "$work/stream.flv")

# One measured run; "user sys wall peak_kb" is appended to the result file of
# `name`. The MP4 is checked against the FLV's packet count, then removed.
measure() {
  local name=$1 flv=$2 mp4=${2%.flv}.mp4
  shift 2
  rm -f "$mp4"
  /usr/bin/time -f "%U %S %e %M" -o "$work/time.txt" "$@" > /dev/null 2>&1
  local got
  got=$(packets "$mp4")
  if [ "$got" != "$stream_packets" ]; then
    echo "remux_vs_ffmpeg: $name's MP4 holds $got packets, the FLV $stream_packets" >&2
    exit 1
  fi
  keep_run "$work/time.txt" "$work/$name.txt" "$run" "$name"
  rm -f "$mp4"
}

echo "FLV: $stream_bytes bytes, $stream_packets packets; $runs runs each, alternating"
for run in $(seq "$runs"); do
  measure liverec "$work/stream.flv" "$tool" "$work/stream.flv"
  measure ffmpeg "$work/stream.flv" ffmpeg -hide_banner -loglevel error -nostdin -y -i "$work/stream.flv" \
    -c copy -movflags +faststart "$work/stream.mp4"
  # The checked remux deletes its FLV: it gets a copy, made before the clock runs.
  cp "$work/stream.flv" "$work/copy.flv"
  measure "liverec + check" "$work/copy.flv" "$tool" --delete "$work/copy.flv"
done

read -r l_cpu l_wall l_mem < <(median_summary "$work/liverec.txt")
read -r f_cpu f_wall f_mem < <(median_summary "$work/ffmpeg.txt")
read -r k_cpu k_wall k_mem < <(median_summary "$work/liverec + check.txt")

rate() { awk -v b="$stream_bytes" -v w="$1" 'BEGIN { printf("%.1f", (w > 0 ? b / 1e6 / w : 0)) }'; }
printf '%-16s %10s %12s %10s %14s\n' "" "MB/s" "cpu s (u+s)" "wall s" "peak memory"
printf '%-16s %10s %12.3f %10.3f %11d KB\n' liverec "$(rate "$l_wall")" "$l_cpu" "$l_wall" "$l_mem"
printf '%-16s %10s %12.3f %10.3f %11d KB\n' "ffmpeg -c copy" "$(rate "$f_wall")" "$f_cpu" "$f_wall" "$f_mem"
printf '%-16s %10s %12.3f %10.3f %11d KB\n' "liverec + check" "$(rate "$k_wall")" "$k_cpu" "$k_wall" "$k_mem"
awk -v lc="$l_cpu" -v fc="$f_cpu" -v lw="$l_wall" -v fw="$f_wall" -v lm="$l_mem" -v fm="$f_mem" \
  'BEGIN { printf "%-16s %10.2f %12.2f %10.2f %14.2f\n", "ratio", (lw > 0 ? fw / lw : 0), (fc > 0 ? lc / fc : 0),
           (fw > 0 ? lw / fw : 0), (fm > 0 ? lm / fm : 0) }'
echo "(ratio: liverec / ffmpeg; for MB/s ffmpeg's time over ours, so above 1 means faster)"
