#!/usr/bin/env bash
# End-to-end backfill: the test server serves one station-day (3 channels at
# 100 samples/s, 1 Hz sine, SeedLink) on loopback and build/selvadur archives
# it into waveform files and the catalogue: SQLite on its durable defaults,
# SQLite with WAL and synchronous NORMAL, then PostgreSQL with fsync on (a
# throw-away cluster, testing/pg-cluster.sh). Every run starts
# from an empty catalogue and data directory and is checked: three files of
# the whole day and three FILELIST rows of 86400 s each.
#
#   bench/e2e.sh [RUNS]        RUNS per catalogue (default 5)
#
# Environment: BUILD (default build-rel: a release build without
# sanitizers), BACKENDS (default "sqlite sqlite-wal postgres", see
# bench/common.sh), PG_FSYNC (default on), KEEP=1 keeps the work
# directory. Needs /usr/bin/time (Debian package "time").
#
# Prints, per catalogue, each run (wall s, user s, sys s, peak RSS KB) and
# the medians; first the test server alone, read by a client that discards
# what it gets, so that the server is known not to be the bottleneck.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${BUILD:-$root/build-rel}"
runs="${1:-5}"
backends="${BACKENDS:-sqlite sqlite-wal postgres}"
# shellcheck source=bench/common.sh
source "$here/common.sh"

readonly seconds=86400
readonly samples_per_stream=$((rate * seconds))
readonly stream_count=3
readonly seedlink_packet=520
readonly sample_bytes=4

require_tools "$build/selvadur" "$build/selvadur-testserver" /usr/bin/time
now() { date +%s.%N; }

# The server alone: FETCH starts the stream at once; the client reads until
# the server closes and throws everything away. Prints "bytes seconds".
discard_run() {
  local t0 t1 bytes
  t0="$(now)"
  bytes="$(exec 3<>"/dev/tcp/127.0.0.1/$port"; printf 'FETCH\r\n' >&3; cat <&3 | wc -c)"
  t1="$(now)"
  echo "$bytes $(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.3f", b - a}')"
}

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

median() { sort -g | awk '{a[NR]=$1} END{print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

machine_line
start_server "$work" "$seconds"
window="$(window_of "$seconds")"

echo "== test server alone (read and discard), $runs runs"
bytes=0
for i in $(seq "$runs"); do
  read -r bytes wall < <(discard_run)
  echo "discard run $i: ${wall} s, $bytes bytes"
done
# The stream ends with "END" after the last packet.
packets=$(((bytes - 3) / seedlink_packet))
echo "packets per station-day: $packets ($bytes bytes)"

for backend in $backends; do
  echo "== selvadur, $backend catalogue, $runs runs"
  : >"$work/$backend.times"
  for i in $(seq "$runs"); do
    dir="$work/$backend-$i"
    database="e2e_$i"
    mkdir -p "$dir"
    make_catalogue "$backend" "$dir" "$database"
    write_ini "$dir"
    ODBCSYSINI="$dir" ODBCINI="$dir/odbc.ini" /usr/bin/time -f '%e %U %S %M' -o "$dir/time.txt" \
      "$build/selvadur" gr=1 "ini=$dir/Selvadur.ini" "tw=$window" </dev/null >"$dir/out.txt"
    check_run "$backend" "$dir" "$database"
    read -r wall user sys rss <"$dir/time.txt"
    echo "$wall $user $sys $rss" >>"$work/$backend.times"
    echo "run $i: wall $wall s, user $user s, sys $sys s, peak RSS $rss KB"
    rm -rf "$dir/data"
  done
  wall="$(awk '{print $1}' "$work/$backend.times" | median)"
  cpu="$(awk '{print $2 + $3}' "$work/$backend.times" | median)"
  best="$(awk '{print $1}' "$work/$backend.times" | sort -g | head -1)"
  rss="$(awk '{print $4}' "$work/$backend.times" | sort -g | tail -1)"
  echo "$backend: median wall $wall s (best $best s), median CPU $cpu s, peak RSS $rss KB," \
    "$(awk -v p="$packets" -v w="$wall" 'BEGIN{printf "%.0f", p / w}') records/s at the median wall"
done
