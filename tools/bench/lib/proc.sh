# What running processes have used, read from /proc without starting a program
# per process (the readings fall inside measured windows). Sourced by
# lib/bench.sh.
#
#   cpu_ticks PID...
#     The CPU time (user + system, every thread) the processes have used, in clock
#     ticks (getconf CLK_TCK, 100 a second); a process that is gone counts 0.
#   bytes_in DIR
#     The bytes of every file under DIR.
#   context_switches PID...
#     The context switches (voluntary and not) of every thread of the processes.
#   thread_count PID...
#     The threads of the processes now.

# shellcheck shell=bash
cpu_ticks() {
  local total=0 pid line fields
  for pid; do
    { read -r line < "/proc/$pid/stat"; } 2>/dev/null || continue
    # The fields after the command name, whose parentheses may hold spaces:
    # utime and stime are the 14th and 15th of the whole line.
    read -ra fields <<< "${line##*) }"
    total=$((total + fields[11] + fields[12]))
  done
  echo "$total"
}

bytes_in() {
  find "$1" -type f -printf '%s\n' | awk '{ n += $1 } END { printf "%d\n", n }'
}

context_switches() {
  local total=0 pid status key value _
  for pid; do
    for status in /proc/"$pid"/task/*/status; do
      # A thread may end between the listing and the read.
      {
        while read -r key value _; do
          case "$key" in voluntary_ctxt_switches: | nonvoluntary_ctxt_switches:) total=$((total + value)) ;; esac
        done < "$status"
      } 2>/dev/null || true
    done
  done
  echo "$total"
}

thread_count() {
  local total=0 pid key value _
  for pid; do
    {
      while read -r key value _; do
        [ "$key" = Threads: ] && total=$((total + value))
      done < "/proc/$pid/status"
    } 2>/dev/null || true
  done
  echo "$total"
}
