#!/usr/bin/env bash
# A simulated week of live archiving: the test server's live data (3
# channels at 100 samples/s) run PACE times faster than real time, the
# logger runs live (LIVE=yes, day files) from the week's begin, and the link
# is lost about 50 times: the server closes, resets or falls silent at
# random moments (40 faults), and it is killed and started again on the same
# port (9 times). Then SIGTERM. Reported:
#   - the losses the logger named, and its exit status;
#   - files and rows per stream, and whether the rows hold every second of
#     the week once (no gap, no overlap);
#   - the logger's resident memory over the run (sampled every second) and
#     its peak;
#   - from each restart of the server to the first samples buffered after
#     it (a second run, of the logger built with the latency probe).
#
#   bench/live_week.sh [PACE]        (default 4000: a week in some 150 s)
#
# Environment: DAYS (default 7), BACKEND (sqlite, sqlite-wal or postgres;
# default sqlite), REL_BUILD (default build-rel), LATENCY_BUILD (default
# build-lat), KEEP=1 keeps the work directory. Needs perl (the monotonic
# clock of the restarts) and sqlite3 for an SQLite catalogue.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
pace="${1:-4000}"
days="${DAYS:-7}"
backend="${BACKEND:-sqlite}"
rel="${REL_BUILD:-$root/build-rel}"
lat="${LATENCY_BUILD:-$root/build-lat}"
build="$rel"
# shellcheck source=bench/common.sh
source "$here/common.sh"

require_tools "$rel/selvadur" "$lat/selvadur" "$rel/selvadur-testserver"
readonly lifetimes=10 faults_per_server=4 net_timeout=2
week_seconds=$((days * 86400))
# Seconds of wall time each server process serves.
lifetime_wall="$(awk -v s="$week_seconds" -v p="$pace" -v n="$lifetimes" 'BEGIN { printf "%.3f", s / p / n }')"
# Units between faults: some 430 samples a unit, faults spread over a
# server's lifetime.
fault_after=$((week_seconds / lifetimes * rate * 3 / 430 / (faults_per_server + 2)))

monotonic_ns() { perl -MTime::HiRes=clock_gettime,CLOCK_MONOTONIC -e 'printf "%d\n", clock_gettime(CLOCK_MONOTONIC) * 1e9'; }

# Starts server number N (0-based) of the run in DIR on `port` (0: any).
# Its data follow the clock from ORIGIN at the pace, without end; a span of
# one second keeps it from packing a fixed span it would not serve.
serve() {  # serve DIR N ORIGIN
  local dir="$1" n="$2" origin="$3" faults="$faults_per_server"
  # The first one makes one fault more: 41 faults and 9 restarts.
  [ "$n" = 0 ] && faults=$((faults + 1))
  SERVER_PORT="${port:-0}" start_server "$dir" 1 --live --pace "$pace" --live-origin "$origin" \
    --live-faults close,reset,stall --fault-after "$fault_after" --fault-count "$faults" --fault-seed "$((n + 1))"
}

# One simulated week into DIR with LOGGER; leaves DIR/out.txt, status,
# rss.txt (kB, one a second), hwm (kB), restarts.ns.
run_week() {  # run_week DIR LOGGER
  local dir="$1" logger="$2" origin logger_pid n
  mkdir -p "$dir"
  make_catalogue "$backend" "$dir" "week$(basename "$dir")"
  port=""
  origin="$(date +%s.%N)"
  serve "$dir" 0 "$origin"
  write_ini "$dir"
  printf 'LIVE=yes\nNETTIMEOUT=%d\nRECONNECT=4\n' "$net_timeout" >>"$dir/Selvadur.ini.extra"
  # The group's keys go into its section, before [DATABASE].
  sed -i "/^CHAN=/r $dir/Selvadur.ini.extra" "$dir/Selvadur.ini"
  SELVADUR_LATENCY_LOG="$dir/buffered.log" SELVADUR_LATENCY_MARKS=2000000 ODBCSYSINI="$dir" \
    ODBCINI="$dir/odbc.ini" "$logger" gr=1 "ini=$dir/Selvadur.ini" "tw=$(window_of "$week_seconds")" \
    </dev/null >"$dir/out.txt" &
  logger_pid=$!
  : >"$dir/rss.txt"
  : >"$dir/restarts.ns"
  (while kill -0 "$logger_pid" 2>/dev/null; do
     awk '/^VmRSS/{print $2}' "/proc/$logger_pid/status" 2>/dev/null >>"$dir/rss.txt" || true
     sleep 1
   done) &
  local sampler=$!
  for n in $(seq 1 $((lifetimes - 1))); do
    sleep "$lifetime_wall"
    kill -9 "$server_pid"
    wait "$server_pid" 2>/dev/null || true
    sleep 0.3
    monotonic_ns >>"$dir/restarts.ns"
    serve "$dir" "$n" "$origin"
  done
  # The last server serves up to the week's end, and the logger catches up.
  sleep "$lifetime_wall"
  sleep 3
  awk '/^VmHWM/{print $2}' "/proc/$logger_pid/status" >"$dir/hwm"
  kill -TERM "$logger_pid"
  local status=0
  wait "$logger_pid" || status=$?
  echo "$status" >"$dir/status"
  kill "$server_pid" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
}

query() {  # query DIR SQL: rows as "a|b|..." lines
  if is_sqlite "$backend"; then
    sqlite3 "$1/kovra.db" "$2"
  else
    ODBCSYSINI="$1" ODBCINI="$1/odbc.ini" isql -b -d'|' -x0x7c kovra <<<"$2" | sed '/^SQLRowCount/d'
  fi
}

report_archive() {  # report_archive DIR
  local dir="$1"
  echo "exit status $(cat "$dir/status"); losses named: $(grep -c ' lost: ' "$dir/out.txt")" \
    "($(grep -c 'closed the connection' "$dir/out.txt") closed, $(grep -c 'connection reset' "$dir/out.txt") reset," \
    "$(grep -c 'no data for' "$dir/out.txt") silent); new openings: $(grep -c '^Connected to server' "$dir/out.txt")"
  for ch in ${channels//,/ }; do
    echo "$ch: $(find "$dir/data/$station" -name "*$ch*" | wc -l) files," \
      "$(query "$dir" "select count(*) from FILELIST where CH='$ch'") rows"
  done
  echo "data time covered: $(query "$dir" "select (max(TBEGIN + TQTY) - min(TBEGIN)) / 86400.0 from FILELIST") days"
  # Per stream, consecutive rows must meet within half a sample.
  query "$dir" "select CH, TBEGIN, TQTY, SPS from FILELIST order by CH, TBEGIN" |
    awk -F'|' -v half="$(awk -v r="$rate" 'BEGIN { print 0.5 / r }')" '
      $1 != ch { if (ch != "") printf "%s: %.2f s from first to last sample end, %.2f s in rows\n", ch, end - first, held;
                 ch = $1; first = $2; end = $2; held = 0 }
      { if ($2 - end > half) printf "%s: gap of %.3f s at %s\n", $1, $2 - end, $2;
        if (end - $2 > half) printf "%s: overlap of %.3f s at %s\n", $1, end - $2, $2;
        end = $2 + $3; held += $3 }
      END { printf "%s: %.2f s from first to last sample end, %.2f s in rows\n", ch, end - first, held }'
}

machine_line
echo "week of ${days} days at pace ${pace}, backend ${backend}, server faults every ~${fault_after} units"

echo "== release build: archive and memory"
run_week "$work/rel" "$rel/selvadur"
report_archive "$work/rel"
sort -n "$work/rel/rss.txt" | awk '{v[NR]=$1} END { printf "RSS over %d samples: min %.1f MB, median %.1f MB, max %.1f MB\n", NR, v[1]/1024, v[int((NR+1)/2)]/1024, v[NR]/1024 }'
# Flat: the median of the last tenth against that of the second tenth.
awk '{v[NR]=$1} END { a=int(NR/10); b=int(NR*9/10); n=0; s=0; for (i=a+1;i<=2*a;i++) {s+=v[i];n++}; m=0; t=0; for (i=b+1;i<=NR;i++) {t+=v[i];m++}
  printf "RSS mean of the 2nd tenth %.1f MB, of the last tenth %.1f MB\n", s/n/1024, t/m/1024 }' "$work/rel/rss.txt"
echo "peak RSS (VmHWM) $(awk '{printf "%.1f MB", $1/1024}' "$work/rel/hwm")"

echo "== latency-probe build: from a server's restart to the first samples buffered"
run_week "$work/lat" "$lat/selvadur"
echo "exit status $(cat "$work/lat/status"); losses named: $(grep -c ' lost: ' "$work/lat/out.txt")"
# The marks are in order of time; the first after each restart.
awk 'NR == FNR { restart[++n] = $1; next } { mark[++m] = $2 }
  END { j = 1; for (i = 1; i <= n; ++i) { while (j <= m && mark[j] < restart[i]) ++j;
          if (j <= m) printf "%.1f\n", (mark[j] - restart[i]) / 1e6 } }' \
  "$work/lat/restarts.ns" "$work/lat/buffered.log" | sort -g |
  awk '{v[NR]=$1} END { if (NR == 0) { print "no restart matched"; exit }
    printf "%d restarts: min %.1f ms, median %.1f ms, max %.1f ms\n", NR, v[1], v[int((NR+1)/2)], v[NR] }'
