#!/usr/bin/env bash
# System calls of one station-day (the data of bench/e2e.sh), counted by
# strace: once with `strace -f -c` (every call of every thread, the
# catalogue's driver included), once with `strace -f -y` restricted to the
# file calls, to count those that touch the waveform files (the fd's path or
# the path argument under the data directory). Runs under strace are slow:
# the counts are the figures here, not the times. How often the logger
# receives and polls depends on its speed (a slower reader finds more bytes
# waiting), so a third run counts the calls at full speed with `perf stat`
# on the kernel's syscall tracepoints, when perf may read them.
#
#   bench/syscalls.sh
#
# Environment: BUILD (default build-rel), BEFORE_BUILD (a second logger to
# count in the same run, labelled "before"; BUILD is then "after"),
# BACKENDS (default "sqlite postgres": SQLite durable defaults, PostgreSQL
# with fsync on), KEEP=1 keeps the work directory (the -c tables and the
# file traces). Needs strace.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${BUILD:-$root/build-rel}"
backends="${BACKENDS:-sqlite postgres}"
# shellcheck source=bench/common.sh
source "$here/common.sh"

readonly seconds=86400
# The calls shown, in this order; the rest are summed in "others".
readonly shown="recvfrom poll ppoll write pwrite64 writev lseek newfstatat fstat statx openat close fdatasync fsync futex"
readonly file_calls="write,pwrite64,writev,lseek,newfstatat,fstat,statx,openat,close,fdatasync,fsync,ftruncate"

choose_loggers "$build" "${BEFORE_BUILD:-}"
require_tools "${programs[@]}" "$build/selvadur-testserver" /usr/bin/strace

# The tracepoint of each shown call (fstat is newfstat there), and every
# call; empty when perf cannot count them here.
perf_events=""
if perf stat -e raw_syscalls:sys_enter true >/dev/null 2>&1; then
  perf_events="raw_syscalls:sys_enter"
  for name in $shown; do
    point="$name"
    [ "$name" = fstat ] && point=newfstat
    [ -d "/sys/kernel/tracing/events/syscalls/sys_enter_$point" ] && perf_events="$perf_events,syscalls:sys_enter_$point"
  done
fi

# "name calls" lines from a `perf stat -x,` output.
calls_of_perf() {  # calls_of_perf FILE
  awk -F, '$3 == "raw_syscalls:sys_enter" { others = $1; next }
    $3 ~ /^syscalls:sys_enter_/ { name = substr($3, 20); if (name == "newfstat") name = "fstat"; print name, $1; others -= $1 }
    END { print "(others)", others }' "$1"
}

run_logger() {  # run_logger PROGRAM BACKEND DIR NAME STRACE_OPTIONS...
  local program="$1" backend="$2" dir="$3" name="$4"
  shift 4
  mkdir -p "$dir"
  make_catalogue "$backend" "$dir" "$name"
  write_ini "$dir"
  ODBCSYSINI="$dir" ODBCINI="$dir/odbc.ini" strace -f -qq "$@" \
    "$program" gr=1 "ini=$dir/Selvadur.ini" "tw=$window" </dev/null >"$dir/out.txt"
  finished_ok "$dir"
}

# "name calls" lines from a `strace -c` table.
calls_of_table() {  # calls_of_table FILE
  awk '$1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" { print $NF, $4 }' "$1"
}

# "name calls" lines of the calls on waveform files in a `strace -y` log.
calls_on_data_files() {  # calls_on_data_files FILE DATA_DIR
  grep -F "$2/" "$1" | grep -v 'resumed>' | sed -E 's/^[0-9]+ +//' | sed -E 's/\(.*//' | sort | uniq -c |
    awk '{ print $2, $1 }'
}

row() {  # row LABEL COUNTS_FILE: the shown calls in order, then the others and the total
  awk -v label="$1" -v shown="$shown" '
    { count[$1] = $2; total += $2 }
    END {
      n = split(shown, names, " "); line = sprintf("%-28s", label); rest = total
      for (i = 1; i <= n; ++i) { line = line sprintf(" %10d", count[names[i]]); rest -= count[names[i]] }
      printf "%s %10d %10d\n", line, rest, total
    }' "$2"
}

header() {
  printf '%-28s' ""
  for name in $shown; do printf ' %10s' "$name"; done
  printf ' %10s %10s\n' others total
}

machine_line
for label_index in "${!labels[@]}"; do echo "${labels[$label_index]}: ${programs[$label_index]}"; done
start_server "$work" "$seconds"
window="$(window_of "$seconds")"

for backend in $backends; do
  echo "== $backend catalogue, one station-day each"
  for k in "${!labels[@]}"; do
    label="${labels[$k]}"
    dir="$work/$backend-$label-c"
    run_logger "${programs[$k]}" "$backend" "$dir" "c_$label" -c -o "$dir/strace-c.txt"
    calls_of_table "$dir/strace-c.txt" >"$dir/all.counts"
    rm -rf "$dir/data"
    dir="$work/$backend-$label-y"
    run_logger "${programs[$k]}" "$backend" "$dir" "y_$label" -y -e trace="$file_calls" -o "$dir/strace-y.txt"
    calls_on_data_files "$dir/strace-y.txt" "$dir/data" >"$dir/data.counts"
    rm -rf "$dir/data"
    if [ -n "$perf_events" ]; then
      dir="$work/$backend-$label-p"
      mkdir -p "$dir"
      make_catalogue "$backend" "$dir" "p_$label"
      write_ini "$dir"
      ODBCSYSINI="$dir" ODBCINI="$dir/odbc.ini" perf stat -x, -o "$dir/perf.txt" -e "$perf_events" \
        "${programs[$k]}" gr=1 "ini=$dir/Selvadur.ini" "tw=$window" </dev/null >"$dir/out.txt"
      finished_ok "$dir"
      calls_of_perf "$dir/perf.txt" >"$dir/perf.counts"
      rm -rf "$dir/data"
    fi
  done
  header
  for label in "${labels[@]}"; do
    row "$label, every call" "$work/$backend-$label-c/all.counts"
    row "$label, on waveform files" "$work/$backend-$label-y/data.counts"
    if [ -n "$perf_events" ]; then row "$label, full speed (perf)" "$work/$backend-$label-p/perf.counts"; fi
  done
done
