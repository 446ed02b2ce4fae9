#!/usr/bin/env bash
# A fleet of loggers on one machine: N test servers each serve one station
# (3 channels at 100 samples/s, the default sine, SeedLink) at a multiple of
# real time (--pace), N loggers archive them into one PostgreSQL catalogue
# (fsync and synchronous_commit on) and their own data directories.
#
#   bench/fleet.sh N [SECONDS_OF_DATA]     (default 600 s of data per station)
#
# Environment: PACE (default 10: the data's clock runs 10 times faster than
# real time, so 600 s of data take a minute; the loggers still find the link
# idle after every packet, as in real-time operation), LATENCY_BUILD
# (default build-lat: a release build with -DSELVADUR_LATENCY_PROBE=ON, whose
# loggers note when each packet's samples are buffered), KEEP=1 keeps the
# work directory, BEFORE_LATENCY_BUILD (a second latency build, or a
# directory holding its selvadur: each round then runs the fleet with both,
# labelled "before" and "after", in alternating order), ROUNDS (default 1).
# Needs /usr/bin/time (Debian package "time").
#
# Prints the loggers' total CPU (user + sys) and that CPU per second of data,
# as a share of one core: the cost of the fleet in real-time operation; the
# peak RSS per logger; PostgreSQL's CPU (every server process, the ended
# backends included); the latency from the last byte of a packet sent to
# its samples buffered, over all packets. Ends with the check of every
# station: its files hold exactly the served samples (against the test
# server's own sample listing) and its catalogue rows cover them.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${LATENCY_BUILD:-$root/build-lat}"
count="${1:?usage: bench/fleet.sh N [SECONDS_OF_DATA]}"
data_seconds="${2:-600}"
pace="${PACE:-10}"
rounds="${ROUNDS:-1}"
# shellcheck source=bench/common.sh
source "$here/common.sh"

readonly stream_count=3
readonly channel_list=(BHZ BHN BHE)
choose_loggers "$build" "${BEFORE_LATENCY_BUILD:-}"
require_tools "${programs[@]}" "$build/selvadur-testserver" /usr/bin/time
window="$(window_of "$data_seconds")"
ticks_per_second="$(getconf CLK_TCK)"

station_of() { printf 'F%03d' "$1"; }  # station_of INDEX

# CPU ticks of the cluster so far: the postmaster with its ended children,
# and every live server process.
postgres_ticks() {
  local postmaster
  postmaster="$(head -1 "$work/pg/data/postmaster.pid")"
  {
    sed 's/^.*) //' "/proc/$postmaster/stat" | awk '{print $12 + $13 + $14 + $15}'
    for pid in $(pgrep -P "$postmaster"); do
      sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null | awk '{print $12 + $13}'
    done
  } | awk '{s += $1} END {print s}'
}

# The served samples of one station as the files must hold them: 32-bit
# little-endian floats, one file per channel, REF_DIR/CHANNEL.f32.
write_reference() {  # write_reference REF_DIR STATION
  "$build/selvadur-testserver" --station "$2" --network XX --channels "$channels" --locations 00 \
    --rate "$rate" --start "$start" --seconds "$data_seconds" --write-samples "$1" --write-mseed /dev/null >/dev/null
  for channel in "${channel_list[@]}"; do
    # One segment: a header line "<start> <count>", then one sample a line.
    tail -n +2 "$1/$2.00.$channel.txt" | perl -ne 'print pack("f<", $_)' >"$1/$channel.f32"
  done
}

check_station() {  # check_station INDEX: files and rows of one station
  local name dir rows file
  name="$(station_of "$1")"
  dir="$run_dir/s$1"
  finished_ok "$dir"
  for channel in "${channel_list[@]}"; do
    file="$(ls "$dir/data/$name/"*"-${channel}_00.$name")"
    cmp -s "$file" "$work/ref/$channel.f32" || { echo "$name $channel: file differs from the served samples" >&2; return 1; }
  done
  rows="$(PGPASSWORD=kov psql -X -q -t -A -h 127.0.0.1 -p "$pg_port" -U kovra -d "$database" \
    -c "select count(*), cast(round(sum(tqty)) as integer) from filelist where sta = '$name'")"
  [ "$rows" = "$stream_count|$((data_seconds * stream_count))" ] || { echo "$name catalogue: $rows" >&2; return 1; }
}

# One fleet with logger PROGRAM, in its own database and directory.
fleet_run() {  # fleet_run LABEL PROGRAM NAME
  local label="$1" program="$2" i dir ticks_before ticks_after started finished pid failed
  run_dir="$work/$3"
  database="fleet_${3//-/_}"
  mkdir -p "$run_dir"
  bash "$root/testing/pg-cluster.sh" createdb "$work/pg" "$pg_port" "$database"
  bash "$root/testing/catalogue-setup.sh" "$run_dir/odbc" postgres "$pg_port" "$database" >/dev/null
  for i in $(seq "$count"); do
    dir="$run_dir/s$i"
    mkdir -p "$dir"
    start_server "$dir" "$data_seconds" --station "$(station_of "$i")" --once --pace "$pace" --sent-log "$dir/sent.log"
    write_ini "$dir" "$(station_of "$i")"
  done

  ticks_before="$(postgres_ticks)"
  started="$(date +%s.%N)"
  local logger_pids=()
  for i in $(seq "$count"); do
    dir="$run_dir/s$i"
    SELVADUR_LATENCY_LOG="$dir/buffered.log" ODBCSYSINI="$run_dir/odbc" ODBCINI="$run_dir/odbc/odbc.ini" \
      /usr/bin/time -f '%e %U %S %M' -o "$dir/time.txt" \
      "$program" gr=1 "ini=$dir/Selvadur.ini" "tw=$window" </dev/null >"$dir/out.txt" &
    logger_pids+=($!)
  done
  for pid in "${logger_pids[@]}"; do wait "$pid"; done
  for pid in "${server_pids[@]}"; do wait "$pid" || true; done
  server_pids=()
  finished="$(date +%s.%N)"
  ticks_after="$(postgres_ticks)"

  for i in $(seq "$count"); do cat "$run_dir/s$i/time.txt"; done >"$run_dir/times"
  for i in $(seq "$count"); do match_latencies "$run_dir/s$i/sent.log" "$run_dir/s$i/buffered.log"; done >"$run_dir/latency.ms"
  echo "-- $label ($program), load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
  awk -v data="$data_seconds" -v n="$count" -v started="$started" -v finished="$finished" '
    { cpu += $2 + $3; if ($4 > max_rss) max_rss = $4; rss += $4 }
    END {
      printf "wall %.1f s; loggers: CPU %.2f s in all, %.3f%% of one core per second of data (real time), %.4f s per logger\n",
        finished - started, cpu, 100 * cpu / data, cpu / n
      printf "peak RSS per logger: mean %.1f MB, max %.1f MB\n", rss / n / 1024, max_rss / 1024
    }' "$run_dir/times"
  awk -v t="$((ticks_after - ticks_before))" -v hz="$ticks_per_second" -v data="$data_seconds" \
    'BEGIN { printf "PostgreSQL: CPU %.2f s, %.3f%% of one core per second of data\n", t / hz, 100 * t / hz / data }'
  echo "latency, last byte sent to samples buffered: $(summarize_latency "$run_dir/latency.ms")"
  awk -v label="$label" -v pg="$((ticks_after - ticks_before))" -v hz="$ticks_per_second" \
    '{ cpu += $2 + $3; rss += $4; if ($4 > max_rss) max_rss = $4 }
     END { printf "%s %.3f %.0f %.0f %.3f\n", label, cpu, rss / NR, max_rss, pg / hz }' "$run_dir/times" >>"$work/fleets"

  failed=0
  for i in $(seq "$count"); do check_station "$i" || failed=$((failed + 1)); done
  if [ "$failed" -ne 0 ]; then
    echo "check: $failed of $count stations wrong" >&2
    exit 1
  fi
  echo "check: all $count stations exact ($stream_count files of the served samples and $stream_count rows of $data_seconds s each)"
  for i in $(seq "$count"); do rm -rf "$run_dir/s$i/data"; done
}

machine_line
echo "fleet of $count loggers, $data_seconds s of data each at $pace x real time, PostgreSQL fsync on"
for label_index in "${!labels[@]}"; do echo "${labels[$label_index]}: ${programs[$label_index]}"; done
pg_port="$(free_port)"
PG_FSYNC=on PG_SERVER_OPTIONS="-c max_connections=$((count + 20))" \
  bash "$root/testing/pg-cluster.sh" start "$work/pg" "$pg_port" >/dev/null
mkdir -p "$work/ref"
write_reference "$work/ref" "$(station_of 1)"
: >"$work/fleets"
for round in $(seq "$rounds"); do
  echo "== round $round, load $(cut -d' ' -f1-3 /proc/loadavg)"
  for k in $(round_order "$round"); do fleet_run "${labels[$k]}" "${programs[$k]}" "${labels[$k]}-$round"; done
done
echo "== medians over $rounds rounds (loggers' CPU in all, mean and max peak RSS per logger, PostgreSQL CPU)"
for label in "${labels[@]}"; do
  grep "^$label " "$work/fleets" >"$work/fleet.$label"
  echo "$label: loggers' CPU $(awk '{print $2}' "$work/fleet.$label" | median) s," \
    "peak RSS mean $(awk '{print $3}' "$work/fleet.$label" | median | awk '{printf "%.1f", $1 / 1024}') MB," \
    "max $(awk '{print $4}' "$work/fleet.$label" | median | awk '{printf "%.1f", $1 / 1024}') MB," \
    "PostgreSQL CPU $(awk '{print $5}' "$work/fleet.$label" | median) s"
done
