# The benchmarks' own small programs (tools/bench/src), built on first use into
# BUILD/bench-tools with the optimisation of the program's release build. Sourced
# by lib/bench.sh.
#
#   bench_tool BUILD NAME
#     Prints the path of the program NAME (src/NAME.c or src/NAME.cpp), built
#     when it is missing or older than its source.

# shellcheck shell=bash
bench_tool_src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../src" && pwd)

# shellcheck disable=SC2046  # pkg-config prints several words
bench_tool() {
  local build=$1 name=$2 out="$1/bench-tools/$2" source
  mkdir -p "$build/bench-tools"
  if [ -f "$bench_tool_src/$name.c" ]; then
    source="$bench_tool_src/$name.c"
    if [ ! -x "$out" ] || [ "$source" -nt "$out" ]; then
      cc -O2 -Wall -Wextra -o "$out" "$source" $(pkg-config --cflags --libs x11) >&2 || return 1
    fi
  else
    source="$bench_tool_src/$name.cpp"
    if [ ! -x "$out" ] || [ "$source" -nt "$out" ]; then
      g++ -std=c++20 -O2 -fPIC -Wall -Wextra -o "$out" "$source" $(pkg-config --cflags --libs Qt6Widgets) >&2 ||
        return 1
    fi
  fi
  echo "$out"
}
