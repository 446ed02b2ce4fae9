#!/usr/bin/env bash
# Instruction counts of one end-to-end run under callgrind: the figures that
# a busy machine does not move. The test server serves SECONDS_OF_DATA of
# the station (3 channels at 100 samples/s) and the logger archives them
# into an empty catalogue, as in bench/e2e.sh, under valgrind's callgrind.
#
#   bench/callgrind.sh [BACKEND]     sqlite (default), sqlite-wal or postgres
#                                    (see bench/common.sh)
#
# Environment: BUILD (default build-rel), SECONDS_OF_DATA (default 21600, a
# quarter of a day), TOP (default 30 functions), KEEP=1 keeps the work
# directory with callgrind.out. Needs valgrind.
#
# Prints the total instructions of the logger, the instructions per packet,
# and the functions with the most instructions, callees included.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${BUILD:-$root/build-rel}"
backend="${1:-sqlite}"
data_seconds="${SECONDS_OF_DATA:-21600}"
# shellcheck source=bench/common.sh
source "$here/common.sh"

require_tools "$build/selvadur" "$build/selvadur-testserver" /usr/bin/valgrind
machine_line
dir="$work/run"
mkdir -p "$dir"
make_catalogue "$backend" "$dir" callgrind
start_server "$dir" "$data_seconds" --once --sent-log "$dir/sent.log"
write_ini "$dir"
ODBCSYSINI="$dir" ODBCINI="$dir/odbc.ini" valgrind --tool=callgrind --callgrind-out-file="$dir/callgrind.out" \
  "$build/selvadur" gr=1 "ini=$dir/Selvadur.ini" "tw=$(window_of "$data_seconds")" </dev/null >"$dir/out.txt" 2>"$dir/valgrind.txt"
wait "$server_pid"
server_pid=""
finished_ok "$dir"
packets="$(wc -l <"$dir/sent.log")"
total="$(callgrind_annotate "$dir/callgrind.out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1; exit}')"
echo "$backend, $data_seconds s of data, $packets packets: $total instructions, $((total / packets)) per packet"
callgrind_annotate --inclusive=yes "$dir/callgrind.out" 2>/dev/null |
  awk '/^-+$/ {rule++; next} rule >= 3 && NF >= 2' | head -"${TOP:-30}"
