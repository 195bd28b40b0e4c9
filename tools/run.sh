#!/usr/bin/env bash
# What `make run` runs: the local demo platform, then the main job on it.
#  - With a display: the window, with the demo's share link in its share-link box
#    and the demo as room-information host; press 提交 to record.
#  - Without one: `liverec record` on the demo link for 20 seconds, then what
#    ffprobe says of the recorded file.
# The demo platform listens on port 443 of a loopback address (root, or a system
# that lets this user bind port 443, is needed) and ends with this script.
set -euo pipefail
build="${1:-build}"
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/demo-platform/lib.sh
source "$root/tools/demo-platform/lib.sh"
log=$(mktemp)
cleanup() {
  demo_stop
  rm -f "$log"
}
trap cleanup EXIT

# 127.0.0.1 unless something else serves its port 443 already.
if ! demo_start "$log" 127.0.0.1 127.0.0.44 127.0.0.45 --; then
  cat "$log" >&2
  echo "run: the demo platform did not start" >&2
  exit 1
fi
address=$demo_address
link="https://$address/s/live/"
echo "run: demo platform on $address; share link $link"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$build/liverec" --api-host "$address" "$link"
  exit $?
fi

out="$build/recordings"
mkdir -p "$out"
echo "run: no display; recording $link for 20 seconds into $out"
record_log=$(mktemp)
status=0
"$build/liverec" record --api-host "$address" -o "$out" --duration 20 "$link" | tee "$record_log" || status=$?
file=$(head -n 1 "$record_log")
rm -f "$record_log"
if [ "$status" -ne 0 ] || [ ! -f "$file" ]; then
  echo "run: the recording failed (exit $status)" >&2
  exit 1
fi
echo "run: ffprobe $file"
ffprobe -hide_banner "$file"
