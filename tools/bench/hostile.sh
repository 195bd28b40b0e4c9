#!/usr/bin/env bash
# The slow half of the hostile table (the quick half is tests/cli/hostile_test.cpp):
# the cases whose bound is the program's own long time limits, run through
# `liverec` against tests/cli/hostile_server.py on loopback. Each case checks the
# exit code, the message on standard error, the time against its bound and the
# files left behind, and prints one line; the script fails when a case does.
#
#   tools/bench/hostile.sh BUILD_DIR
#
# Takes about four minutes. Binds port 443 and mounts a tmpfs (run as root; the
# full-disk case is skipped with a message when mounting is not permitted).
set -euo pipefail

build=${1:?usage: hostile.sh BUILD_DIR}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
liverec="$(cd "$build" 2>/dev/null && pwd)/liverec"
if [ ! -x "$liverec" ]; then
  echo "hostile: $liverec is missing; build the program first" >&2
  exit 1
fi

work=$(mktemp -d /tmp/liverec-hostile-XXXXXX)
server_pid=
disk=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ -n "$disk" ]; then umount "$disk" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

host=
for address in 127.0.6.10 127.0.6.20 127.0.6.30; do
  python3 "$source_dir/tests/cli/hostile_server.py" --address "$address" --record-dir "$work/sent" \
    >"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 600); do
    grep -q '^READY' "$work/server.log" || ! kill -0 "$server_pid" 2>/dev/null && break
    sleep 0.1
  done
  if grep -q '^READY' "$work/server.log"; then host=$address; break; fi
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
done
if [ -z "$host" ]; then
  echo "hostile: the hostile server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
fi
silent=$(sed -n 's/.* silent=\([^ ]*\).*/\1/p' "$work/server.log")

failures=0
number=0
printf '%-34s %-6s %-6s %-8s %s\n' case exit wanted seconds message

# run_case NAME EXIT MESSAGE BOUND FILES COMMAND...
#   Runs COMMAND in a folder of its own (or $folder when set) and checks it.
#   FILES: none (the folder stays empty), sent (one file, what the server sent) or
#   start (one file, the start of what the server sent).
run_case() {
  local name=$1 want=$2 message=$3 bound=$4 files=$5
  shift 5
  number=$((number + 1))
  local out=${folder:-"$work/out-$number"}
  mkdir -p "$out"
  rm -f "$work"/sent/*
  local start end code=0
  start=$(date +%s.%N)
  (cd "$out" && LIVEREC_LOG=warning timeout -s KILL $((bound * 2)) "$@" >"$work/stdout" 2>"$work/stderr") || code=$?
  end=$(date +%s.%N)
  local elapsed
  elapsed=$(echo "$end - $start" | bc)
  local problems=()
  [ "$code" = "$want" ] || problems+=("exit $code, not $want")
  grep -qF -- "$message" "$work/stderr" || problems+=("no \"$message\"")
  [ "$(echo "$elapsed < $bound" | bc)" = 1 ] || problems+=("took ${elapsed}s, bound ${bound}s")
  if LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f]' "$work/stderr"; then problems+=("raw control characters"); fi
  case $files in
    none) [ -z "$(ls -A "$out")" ] || problems+=("files left: $(ls "$out")") ;;
    sent)
      local recorded sent
      recorded=$(find "$out" -name '*.flv' | head -1)
      sent=$(find "$work/sent" -name '*.flv' | head -1)
      if [ -z "$recorded" ] || [ -z "$sent" ] || ! cmp -s "$recorded" "$sent"; then
        problems+=("the file is not what the server sent")
      elif [ "$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$recorded" | paste -sd,)" != "h264,aac" ]; then
        problems+=("ffprobe cannot read the file")
      fi ;;
    start)
      local recorded sent
      recorded=$(find "$out" -name '*.flv' | head -1)
      sent=$(find "$work/sent" -name '*.flv' | head -1)
      if [ -z "$recorded" ] || [ -z "$sent" ] ||
         ! cmp -s "$recorded" <(head -c "$(stat -c %s "$recorded")" "$sent"); then
        problems+=("the file is not the start of what the server sent")
      fi ;;
  esac
  local shown
  shown=$(grep -F -- "$message" "$work/stderr" | head -1 | cut -c1-90 || true)
  printf '%-34s %-6s %-6s %-8.1f %s\n' "$name" "$code" "$want" "$elapsed" "${shown:-$(tail -1 "$work/stderr")}"
  if [ ${#problems[@]} -gt 0 ]; then
    printf '  FAILED: %s\n' "${problems[@]}"
    sed 's/^/  | /' "$work/stderr" | tail -5
    failures=$((failures + 1))
  fi
}

link() { echo "https://$host/s/$1/"; }
resolve=("$liverec" resolve --api-host "$host")
record=("$liverec" record --index no --api-host "$host" -o .)

# A web request waits at most 30 s for a byte (or a connection with its handshake)
# and 60 s in all.
run_case share_page_dribbles 0 "share page: 715" 75 none "${resolve[@]}" "$(link page-dribble)"
run_case room_information_never_answers 3 "room information: 712" 45 none "${record[@]}" "$(link json-silent)"
run_case share_link_never_answers 3 "share link: 712" 45 none "${record[@]}" "$(link share-silent)"
run_case share_link_handshake_stalls 3 "share link: 711" 45 none "${record[@]}" "https://$silent/s/good/"
# The default stall limit: 30 s without a byte.
run_case stream_stalls_30_s 6 "failed (the stream stalled)" 45 sent \
  "${record[@]}" --no-reconnect "$(link stall-mid-stream)"

# A full 2 MiB disk: the recording fails and keeps every byte that fitted.
mkdir -p "$work/disk"
if mount -t tmpfs -o size=2m tmpfs "$work/disk" 2>/dev/null; then
  disk="$work/disk"
  folder=$disk run_case full_disk_2_mib 6 "failed (the file could not be written)" 90 start \
    "$liverec" record --index no --api-host "$host" -o "$disk" "$(link live)"
  echo "  the disk: $(df --output=avail -B1 "$disk" | tail -1) bytes free, the file" \
    "$(stat -c %s "$(find "$disk" -name '*.flv' | head -1)") bytes"
  umount "$disk" && disk=
else
  echo "full_disk_2_mib: skipped: mounting a tmpfs is not permitted (run as root)"
fi

echo "$number cases, $failures failed"
[ "$failures" -eq 0 ]
