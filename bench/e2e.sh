#!/usr/bin/env bash
# End-to-end backfill: the test server serves one station-day (3 channels at
# 100 samples/s, 1 Hz sine, SeedLink) on loopback and the logger archives
# it into waveform files and the catalogue: SQLite on its durable defaults,
# SQLite with WAL and synchronous NORMAL, then PostgreSQL with fsync on (a
# throw-away cluster, testing/pg-cluster.sh). Every run starts from an empty
# catalogue and data directory and is checked: three files of the whole day
# and three FILELIST rows of 86400 s each.
#
#   bench/e2e.sh [ROUNDS]        ROUNDS per catalogue (default 5)
#
# Each round runs, one after the other on the same load: the read-and-discard
# client (bench/discard_client.cpp: the logger's own SeedLink dialogue for
# the station-day, HELLO, STATION, SELECT per channel, TIME with the window,
# END, then every byte thrown away), the logger of BUILD and, when
# BEFORE_BUILD is set, the logger of BEFORE_BUILD (the two loggers in
# alternating order from round to round). All against the same server.
#
# Environment: BUILD (default build-rel: a release build without
# sanitizers), BEFORE_BUILD (a second build directory, or a directory
# holding selvadur, to compare in the same run; labelled "before", BUILD
# then "after"), DISCARD (default build-rel/bench/selvadur-discard of this
# tree, built with -DSELVADUR_BUILD_BENCH=ON), BACKENDS (default "sqlite
# sqlite-wal postgres", see bench/common.sh), PG_FSYNC (default on), KEEP=1
# keeps the work directory. Needs /usr/bin/time (Debian package "time").
#
# Prints each run (wall s, user s, sys s, peak RSS KB) and, per catalogue
# and program, the medians over the rounds and the ratio of the logger's
# median wall to the discard client's median wall in the same rounds.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${BUILD:-$root/build-rel}"
rounds="${1:-5}"
backends="${BACKENDS:-sqlite sqlite-wal postgres}"
discard="${DISCARD:-$root/build-rel/bench/selvadur-discard}"
# shellcheck source=bench/common.sh
source "$here/common.sh"

readonly seconds=86400
readonly samples_per_stream=$((rate * seconds))
readonly stream_count=3
readonly sample_bytes=4

choose_loggers "$build" "${BEFORE_BUILD:-}"
require_tools "${programs[@]}" "$build/selvadur-testserver" "$discard" /usr/bin/time

# Rows and their total length, "3|259200" when the day is all there.
catalogue_summary() {  # catalogue_summary BACKEND DIR DATABASE
  local query="select count(*), cast(round(sum(tqty)) as integer) from filelist"
  if is_sqlite "$1"; then
    sqlite3 "$2/kovra.db" "$query"
  else
    PGPASSWORD=kov psql -X -q -t -A -h 127.0.0.1 -p "$pg_port" -U kovra -d "$3" -c "$query"
  fi
}

check_run() {  # check_run BACKEND DIR DATABASE
  local size expected_size rows
  finished_ok "$2"
  size="$(cat "$2/data/$station"/* | wc -c)"
  expected_size=$((stream_count * samples_per_stream * sample_bytes))
  [ "$size" -eq "$expected_size" ] || { echo "files hold $size bytes, expected $expected_size" >&2; return 1; }
  rows="$(catalogue_summary "$1" "$2" "$3")"
  [ "$rows" = "$stream_count|$((seconds * stream_count))" ] || { echo "catalogue: $rows" >&2; return 1; }
}

# One run of the discard client, its times appended to FILE.
discard_round() {  # discard_round FILE
  local out="$work/discard.out" packets bytes commands
  mapfile -t commands < <(seedlink_commands)
  /usr/bin/time -f '%e %U %S %M' -o "$work/discard.time" "$discard" "$port" "${commands[@]}" >"$out"
  read -r packets bytes <"$out"
  [ "$packets" -gt 0 ] || { echo "discard client got no packets" >&2; return 1; }
  cat "$work/discard.time" >>"$1"
  read -r wall user sys rss <"$work/discard.time"
  echo "discard: wall $wall s, user $user s, sys $sys s, peak RSS $rss KB; $packets packets, $bytes bytes"
}

# One run of a logger PROGRAM into BACKEND, its times appended to FILE.
logger_round() {  # logger_round LABEL PROGRAM BACKEND NAME FILE
  local dir="$work/$3-$4" database="e2e_$4"
  mkdir -p "$dir"
  make_catalogue "$3" "$dir" "$database"
  write_ini "$dir"
  ODBCSYSINI="$dir" ODBCINI="$dir/odbc.ini" /usr/bin/time -f '%e %U %S %M' -o "$dir/time.txt" \
    "$2" gr=1 "ini=$dir/Selvadur.ini" "tw=$window" </dev/null >"$dir/out.txt"
  check_run "$3" "$dir" "$database"
  cat "$dir/time.txt" >>"$5"
  read -r wall user sys rss <"$dir/time.txt"
  echo "$1: wall $wall s, user $user s, sys $sys s, peak RSS $rss KB"
  rm -rf "$dir/data"
}

# Median wall, user+sys, user, sys and the highest peak RSS of a times FILE.
summary_of() {  # summary_of FILE -> "wall cpu user sys rss"
  echo "$(awk '{print $1}' "$1" | median) $(awk '{print $2 + $3}' "$1" | median)" \
    "$(awk '{print $2}' "$1" | median) $(awk '{print $3}' "$1" | median) $(awk '{print $4}' "$1" | sort -g | tail -1)"
}

machine_line
for label_index in "${!labels[@]}"; do echo "${labels[$label_index]}: ${programs[$label_index]}"; done
echo "discard client: $discard"
start_server "$work" "$seconds"
window="$(window_of "$seconds")"
echo "dialogue of the discard client: HELLO; $(seedlink_commands | paste -sd";" | sed "s/;/; /g"); END"

# The first session of a fresh server is slower (its caches); not counted.
discard_round /dev/null >/dev/null

for backend in $backends; do
  echo "== $backend catalogue, $rounds rounds (discard, then the loggers)"
  : >"$work/$backend.discard.times"
  for label in "${labels[@]}"; do : >"$work/$backend.$label.times"; done
  for round in $(seq "$rounds"); do
    echo "-- round $round, load $(cut -d' ' -f1-3 /proc/loadavg)"
    discard_round "$work/$backend.discard.times"
    for k in $(round_order "$round"); do
      logger_round "${labels[$k]}" "${programs[$k]}" "$backend" "${labels[$k]}-$round" "$work/$backend.${labels[$k]}.times"
    done
  done
  read -r discard_wall discard_cpu _ _ discard_rss < <(summary_of "$work/$backend.discard.times")
  echo "$backend discard: median wall $discard_wall s, median CPU $discard_cpu s, peak RSS $discard_rss KB"
  for label in "${labels[@]}"; do
    read -r wall cpu user sys rss < <(summary_of "$work/$backend.$label.times")
    echo "$backend $label: median wall $wall s, median CPU $cpu s (user $user, sys $sys), peak RSS $rss KB," \
      "$(awk -v w="$wall" -v d="$discard_wall" 'BEGIN{printf "%.2f", w / d}') x discard"
  done
done
