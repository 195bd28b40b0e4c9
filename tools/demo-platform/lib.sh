# Starting and stopping the demo platform from a bash script. Sourced by
# tools/run.sh and tools/bench/*.sh.
#
#   demo_start LOG ADDRESS... -- [DEMO_PLATFORM_OPTION...]
#     Starts demo_platform.py in the background on port 443 of the first ADDRESS
#     where it comes up (an address whose port 443 is taken makes it end at once),
#     its output going to LOG, and waits up to two minutes for its READY line
#     (the first start makes the sample media). Sets demo_pid and
#     demo_address; returns 1 when it came up on none of them, LOG then holding
#     what the last attempt printed.
#   demo_stop
#     Ends the platform that demo_start started, if any. Safe to call more than
#     once, so it fits an EXIT trap.

# shellcheck shell=bash disable=SC2034  # demo_address is read by the sourcing script
demo_platform_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
demo_pid=""
demo_address=""

demo_start() {
  local log=$1
  shift
  local addresses=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    addresses+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift  # the "--"
  local address
  for address in "${addresses[@]}"; do
    python3 "$demo_platform_dir/demo_platform.py" --address "$address" "$@" >"$log" 2>&1 &
    demo_pid=$!
    local tries=1200
    until grep -q '^READY' "$log" || ! kill -0 "$demo_pid" 2>/dev/null || [ "$tries" -eq 0 ]; do
      sleep 0.1
      tries=$((tries - 1))
    done
    if grep -q '^READY' "$log"; then
      demo_address=$address
      return 0
    fi
    kill "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
    demo_pid=""
  done
  return 1
}

demo_stop() {
  if [ -n "$demo_pid" ]; then
    kill "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
    demo_pid=""
  fi
}
