#!/usr/bin/env bash
# 50 recordings at once in one liverec process, from the demo platform at
# 4 Mbit/s each for 60 seconds. Checks that every file holds exactly the bytes the
# server sent on its connection, and prints the recorder's CPU time and peak memory.
#
#   tools/bench/fifty_recordings.sh BUILD_DIR [RECORDINGS] [SECONDS] [KBIT_PER_SECOND]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
count=${2:-50}
seconds=${3:-60}
kbps=${4:-4000}
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tools/demo-platform/lib.sh
source "$root/tools/demo-platform/lib.sh"
work=$(mktemp -d /tmp/liverec-bench-XXXXXX)
cleanup() {
  demo_stop
  rm -rf "$work"
}
trap cleanup EXIT

demo_start "$work/demo.log" 127.0.0.77 127.0.0.78 127.0.0.79 -- --bitrate "$kbps" \
    --drop-after "$seconds" --record-dir "$work/sent" ||
  { cat "$work/demo.log" >&2; echo "bench: the demo platform did not start" >&2; exit 1; }
address=$demo_address
echo "bench: $(head -n 1 "$work/demo.log")"

# Room "drop" ends each stream while the room stays live; without reconnecting,
# each recording ends with its stream.
links=()
for _ in $(seq "$count"); do links+=("https://$address/s/drop/"); done
echo "bench: $count recordings of ${seconds}s at ${kbps} kbit/s each"
status=0
/usr/bin/time -f '%U %S %M %e' -o "$work/time" \
  "$build/liverec" record --no-reconnect --api-host "$address" -o "$work/out" "${links[@]}" >"$work/record.log" 2>&1 ||
  status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/record.log" >&2
  echo "bench: liverec record failed (exit $status)" >&2
  exit 1
fi
read -r user_s sys_s peak_kb wall_s <"$work/time"

# Every recorded file must equal what the server sent on one connection, one to one.
recorded=$(find "$work/out" -name '*.flv' | wc -l)
sent=$(find "$work/sent" -name '*.flv' | wc -l)
identical=$(comm -12 <(cd "$work/out" && sha256sum -- *.flv | cut -d' ' -f1 | sort) \
                     <(cd "$work/sent" && sha256sum -- *.flv | cut -d' ' -f1 | sort) | wc -l)
bytes=$(cat "$work"/out/*.flv | wc -c)

echo "bench: files recorded $recorded, connections served $sent, byte-identical $identical"
awk -v u="$user_s" -v s="$sys_s" -v m="$peak_kb" -v w="$wall_s" -v b="$bytes" -v n="$count" 'BEGIN {
  printf "bench: recorder CPU time %.2f s (user %.2f s, system %.2f s) over %.1f s wall, %.1f%% of one core\n", u + s, u, s, w, (u + s) * 100 / w
  printf "bench: recorder peak memory %.1f MB\n", m / 1024
  printf "bench: %.1f MB recorded in all, %.2f MB per recording\n", b / 1048576, b / 1048576 / n
}'
if [ "$recorded" -ne "$count" ] || [ "$sent" -ne "$count" ] || [ "$identical" -ne "$count" ]; then
  echo "bench: FAILED: not every recording holds exactly what was sent" >&2
  exit 1
fi
echo "bench: ok"
