#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Soak: one liverec process recording 20 rooms at once for DURATION seconds
# (default 1800) from the demo platform, half of them in room "flaky", whose every
# connection is cut after 60 s, so those recordings reconnect every minute. At the
# end every live is ended on the platform, the recordings end with them and the
# process ends by itself. Checks that:
#  - every byte each connection delivered is in its file (the recorded files and
#    what the platform sent on each connection are the same set of contents);
#  - the resident memory (VmRSS, sampled every SAMPLE seconds) stays flat;
#  - the process's threads (/proc/PID/task) and descriptors (/proc/PID/fd) do
#    not grow.
# Not part of CI: `make bench` skips it unless SOAK=1.
#
#   [DURATION=SECONDS] [SAMPLE=SECONDS] tools/bench/soak.sh BUILD_DIR
set -euo pipefail
if [ -n "${MAKELEVEL:-}" ] && [ "${SOAK:-0}" != 1 ]; then
  echo "soak: skipped (SOAK=1 make bench runs it)"
  exit 0
fi
build=$(cd "${1:-build}" && pwd)
duration=${DURATION:-1800}
sample=${SAMPLE:-10}
rooms=20
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../demo-platform/lib.sh
source "$root/tools/demo-platform/lib.sh"
work=$(mktemp -d /tmp/liverec-soak-XXXXXX)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  demo_stop
  rm -rf "$work"
}
trap cleanup EXIT

: >"$work/demo.log"
demo_start "$work/demo.log" 127.0.0.87 127.0.0.88 127.0.0.89 -- --flaky-after 60 --record-dir "$work/sent" ||
  { cat "$work/demo.log" >&2; echo "soak: the demo platform did not start" >&2; exit 1; }
address=$demo_address
echo "soak: $(head -n 1 "$work/demo.log")"

links=()
for i in $(seq "$rooms"); do
  if [ $((i % 2)) -eq 1 ]; then links+=("https://$address/s/flaky/"); else links+=("https://$address/s/live/"); fi
done
echo "soak: $rooms recordings ($((rooms / 2)) flaky, cut every 60 s) for ${duration}s, sampled every ${sample}s"
"$build/liverec" record --index no --api-host "$address" -o "$work/out" "${links[@]}" >"$work/record.out" 2>"$work/record.err" &
pid=$!

# time_s rss_kb threads fds, one line per sample
: >"$work/samples"
start=$(date +%s)
while kill -0 "$pid" 2>/dev/null; do
  now=$(date +%s)
  [ $((now - start)) -ge "$duration" ] && break
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
  threads=$(find "/proc/$pid/task" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
  fds=$(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
  echo "$((now - start)) $rss $threads $fds" >>"$work/samples"
  sleep "$sample"
done
if ! kill -0 "$pid" 2>/dev/null; then
  tail -n 20 "$work/record.err" >&2
  echo "soak: FAILED: liverec ended before the time was up" >&2
  exit 1
fi

# End every live: each recording ends with its stream, and the process by itself.
python3 - "$address" <<'PY'
import ssl, sys, urllib.request
for room in ("flaky", "live"):
    urllib.request.urlopen(f"https://{sys.argv[1]}/control/{room}/end",
                           context=ssl._create_unverified_context(), timeout=10).read()
PY
status=0
for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  echo "soak: FAILED: liverec did not end within a minute of the lives' end" >&2
  kill -INT "$pid"
fi
wait "$pid" || status=$?
pid=""

recorded=$(find "$work/out" -name '*.flv' | wc -l)
sent=$(find "$work/sent" -name '*.flv' | wc -l)
same=0
if diff <(cd "$work/out" && sha256sum -- *.flv | cut -d' ' -f1 | sort) \
        <(cd "$work/sent" && sha256sum -- *.flv | cut -d' ' -f1 | sort) >/dev/null; then
  same=1
fi
bytes=$(cat "$work"/out/*.flv | wc -c)
reconnects=$(grep -c '\] reconnecting (' "$work/record.err" || true)
failures=$(grep -c '\] failed' "$work/record.err" || true)

echo "soak: liverec exit $status; connections served $sent, files recorded $recorded, $((bytes / 1048576)) MB," \
     "reconnects $reconnects, failures $failures"
# Warm-up: the first minute (the first reconnects, the allocator's arenas).
awk -v warm=60 '
  { t[NR] = $1; rss[NR] = $2; thr[NR] = $3; fd[NR] = $4 }
  END {
    n = NR; first = 0
    for (i = 1; i <= n; i++) if (t[i] >= warm) { first = i; break }
    if (first == 0 || n - first < 2) { print "soak: too few samples after the warm-up"; exit 0 }
    half = first + int((n - first) / 2)
    for (i = first; i <= n; i++) {
      if (i < half) { if (rss[i] > rssEarly) rssEarly = rss[i]; if (thr[i] > thrEarly) thrEarly = thr[i]; if (fd[i] > fdEarly) fdEarly = fd[i] }
      else          { if (rss[i] > rssLate) rssLate = rss[i];   if (thr[i] > thrLate) thrLate = thr[i];   if (fd[i] > fdLate) fdLate = fd[i] }
    }
    printf "soak: memory (VmRSS) at %ds %.1f MB, highest in the first half %.1f MB, in the second half %.1f MB, at the end %.1f MB\n", t[first], rss[first] / 1024, rssEarly / 1024, rssLate / 1024, rss[n] / 1024
    printf "soak: threads highest in the first half %d, in the second half %d; descriptors %d and %d\n", thrEarly, thrLate, fdEarly, fdLate
    grew = 0
    if (rssLate > rssEarly * 1.2 + 10240) { print "soak: memory grew"; grew = 1 }
    if (thrLate > thrEarly + 4) { print "soak: threads grew"; grew = 1 }
    if (fdLate > fdEarly + 4) { print "soak: descriptors grew"; grew = 1 }
    exit grew
  }' "$work/samples" || { echo "soak: FAILED: a resource grew (samples: time, rss kB, threads, fds)" >&2; cat "$work/samples" >&2; exit 1; }

if [ "$status" -ne 0 ] || [ "$same" -ne 1 ] || [ "$recorded" -ne "$sent" ] || [ "$failures" -ne 0 ]; then
  tail -n 20 "$work/record.err" >&2
  echo "soak: FAILED: not every connection's bytes are in its file, or the recording failed" >&2
  exit 1
fi
echo "soak: ok"
