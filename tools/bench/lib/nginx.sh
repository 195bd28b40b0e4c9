# nginx over TLS on loopback, serving a folder and a room that resolves to a file
# of it, so that `liverec record` can record a file from nginx as it records a
# live room. Sourced by lib/bench.sh.
#
#   nginx_start WORK ADDRESS ROOT [DIRECTIVE...]
#     Starts nginx (one worker) on ADDRESS:443 with the test certificate of
#     tests/capture, serving the files of ROOT; its configuration, logs and
#     temporary files go into WORK. The DIRECTIVEs (e.g. "limit_rate 500000;") go
#     into its server block. Answers the share link https://ADDRESS/s/file/, its
#     share page and its room information (api host ADDRESS) with the pull URL
#     https://ADDRESS/stream.flv. Waits up to 10 s until it answers; returns 1 if
#     it does not. Sets nginx_pid.
#   nginx_stop
#     Ends that nginx, if any; safe to call more than once (an EXIT trap).

# shellcheck shell=bash
nginx_pid=""
nginx_source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)

nginx_start() {
  local work=$1 address=$2 root=$3
  shift 3
  local room_id=7500000000000000001
  cat > "$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-errors.txt;
events { worker_connections 512; }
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
    ssl_certificate $nginx_source_dir/tests/capture/server-cert.pem;
    ssl_certificate_key $nginx_source_dir/tests/capture/server-key.pem;
    root $root;
    $*
    location = /s/file/ {
      default_type text/html;
      return 200 '<a href="https://$address/share/live/$room_id/">$room_id</a>';
    }
    location /share/live/ {
      default_type text/html;
      return 200 '<html><body>live</body></html>';
    }
    location = /webcast/room/reflow/info/ {
      default_type application/json;
      return 200 '{"status_code":0,"data":{"room":{"status":2,"stream_url":{"rtmp_pull_url":"https://$address/stream.flv"}}}}';
    }
  }
}
CONF
  nginx -p "$work" -c "$work/nginx.conf" -e "$work/nginx-errors.txt" &
  nginx_pid=$!
  local _
  for _ in $(seq 100); do
    if curl -k -s -o /dev/null "https://$address/s/file/"; then return 0; fi
    sleep 0.1
  done
  cat "$work/nginx-errors.txt" >&2
  return 1
}

nginx_stop() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
  fi
}
