#!/usr/bin/env bash
# What bounding a sample's time in memory (FLUSH) costs a live station: the
# logger receives, at real time (pace 1), 3 channels at 100 samples/s from
# one test server and 1 channel at 1 sample/s from another (two groups,
# two logger processes: one group has one server, and the test server one
# rate), for SECONDS of wall time. Two loggers are measured side by side,
# each with servers of its own, on the same PostgreSQL cluster (durable:
# fsync and synchronous_commit on), each in a database of its own:
#   - CPU seconds of both processes (user + system, from /proc, read just
#     before the stop, so the end's flush is not counted) and per minute;
#   - the catalogue commits per minute (pg_stat_database.xact_commit of the
#     logger's database over the run, its start's queries included).
#
#   bench/flush_live.sh [SECONDS]     (default 180)
#
# Environment: AFTER (default build-rel/selvadur), BEFORE (a logger built
# from an earlier commit, default build-before-src/build-rel/selvadur),
# AFTER_FLUSH (default 10: the FLUSH key of the after logger; empty: none).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
seconds="${1:-180}"
after="${AFTER:-$root/build-rel/selvadur}"
before="${BEFORE:-$root/build-before-src/build-rel/selvadur}"
after_flush="${AFTER_FLUSH-10}"
build="$root/build-rel"
# shellcheck source=bench/common.sh
source "$here/common.sh"
require_tools "$after" "$before" "$build/selvadur-testserver"

now="$(date +%s)"
# The data's clock is the wall clock from a minute ago on: the first
# minute comes at once, then real time.
origin=$((now - 60))

# One logger NAME (before/after) with LOGGER: its two servers, its
# database, its two processes; leaves $work/NAME/pids.
start_logger() {  # start_logger NAME LOGGER FLUSH
  local name="$1" logger="$2" flush="$3" dir="$work/$1" group
  mkdir -p "$dir"
  make_catalogue postgres "$dir" "flush$name"
  : >"$dir/pids"
  for group in fast slow; do
    mkdir -p "$dir/$group"
    if [ "$group" = fast ]; then
      channels=BHZ,BHN,BHE rate=100
    else
      channels=LHZ rate=1
    fi
    "$build/selvadur-testserver" --port 0 --station ABC --network XX --channels "$channels" --locations 00 \
      --rate "$rate" --start "$origin" --live --pace 1 --live-origin "$origin" --chunk-samples "$((rate > 1 ? 100 : 1))" \
      >"$dir/$group/server.out" 2>"$dir/$group/server.err" &
    server_pids+=("$!")
    for _ in $(seq 100); do grep -q '^PORT ' "$dir/$group/server.out" 2>/dev/null && break; sleep 0.1; done
    port="$(awk '/^PORT /{print $2}' "$dir/$group/server.out")"
    [ -n "$port" ] || { echo "test server did not start" >&2; exit 1; }
    cat >"$dir/$group/Selvadur.ini" <<INI
[GROUP1]
STATION=ABC
SERVER=127.0.0.1
SRV_TYPE=seed
PORT=$port
LCODE=00
CHAN=$channels
LIVE=yes
INI
    [ -n "$flush" ] && echo "FLUSH=$flush" >>"$dir/$group/Selvadur.ini"
    printf '[DATABASE]\nODBC=kovra\n[DATA]\nDIR=%s/data\n' "$dir" >>"$dir/$group/Selvadur.ini"
    ODBCSYSINI="$dir" ODBCINI="$dir/odbc.ini" "$logger" gr=1 "ini=$dir/$group/Selvadur.ini" \
      "tw=$(date -u -d "@$origin" +%Y,%m,%d,%H,%M,%S):" </dev/null >"$dir/$group/out.txt" 2>&1 &
    echo "$!" >>"$dir/pids"
  done
}

commits() {  # commits NAME: the commits of its database so far, as the catalogue's role sees them
  PGPASSWORD=kov psql -X -h 127.0.0.1 -p "$pg_port" -U kovra -d "flush$1" -Atc \
    "select pg_stat_force_next_flush(); select xact_commit from pg_stat_database where datname = current_database()" |
    tail -1
}

cpu_ticks() {  # cpu_ticks NAME: user + system ticks of its processes
  local pid total=0
  for pid in $(cat "$work/$1/pids"); do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}

machine_line
start_logger before "$before" ""
start_logger after "$after" "$after_flush"
sleep 5
declare -A first_commits first_ticks cpu
for name in before after; do
  first_commits[$name]="$(commits "$name")"
  first_ticks[$name]="$(cpu_ticks "$name")"
done
sleep "$seconds"
hz="$(getconf CLK_TCK)"
for name in before after; do
  cpu[$name]="$(awk -v a="${first_ticks[$name]}" -v b="$(cpu_ticks "$name")" -v hz="$hz" -v s="$seconds" \
    'BEGIN { printf "%.2f s (%.3f s/min)", (b - a) / hz, (b - a) / hz * 60 / s }')"
done
for name in before after; do
  for pid in $(cat "$work/$name/pids"); do kill -TERM "$pid"; done
  for pid in $(cat "$work/$name/pids"); do wait "$pid" || true; done
done
sleep 2
echo "run: ${seconds} s at real time, counted from 5 s after the start (the first minute's backlog is in), 3 x 100 sps + 1 x 1 sps"
for name in before after; do
  echo "$name: CPU ${cpu[$name]}; commits/min $(awk -v a="${first_commits[$name]}" -v b="$(commits "$name")" \
    -v s="$seconds" 'BEGIN { printf "%.1f", (b - a) * 60 / s }')"
  grep -h '^Stream ' "$work/$name"/*/out.txt || true
done
