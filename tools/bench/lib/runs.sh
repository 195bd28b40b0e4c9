# Measured runs of the benchmarks: keeping each and their medians. Sourced by
# tools/bench/*.sh.
#
#   keep_run TIME_FILE RESULT_FILE RUN LABEL
#     Appends the run that GNU time wrote to TIME_FILE ("%U %S %e %M") to
#     RESULT_FILE and prints it as one line: run number, label, CPU (user + sys),
#     wall time and peak memory.
#   median_summary FILE
#     FILE holds one run a line as GNU time's "%U %S %e %M" writes it (user s,
#     sys s, wall s, peak KB); prints "CPU WALL PEAK": the medians of user + sys,
#     of wall and of the peak memory.

# shellcheck shell=bash
keep_run() {
  local user sys wall peak
  cat "$1" >> "$2"
  read -r user sys wall peak < "$1"
  printf '  run %-2s %-16s cpu %6.2f s  wall %6.2f s  peak %6d KB\n' "$3" "$4" \
    "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$wall" "$peak"
}

median_summary() {
  awk '{ cpu[NR] = $1 + $2; wall[NR] = $3; mem[NR] = $4 }
       function median(a, n,   i, j, t) {
         for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
         return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
       }
       END { printf "%.3f %.3f %.0f\n", median(cpu, NR), median(wall, NR), median(mem, NR) }' "$1"
}
