# Alternating runs of benchmark contenders, their medians and a table of ratios.
# Sourced by lib/bench.sh, which sets `work` (the scratch folder).
#
#   alternate ROUNDS NAME...
#     Runs every contender once per round, ROUNDS rounds, the order turning by one
#     each round (A B, B A, ...) so that neither always runs on a machine that the
#     other has just warmed. A run is the script's shell function measure_NAME,
#     called with the round number; it writes its numbers as one line, in the
#     columns the script's table names, to "$work/result". The line is kept in
#     "$work/runs/NAME" and printed as "  run ROUND NAME: LINE".
#   ratio_table TITLE A B ROW...
#     Prints a Markdown table of the medians of A's and B's runs and their ratio
#     (A / B), one row per ROW "COLUMN|MEASURE|FORMAT|TARGET": COLUMN numbers the
#     runs' fields from 1, MEASURE names the row, FORMAT prints the medians
#     (printf), TARGET is empty or "ratio<=X" (A / B at most X) or "a<=X", "a=X"
#     (A's median at most, or exactly, X). A last column says whether the target
#     was met. The title line carries the number of runs and the load average.
#     A contender's column is headed by its label, or its NAME.
#     Each run's numbers follow the table. The table also goes to the file
#     BENCH_REPORT when that is set (tools/bench/compare.sh -o).
#   label NAME TEXT
#     Heads the contender NAME's column of the tables with TEXT.
#   load_average
#     The load average of the last minute, 5 and 15 minutes (/proc/loadavg).

# shellcheck shell=bash disable=SC2154  # work is the sourcing script's
declare -gA bench_labels=()

label() {
  bench_labels[$1]=$2
}

load_average() {
  local one five fifteen _
  read -r one five fifteen _ < /proc/loadavg
  echo "$one $five $fifteen"
}

alternate() {
  # The measure functions see this function's locals (bash scopes dynamically):
  # their names must not be ones that the scripts use.
  local bench_rounds=$1
  shift
  local bench_names=("$@") bench_count=$# bench_round bench_i bench_name
  mkdir -p "$work/runs"
  bench_load_before=$(load_average)
  for bench_round in $(seq "$bench_rounds"); do
    for bench_i in $(seq 0 $((bench_count - 1))); do
      bench_name=${bench_names[$(((bench_i + bench_round - 1) % bench_count))]}
      rm -f "$work/result"
      "measure_$bench_name" "$bench_round"
      if [ ! -s "$work/result" ]; then
        echo "bench: run $bench_round of $bench_name gave no result" >&2
        return 1
      fi
      cat "$work/result" >> "$work/runs/$bench_name"
      echo "  run $bench_round $bench_name: $(cat "$work/result")"
    done
  done
  bench_load_after=$(load_average)
}

ratio_table() {
  print_ratio_table "$@" | tee -a "${BENCH_REPORT:-/dev/null}"
}

print_ratio_table() {
  local title=$1 a=$2 b=$3
  shift 3
  local runs fa="$work/runs/$a" fb="$work/runs/$b"
  runs=$(wc -l < "$fa")
  echo
  echo "### $title"
  echo
  local row
  a=${bench_labels[$a]:-$a}
  b=${bench_labels[$b]:-$b}
  echo "$runs alternating runs each; ratio = $a / $b; load average (1, 5, 15 min) before ${bench_load_before:-?}, after ${bench_load_after:-?}"
  echo
  echo "| measure | $a | $b | ratio | target | |"
  echo "|---|---:|---:|---:|---|---|"
  for row in "$@"; do
    awk -v row="$row" -v fa="$fa" -v fb="$fb" '
      function median(file, column,   n, v, i, j, t) {
        n = 0
        while ((getline line < file) > 0) { split(line, f, " "); v[++n] = f[column] + 0 }
        close(file)
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
        if (n == 0) return 0
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      }
      BEGIN {
        split(row, r, "|")
        ma = median(fa, r[1]); mb = median(fb, r[1])
        ratio = mb != 0 ? sprintf("%.2f", ma / mb) : "-"
        target = r[4]; shown = "-"; verdict = ""
        if (target ~ /^ratio<=/) { limit = substr(target, 8) + 0; shown = "ratio <= " limit; ok = mb != 0 && ma / mb <= limit }
        else if (target ~ /^a<=/) { limit = substr(target, 4) + 0; shown = "<= " limit; ok = ma <= limit }
        else if (target ~ /^a=/) { limit = substr(target, 3) + 0; shown = "= " limit; ok = ma == limit }
        if (shown != "-") verdict = ok ? "met" : "**missed**"
        printf "| %s | " r[3] " | " r[3] " | %s | %s | %s |\n", r[2], ma, mb, ratio, shown, verdict
      }'
  done
  echo
  echo "Runs ($a; $b): $(paste -sd ';' "$fa" | sed 's/;/; /g') -- $(paste -sd ';' "$fb" | sed 's/;/; /g')"
}

