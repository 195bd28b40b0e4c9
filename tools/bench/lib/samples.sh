# Test media made with ffmpeg, kept between runs in /tmp/liverec-bench-cache
# (BENCH_CACHE) under a name made from what they are. Sourced by lib/bench.sh.
#
#   large_flv BYTES [FFMPEG_OUTPUT_OPTION...]
#     Prints the path of an FLV of at least BYTES: 10 s of a test picture with a
#     tone (lossless 720p H.264, so that it is large, a keyframe every 2 s, and
#     AAC), looped until it is that large, written with the given output options.
#   video_file SECONDS WIDTHxHEIGHT FPS
#     Prints the path of an FLV of SECONDS of a moving test picture (H.264 at
#     about 8 Mbit/s, AAC): what a live room's recording of that size looks like.

# shellcheck shell=bash
bench_cache=${BENCH_CACHE:-/tmp/liverec-bench-cache}

cached_media() {  # NAME_PARTS... : the cache path for those parts, its folder made
  mkdir -p "$bench_cache"
  echo "$bench_cache/$(echo "$*" | md5sum | cut -c1-16).flv"
}

large_flv() {
  local bytes=$1
  shift
  local out
  out=$(cached_media large "$bytes" "$@")
  if [ ! -s "$out" ]; then
    local tmp="$out.part" sample="$out.sample.flv"
    ffmpeg -hide_banner -loglevel error -nostdin -y \
      -f lavfi -i "testsrc2=size=1280x720:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
      -t 10 -c:v libx264 -preset ultrafast -qp 0 -g 50 -pix_fmt yuv420p -c:a aac -f flv "$sample" >&2
    local sample_bytes loops
    sample_bytes=$(stat -c %s "$sample")
    loops=$(((bytes + sample_bytes - 1) / sample_bytes - 1))
    ffmpeg -hide_banner -loglevel error -nostdin -y -stream_loop "$loops" -i "$sample" \
      -c copy "$@" -f flv "$tmp" >&2
    rm -f "$sample"
    mv "$tmp" "$out"
  fi
  echo "$out"
}

video_file() {
  local seconds=$1 size=$2 fps=$3 out
  out=$(cached_media video "$@")
  if [ ! -s "$out" ]; then
    ffmpeg -hide_banner -loglevel error -nostdin -y \
      -f lavfi -i "testsrc2=size=$size:rate=$fps" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
      -t "$seconds" -c:v libx264 -preset ultrafast -b:v 8M -maxrate 8M -bufsize 16M -g $((fps * 2)) \
      -pix_fmt yuv420p -c:a aac -f flv "$out.part" >&2
    mv "$out.part" "$out"
  fi
  echo "$out"
}
