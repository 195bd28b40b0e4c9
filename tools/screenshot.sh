#!/usr/bin/env bash
# Starts liverec on a virtual X display (Xvfb), waits until its window is mapped,
# saves a picture of the screen and closes the program.
#   tools/screenshot.sh [BUILD_DIR] [OUTPUT.png] [SECONDS_TO_WAIT_BEFORE_THE_PICTURE]
set -euo pipefail
build="${1:-build}"
output="${2:-$build/screenshot.png}"
settle="${3:-2}"
exec xvfb-run -a -s "-screen 0 1024x960x24" bash -c '
  set -euo pipefail
  "$1" & pid=$!
  for _ in $(seq 100); do
    if xwininfo -root -children | grep -q "[0-9]x[0-9].*+50+50"; then break; fi
    sleep 0.1
  done
  sleep "$3"
  import -window root "$2"
  kill "$pid"
  wait "$pid" || true
  echo "screenshot: $2"
' screenshot "$build/liverec" "$output" "$settle"
