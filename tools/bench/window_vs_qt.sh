#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Window mapped: the time from starting liverec (its window, no link) until its
# main window is mapped on a virtual X display (Xvfb), against a bare Qt window of
# the same size (tools/bench/src/bare_window.cpp), in alternating runs. The probe
# (tools/bench/src/launch_probe.c) waits for the X server's MapNotify, so
# nothing polls. Also the CPU time each had used by then.
#
#   tools/bench/window_vs_qt.sh BUILD_DIR [RUNS]
#
# Needs Xvfb and the Qt 6 development files.
set -euo pipefail
# shellcheck source=lib/bench.sh
source "$(dirname "$0")/lib/bench.sh"

build=$(cd "${1:?usage: window_vs_qt.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-7}
probe=$(bench_tool "$build" launch_probe)
bare=$(bench_tool "$build" bare_window)
xvfb_start || { echo "window_vs_qt: Xvfb did not start" >&2; exit 1; }
# Both on the X display, with the same runtime folder.
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

probed() {
  (cd "$work" && "$probe" window 30 "$@") > "$work/result" 2> "$work/probe.txt" ||
    { cat "$work/probe.txt" >&2; return 1; }
}
measure_liverec() { probed "$build/liverec"; }
measure_qt() { probed "$bare"; }

echo "window mapped on $DISPLAY, $runs runs each, alternating"
alternate "$runs" liverec qt
label liverec "liverec window"
label qt "bare Qt window"
ratio_table "Start to the window mapped: liverec against a bare Qt window of the same size" liverec qt \
  "1|ms to the window mapped|%.1f|ratio<=2" "2|CPU ms used by then|%.0f|"
