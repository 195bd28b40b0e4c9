#!/usr/bin/env bash
# Shows the main window on a virtual X display (Xvfb) with its player playing a
# sample video, and saves a picture of the screen.
#   tools/screenshot-player.sh [BUILD_DIR] [OUTPUT.png] [SECONDS_OF_PLAYBACK_BEFORE_THE_PICTURE]
# Builds the demo program (tests/player/player_demo.cpp) when needed and makes the
# sample with ffmpeg.
set -euo pipefail
build="${1:-build}"
output="${2:-$build/screenshot-player.png}"
seconds="${3:-3}"
root=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target player_demo -j 2 >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25 \
  -f lavfi -i sine=frequency=440 -t 30 -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
  -c:a aac -f flv "$work/sample.flv"
# The X platform plugin: the picture is what the X server shows.
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x960x24" \
  "$build/tests/player/player_demo" "$work/sample.flv" "$seconds" "$output" 2>/dev/null
echo "screenshot: $output"
