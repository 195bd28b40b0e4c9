# What every comparison script starts with. Sourced by tools/bench/*.sh:
#
#   source "$(dirname "$0")/lib/bench.sh"
#
# Sources the other files of lib/ and the demo platform's lib.sh, makes the
# scratch folder `work` and, at exit, ends what the script started through them
# (nginx, the demo platform, Xvfb) and the processes listed in `bench_pids`, and
# removes `work`.
#
#   bench_need FILE...
#     Ends the script with a message when a FILE is not an executable of the
#     build (the benchmarks build nothing of the program themselves).

# shellcheck shell=bash source-path=SCRIPTDIR
bench_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=runs.sh
source "$bench_lib/runs.sh"
# shellcheck source=proc.sh
source "$bench_lib/proc.sh"
# shellcheck source=nginx.sh
source "$bench_lib/nginx.sh"
# shellcheck source=samples.sh
source "$bench_lib/samples.sh"
# shellcheck source=tools.sh
source "$bench_lib/tools.sh"
# shellcheck source=xvfb.sh
source "$bench_lib/xvfb.sh"
# shellcheck source=../../demo-platform/lib.sh
source "$bench_lib/../../demo-platform/lib.sh"

bench_pids=()
work=$(mktemp -d /tmp/liverec-bench-XXXXXX)

bench_cleanup() {
  local pid
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  demo_stop
  nginx_stop
  xvfb_stop
  rm -rf "$work"
}
trap bench_cleanup EXIT

bench_need() {
  local file
  for file; do
    if [ ! -x "$file" ]; then
      echo "$(basename "$0" .sh): $file is missing; build it first (make build)" >&2
      exit 1
    fi
  done
}
