#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Two measures of seekable files on a live-like recording of an hour, some 2 GB
# (H.264 at about 4.4 Mbit/s with a keyframe every 2 s, AAC; no duration or
# index in its metadata, as a live stream's recording without --index has):
#
#  seek: `ffmpeg -ss` to the middle and one picture decoded, on the file as
#        recorded and on it after `liverec fix` (its keyframe index in its
#        header): wall and CPU time, and the bytes ffmpeg read (rchar of
#        /proc/PID/io, which counts reads served from the page cache too);
#  fix:  `liverec fix` against yamdi, which also writes the file again with a
#        keyframe index and duration in its onMetaData: wall, CPU, peak memory.
#
#   tools/bench/seek_and_fix.sh BUILD_DIR [RUNS] [SECONDS]
#
# Needs ffmpeg and GNU time; installs yamdi (apt-get) when missing, as the
# yardstick of this benchmark only. Writes some 6 GB below the work folder.
set -euo pipefail
# shellcheck source=lib/bench.sh
source "$(dirname "$0")/lib/bench.sh"

build=$(cd "${1:?usage: seek_and_fix.sh BUILD_DIR [RUNS] [SECONDS]}" && pwd)
runs=${2:-5}
seconds=${3:-3600}
bench_need "$build/liverec"

if ! command -v yamdi > /dev/null; then
  echo "seek_and_fix: installing yamdi (apt-get install yamdi), the yardstick of this benchmark only"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends yamdi > /dev/null ||
    { "${sudo_cmd[@]}" apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends yamdi > /dev/null; }
fi

# The recording: 20 s encoded once, looped to SECONDS with its timestamps going on.
recording=$(cached_media seek "$seconds")
if [ ! -s "$recording" ]; then
  sample="$recording.sample.flv"
  ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "testsrc2=size=640x360:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
    -t 20 -vf "noise=alls=30:allf=t" -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p \
    -b:v 4300k -minrate 4300k -maxrate 4300k -bufsize 4300k -x264-params nal-hrd=cbr \
    -c:a aac -b:a 64k -f flv "$sample"
  ffmpeg -hide_banner -loglevel error -nostdin -y -stream_loop $((seconds / 20 - 1)) -i "$sample" -c copy \
    -flvflags no_duration_filesize -f flv "$recording.part"
  rm -f "$sample"
  mv "$recording.part" "$recording"
fi
recording_bytes=$(stat -c %s "$recording")
ln -sf "$recording" "$work/plain.flv"
"$build/liverec" fix "$work/plain.flv" > "$work/fix.txt"
indexed="$work/plain.fixed.flv"
echo "recording: $recording_bytes bytes, ${seconds}s; liverec fix made $(stat -c %s "$indexed") bytes:"
sed 's/^/  /' "$work/fix.txt"
middle=$((seconds / 2))

# One seek to the middle of FILE: "wall_s cpu_s read_mb" to the result. The
# shell reaps ffmpeg before reading its own /proc/PID/io, which then counts
# ffmpeg's reads.
seek() {
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" sh -c \
    'ffmpeg -v error -nostdin -ss "$1" -i "$2" -frames:v 1 -f null - && cat /proc/$$/io' sh "$middle" "$1" \
    > "$work/io.txt"
  local rchar
  rchar=$(awk '/^rchar:/ { print $2 }' "$work/io.txt")
  awk -v r="$rchar" '{ printf "%.3f %.3f %.2f\n", $1, $2 + $3, r / 1048576 }' "$work/time.txt" > "$work/result"
}
measure_indexed() { seek "$indexed"; }
measure_plain() { seek "$work/plain.flv"; }

# One repair into a new file: "wall_s cpu_s peak_kb" to the result.
repair() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" > /dev/null
  awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$work/time.txt" > "$work/result"
}
measure_fix() {
  rm -f "$work/plain.fixed.flv"
  repair "$build/liverec" fix "$work/plain.flv"
}
measure_yamdi() {
  rm -f "$work/yamdi.flv"
  repair yamdi -i "$work/plain.flv" -o "$work/yamdi.flv"
}

echo "seek to ${middle}s: $runs runs each, alternating"
alternate "$runs" indexed plain
label indexed "with liverec's index"
label plain "as recorded"
ratio_table "ffmpeg -ss $middle on a ${seconds}-second recording of $((recording_bytes / 1000000)) MB" indexed plain \
  "1|wall s|%.3f|" "2|CPU s (user + sys)|%.3f|" "3|MB read|%.2f|"

echo "repair: $runs runs each, alternating"
alternate "$runs" fix yamdi
rm -f "$work/yamdi.flv" "$work/plain.fixed.flv"
label fix "liverec fix"
label yamdi "yamdi"
ratio_table "Keyframe index and duration added to a $((recording_bytes / 1000000)) MB recording" fix yamdi \
  "1|wall s|%.3f|ratio<=1" "2|CPU s (user + sys)|%.3f|ratio<=1" "3|peak memory KB|%d|"
