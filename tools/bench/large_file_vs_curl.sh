#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# One 200 MB FLV from nginx over TLS on loopback, fetched in alternating runs by
#  - `liverec record`, the whole program: it resolves the room served beside the
#    file (three web requests), records the file and ends with the stream;
#  - the stream downloader alone (capture_bench);
#  - `curl -k -o` on the file's URL;
# each file checked to be the same as the one served. Prints the medians of the
# CPU time (user + sys), the wall time and the peak memory, and their ratios to
# curl.
#
#   tools/bench/large_file_vs_curl.sh BUILD_DIR [RUNS] [MEGABYTES]
#
# Needs nginx, ffmpeg, curl and GNU time; binds 127.0.6.70:443 (run as root).
set -euo pipefail
# shellcheck source=lib/bench.sh
source "$(dirname "$0")/lib/bench.sh"

build=$(cd "${1:?usage: large_file_vs_curl.sh BUILD_DIR [RUNS] [MEGABYTES]}" && pwd)
runs=${2:-5}
megabytes=${3:-200}
bench="$build/tests/capture/capture_bench"
address=127.0.6.70
bench_need "$build/liverec" "$bench"

mkdir "$work/www" "$work/out"
ln -s "$(large_flv $((megabytes * 1000 * 1000)))" "$work/www/stream.flv"
stream_bytes=$(stat -L -c %s "$work/www/stream.flv")
nginx_start "$work" "$address" "$work/www" ||
  { echo "large_file_vs_curl: nginx did not start" >&2; exit 1; }
url="https://$address/stream.flv"

# One run of a command that writes the stream into the folder $work/out: the
# file must be the one served; "cpu_s wall_s peak_kb" goes to the result.
timed() {
  rm -rf "$work/out" && mkdir "$work/out"
  /usr/bin/time -f "%U %S %e %M" -o "$work/time.txt" "$@" > "$work/output.txt" 2>&1 ||
    { cat "$work/output.txt" >&2; echo "large_file_vs_curl: $1 failed" >&2; return 1; }
  local file
  file=$(find "$work/out" -type f | head -n 1)
  if [ -z "$file" ] || ! cmp -s "$file" "$work/www/stream.flv"; then
    echo "large_file_vs_curl: $1 did not write the stream unchanged" >&2
    return 1
  fi
  awk '{ printf "%.3f %.3f %d\n", $1 + $2, $3, $4 }' "$work/time.txt" > "$work/result"
}
measure_record() { timed "$build/liverec" record --no-reconnect --index no --api-host "$address" -o "$work/out" "https://$address/s/file/"; }
measure_downloader() { timed "$bench" "$url" "$work/out/stream.flv"; }
measure_curl() { timed curl -k -s -o "$work/out/stream.flv" "$url"; }

echo "stream: $stream_bytes bytes from nginx over TLS on $address, $runs runs each, alternating"
alternate "$runs" record downloader curl
label record "liverec record"
label downloader "downloader alone"
label curl "curl -k -o"
ratio_table "One large file from nginx ($((stream_bytes / 1000000)) MB, TLS, loopback): liverec record against curl" record curl \
  "1|CPU s (user + sys)|%.3f|ratio<=0.8" "2|wall s|%.3f|ratio<=1.1" "3|peak memory KB|%d|ratio<=2"
ratio_table "The same: the stream downloader alone against curl" downloader curl \
  "1|CPU s (user + sys)|%.3f|" "2|wall s|%.3f|" "3|peak memory KB|%d|"
