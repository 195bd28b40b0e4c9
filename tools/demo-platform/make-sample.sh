#!/usr/bin/env bash
# Generates the sample FLV that the demo platform streams: a test picture with a
# running clock and a tone, H.264 + AAC, at a constant bitrate.
#
#   make-sample.sh OUT.flv [KBIT_PER_SECOND] [SECONDS]
#
# The file is written under a temporary name and renamed at the end, so several
# demo platforms starting at once never read a half-written sample.
set -euo pipefail

out=${1:?usage: make-sample.sh OUT.flv [KBIT_PER_SECOND] [SECONDS]}
kbps=${2:-400}
seconds=${3:-10}
audio_kbps=64
video_kbps=$(( kbps > audio_kbps + 50 ? kbps - audio_kbps : 50 ))

# Small pictures for low rates; noise keeps a high rate from being a mere filler.
if [ "$kbps" -ge 2000 ]; then size=640x360; noise=40; else size=320x180; noise=0; fi
filters="drawtext=text='%{pts\:hms}':x=8:y=8:fontsize=20:fontcolor=white:box=1:boxcolor=black"
# drawtext needs fontconfig; fall back to the bare picture when it is missing.
if ! ffmpeg -hide_banner -filters 2>/dev/null | grep -q ' drawtext '; then filters="null"; fi
if [ "$noise" -gt 0 ]; then filters="$filters,noise=alls=$noise:allf=t"; fi

mkdir -p "$(dirname "$out")"
tmp="$out.tmp.$$"
trap 'rm -f "$tmp"' EXIT
ffmpeg -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i "testsrc2=size=$size:rate=25" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100" \
  -t "$seconds" -vf "$filters" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 50 \
  -b:v "${video_kbps}k" -minrate "${video_kbps}k" -maxrate "${video_kbps}k" -bufsize "${video_kbps}k" \
  -x264-params nal-hrd=cbr \
  -c:a aac -b:a "${audio_kbps}k" \
  -f flv "$tmp"
mv -f "$tmp" "$out"
trap - EXIT
