#!/usr/bin/env bash
# Latency from the server to the stream buffers: the test server drips the
# station's data (3 channels at 100 samples/s; one hour is some 2,900
# SeedLink packets) with a pause between packets and logs when the last
# byte of each packet went out (--sent-log); the logger, built with the
# option SELVADUR_LATENCY_PROBE, logs when the packet's samples were in the
# stream buffers. Both use CLOCK_MONOTONIC; the lines are matched by the
# packet's SeedLink header (its sequence number). The figures include every
# flush that a packet caused (file append and catalogue registration).
#
#   bench/latency.sh [PAUSE_MS]      pause between packets (default 5)
#
# Environment: LATENCY_BUILD (default build-lat: a release build with
# -DSELVADUR_LATENCY_PROBE=ON), BEFORE_LATENCY_BUILD (a second such build,
# or a directory holding its selvadur, run in the same rounds and labelled
# "before"; LATENCY_BUILD is then "after"), ROUNDS (default 1; the two
# builds swap places every other round), BACKENDS (default "sqlite
# sqlite-wal postgres", see bench/common.sh), PG_FSYNC (default on),
# SECONDS_OF_DATA (default 3600), KEEP=1 keeps the work directory.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${LATENCY_BUILD:-$root/build-lat}"
pause_ms="${1:-5}"
backends="${BACKENDS:-sqlite sqlite-wal postgres}"
data_seconds="${SECONDS_OF_DATA:-3600}"
rounds="${ROUNDS:-1}"
# shellcheck source=bench/common.sh
source "$here/common.sh"

choose_loggers "$build" "${BEFORE_LATENCY_BUILD:-}"
require_tools "${programs[@]}" "$build/selvadur-testserver"
window="$(window_of "$data_seconds")"

# One run: a fresh server and catalogue; prints the summary line.
latency_run() {  # latency_run LABEL PROGRAM BACKEND NAME
  local dir="$work/$3-$4"
  mkdir -p "$dir"
  make_catalogue "$3" "$dir" "latency_${4//-/_}"
  start_server "$dir" "$data_seconds" --once --slow "$pause_ms" --sent-log "$dir/sent.log"
  write_ini "$dir"
  SELVADUR_LATENCY_LOG="$dir/buffered.log" ODBCSYSINI="$dir" ODBCINI="$dir/odbc.ini" \
    "$2" gr=1 "ini=$dir/Selvadur.ini" "tw=$window" </dev/null >"$dir/out.txt"
  wait "$server_pid"
  server_pid=""
  finished_ok "$dir"
  match_latencies "$dir/sent.log" "$dir/buffered.log" >"$dir/latency.ms"
  echo "$3 $1, $(wc -l <"$dir/sent.log") packets sent ${pause_ms} ms apart: $(summarize_latency "$dir/latency.ms")"
  rm -rf "$dir/data"
}

machine_line
for label_index in "${!labels[@]}"; do echo "${labels[$label_index]}: ${programs[$label_index]}"; done
: >"$work/runs"
for round in $(seq "$rounds"); do
  [ "$rounds" -gt 1 ] && echo "-- round $round, load $(cut -d' ' -f1-3 /proc/loadavg)"
  for backend in $backends; do
    for k in $(round_order "$round"); do
      # Not in a pipeline: the cluster started on first use must stay known.
      latency_run "${labels[$k]}" "${programs[$k]}" "$backend" "${labels[$k]}-$round" >"$work/run"
      cat "$work/run" >>"$work/runs"
      cat "$work/run"
    done
  done
done
if [ "$rounds" -gt 1 ]; then
  echo "== medians over $rounds rounds"
  for backend in $backends; do
    for label in "${labels[@]}"; do
      grep "^$backend $label," "$work/runs" |
        sed -E 's/.* p50 ([0-9.]+) ms, p90 ([0-9.]+) ms, p99 ([0-9.]+) ms, p99.9 ([0-9.]+) ms, max ([0-9.]+) ms/\1 \2 \3 \4 \5/' \
        >"$work/figures"
      line="$backend $label:"
      column=1
      for name in p50 p90 p99 p99.9 max; do
        line="$line $name $(awk -v c="$column" '{print $c}' "$work/figures" | median) ms,"
        column=$((column + 1))
      done
      echo "$line medians (p99 of each run: $(awk '{print $3}' "$work/figures" | paste -sd' '))"
    done
  done
fi
