#!/usr/bin/env bash
# What `make run` runs: the program's window. Needs a display (X11 or Wayland);
# without one, tools/screenshot.sh shows the window on a virtual display instead.
set -euo pipefail
build="${1:-build}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; try: xvfb-run -a make run, or tools/screenshot.sh $build" >&2
  exit 1
fi
exec "$build/liverec"
