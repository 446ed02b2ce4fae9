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
# -DSELVADUR_LATENCY_PROBE=ON), BACKENDS (default "sqlite sqlite-wal
# postgres", see bench/common.sh), PG_FSYNC (default on),
# SECONDS_OF_DATA (default 3600), KEEP=1 keeps the work directory.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${LATENCY_BUILD:-$root/build-lat}"
pause_ms="${1:-5}"
backends="${BACKENDS:-sqlite sqlite-wal postgres}"
data_seconds="${SECONDS_OF_DATA:-3600}"
# shellcheck source=bench/common.sh
source "$here/common.sh"

require_tools "$build/selvadur" "$build/selvadur-testserver"
window="$(window_of "$data_seconds")"

machine_line
for backend in $backends; do
  dir="$work/$backend"
  mkdir -p "$dir"
  make_catalogue "$backend" "$dir" latency
  start_server "$dir" "$data_seconds" --once --slow "$pause_ms" --sent-log "$dir/sent.log"
  write_ini "$dir"
  SELVADUR_LATENCY_LOG="$dir/buffered.log" ODBCSYSINI="$dir" ODBCINI="$dir/odbc.ini" \
    "$build/selvadur" gr=1 "ini=$dir/Selvadur.ini" "tw=$window" </dev/null >"$dir/out.txt"
  wait "$server_pid"
  server_pid=""
  finished_ok "$dir"
  match_latencies "$dir/sent.log" "$dir/buffered.log" >"$dir/latency.ms"
  echo "$backend, $(wc -l <"$dir/sent.log") packets sent ${pause_ms} ms apart: $(summarize_latency "$dir/latency.ms")"
done
