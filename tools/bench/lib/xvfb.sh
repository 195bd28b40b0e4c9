# A virtual X display for the window benchmarks. Sourced by lib/bench.sh.
#
#   xvfb_start
#     Starts Xvfb (1280x1024, 24 bits) on a free display number and exports
#     DISPLAY; returns 1 when it does not come up within 10 s. Sets xvfb_pid.
#   xvfb_stop
#     Ends it, if any; safe to call more than once (an EXIT trap).

# shellcheck shell=bash
xvfb_pid=""

xvfb_start() {
  local fifo number
  fifo=$(mktemp -u /tmp/liverec-bench-xvfb-XXXXXX)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$fifo" 2>/dev/null &
  xvfb_pid=$!
  # -displayfd writes the number it took once the display serves.
  if ! read -r -t 10 number < "$fifo"; then
    rm -f "$fifo"
    xvfb_stop
    return 1
  fi
  rm -f "$fifo"
  export DISPLAY=":$number"
}

xvfb_stop() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
}
