#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing liverec need.
# Idempotent: does nothing when every package is present; runs `apt-get update`
# only when something has to be installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev libegl-dev
  qt6-translations-l10n   # Qt's own texts in Chinese (the message boxes' buttons)
  libmpv-dev libssl-dev openssl
  libcurl4-openssl-dev   # the headers, and libcurl4, which the program opens at run time
  libavformat-dev libavcodec-dev libavutil-dev
  libsqlite3-dev   # the header, and libsqlite3-0, which the room store opens at run time
  libpq-dev        # the header, and libpq5, which a PostgreSQL room store opens at run time
  postgresql       # the server the store's tests start for themselves (initdb, pg_ctl)
  duktape-dev libpcre2-dev libgtest-dev
  python3 ffmpeg nginx-light
  libmicrohttpd-dev      # the header, and libmicrohttpd12, which `serve` opens at run time
  prometheus             # promtool checks /metrics in the tests
  chromium chromium-driver python3-selenium   # the web page's browser test
  wrk sqlite3            # tools/bench/api_latency.sh: load on the API, and its store's rooms
  dpkg-dev file
  xvfb xauth x11-utils imagemagick fonts-noto-cjk
  clang libclang-rt-14-dev llvm   # fuzz targets: clang, libFuzzer, llvm-symbolizer
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
