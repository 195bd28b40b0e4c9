#!/usr/bin/env bash
# Records a 200 MB FLV from nginx over TLS on loopback with the stream downloader
# (capture_bench) and fetches the same file with `curl -k -o`, in alternating runs,
# then prints the CPU time (user + sys), the wall time and the peak memory of each,
# as medians, and their ratios (downloader / curl).
#
#   tools/bench/capture_vs_curl.sh BUILD_DIR [RUNS]
#
# Needs nginx, ffmpeg, curl and GNU time; binds 127.0.5.70:443 (run as root).
set -euo pipefail
# shellcheck source=lib/runs.sh
source "$(dirname "$0")/lib/runs.sh"

build=${1:?usage: capture_vs_curl.sh BUILD_DIR [RUNS]}
runs=${2:-5}
bench="$build/tests/capture/capture_bench"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
address=127.0.5.70
target_bytes=$((200 * 1000 * 1000))

if [ ! -x "$bench" ]; then
  echo "capture_vs_curl: $bench is missing; build the target capture_bench first" >&2
  exit 1
fi

work=$(mktemp -d /tmp/liverec-bench-XXXXXX)
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The stream: 10 s of a test picture with a tone (lossless H.264, so that it is
# large, and AAC), looped in FLV until it reaches 200 MB.
ffmpeg -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i "testsrc2=size=1280x720:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
  -t 10 -c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv420p -c:a aac -f flv "$work/sample.flv"
sample_bytes=$(stat -c %s "$work/sample.flv")
loops=$(( (target_bytes + sample_bytes - 1) / sample_bytes - 1 ))
ffmpeg -hide_banner -loglevel error -nostdin -y -stream_loop "$loops" -i "$work/sample.flv" \
  -c copy "$work/stream.flv"
rm -f "$work/sample.flv"
stream_bytes=$(stat -c %s "$work/stream.flv")

cat > "$work/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-errors.txt;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work;
  proxy_temp_path $work;
  fastcgi_temp_path $work;
  uwsgi_temp_path $work;
  scgi_temp_path $work;
  types { video/x-flv flv; }
  keepalive_timeout 0;
  server {
    listen $address:443 ssl;
    ssl_certificate $source_dir/tests/capture/server-cert.pem;
    ssl_certificate_key $source_dir/tests/capture/server-key.pem;
    root $work;
  }
}
EOF
nginx -p "$work" -c "$work/nginx.conf" -e "$work/nginx-errors.txt" &
nginx_pid=$!
for _ in $(seq 100); do
  if curl -k -s -o /dev/null "https://$address/"; then break; fi
  sleep 0.1
done

url="https://$address/stream.flv"
# One measured run of a command that takes the output path as its last argument;
# "user sys wall peak_kb" is appended to the tool's result file.
measure() {
  local tool=$1 output="$work/out-$1.flv"
  shift
  rm -f "$output"
  /usr/bin/time -f "%U %S %e %M" -o "$work/time.txt" "$@" "$output" > /dev/null
  if ! cmp -s "$output" "$work/stream.flv"; then
    echo "capture_vs_curl: $tool's file differs from the stream" >&2
    exit 1
  fi
  keep_run "$work/time.txt" "$work/$tool.txt" "$run" "$tool"
  rm -f "$output"
}

echo "stream: $stream_bytes bytes from nginx over TLS on $address, $runs runs each, alternating"
for run in $(seq "$runs"); do
  measure downloader "$bench" "$url"
  measure curl curl -k -s "$url" -o
done

read -r d_cpu d_wall d_mem < <(median_summary "$work/downloader.txt")
read -r c_cpu c_wall c_mem < <(median_summary "$work/curl.txt")

printf '%-12s %12s %10s %14s\n' "" "cpu s (u+s)" "wall s" "peak memory"
printf '%-12s %12.3f %10.3f %11d KB\n' downloader "$d_cpu" "$d_wall" "$d_mem"
printf '%-12s %12.3f %10.3f %11d KB\n' "curl -k -o" "$c_cpu" "$c_wall" "$c_mem"
awk -v dc="$d_cpu" -v cc="$c_cpu" -v dw="$d_wall" -v cw="$c_wall" -v dm="$d_mem" -v cm="$c_mem" \
  'BEGIN { printf "%-12s %12.2f %10.2f %14.2f\n", "ratio", (cc > 0 ? dc / cc : 0), (cw > 0 ? dw / cw : 0), (cm > 0 ? dm / cm : 0) }'
