#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Playback: the CPU that liverec's player uses to play a 1080p30 FLV in its
# window (tests/player/player_demo: the main window, the file handed to its
# player as a recording hands its file), against mpv's own software output
# (--vo=x11, or MPV_VO) in a window of the player's size, on a virtual X display
# (Xvfb), in alternating runs. The CPU is the growth of each process's user +
# system time (/proc/PID/stat, every thread) over a steady window of SECONDS,
# from 3 s after the start.
#
#   tools/bench/playback_vs_mpv.sh BUILD_DIR [RUNS] [SECONDS]
#
# Needs Xvfb, ffmpeg and the mpv player, which it installs (apt-get) when missing.
set -euo pipefail
# shellcheck source=lib/bench.sh
source "$(dirname "$0")/lib/bench.sh"

build=$(cd "${1:?usage: playback_vs_mpv.sh BUILD_DIR [RUNS] [SECONDS]}" && pwd)
runs=${2:-3}
seconds=${3:-10}
vo=${MPV_VO:-x11}
warm=3
demo="$build/tests/player/player_demo"
bench_need "$demo"
if ! command -v mpv > /dev/null; then
  echo "playback_vs_mpv: installing the mpv player (apt-get install mpv), the yardstick of this benchmark only"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends mpv > /dev/null ||
    { "${sudo_cmd[@]}" apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends mpv > /dev/null; }
fi
total=$((warm + seconds + 2))
video=$(video_file $((total + 5)) 1920x1080 30)
xvfb_start || { echo "playback_vs_mpv: Xvfb did not start" >&2; exit 1; }
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# One run of a player that plays the video for `total` seconds and ends by
# itself; "core_percent" (over the steady window) goes to the result.
steady_cpu() {
  "$@" > "$work/player.txt" 2>&1 &
  local player_pid=$!
  bench_pids=("$player_pid")
  sleep "$warm"
  local t1 t2 ticks1 ticks2
  t1=$(date +%s.%N)
  ticks1=$(cpu_ticks "$player_pid")
  sleep "$seconds"
  ticks2=$(cpu_ticks "$player_pid")
  t2=$(date +%s.%N)
  if ! kill -0 "$player_pid" 2>/dev/null; then
    cat "$work/player.txt" >&2
    echo "playback_vs_mpv: $1 ended before the window did" >&2
    return 1
  fi
  local status=0
  wait "$player_pid" || status=$?
  bench_pids=()
  if [ "$status" -ne 0 ]; then
    cat "$work/player.txt" >&2
    echo "playback_vs_mpv: $1 failed (status $status)" >&2
    return 1
  fi
  awk -v t1="$t1" -v t2="$t2" -v c1="$ticks1" -v c2="$ticks2" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%.1f\n", (c2 - c1) / hz * 100 / (t2 - t1) }' > "$work/result"
}
measure_liverec() {
  steady_cpu "$demo" "$video" "$total"
  # player_demo ends with the player's position, which must have moved.
  if ! grep -q '^player_demo: [0-9:]*[1-9]' "$work/player.txt"; then
    cat "$work/player.txt" >&2
    echo "playback_vs_mpv: liverec's player did not play" >&2
    return 1
  fi
}
measure_mpv() {
  steady_cpu mpv --no-config --no-terminal --vo="$vo" --ao=pulse,null --audio-fallback-to-null=yes \
    --geometry=768x632 --end="$total" "$video"
}

echo "playback of a 1920x1080 30 fps FLV on $DISPLAY for ${seconds}s after ${warm}s, $runs runs each, alternating"
alternate "$runs" liverec mpv
label liverec "liverec player"
label mpv "mpv --vo=$vo"
ratio_table "Playback of 1080p30 (software rendering): liverec's player against mpv's own output" liverec mpv \
  "1|CPU % of one core (steady)|%.1f|ratio<=1.0"
