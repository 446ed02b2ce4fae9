# Shared by bench/e2e.sh and bench/latency.sh (sourced, not run): the work
# directory, the test server, the catalogues and the logger's INI file.
# Needs `root` (the source tree) set by the caller.

readonly station=ABC channels=BHZ,BHN,BHE rate=100 start=1700000000
readonly server_wait_s=120

work="$(mktemp -d /tmp/selvadur-bench-XXXXXX)"
# The PostgreSQL server runs as its own user and must reach its directory.
chmod 755 "$work"
server_pid=""
server_pids=()  # every test server started, the last one in server_pid
pg_port=""
cleanup() {
  local pid
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "$pg_port" ] && bash "$root/testing/pg-cluster.sh" stop "$work/pg" "$pg_port" >/dev/null 2>&1 || true
  [ "${KEEP:-0}" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT

require_tools() {  # require_tools PATH...
  local tool
  for tool in "$@"; do
    [ -x "$tool" ] || { echo "missing $tool (build: bench/run.sh; /usr/bin/time: apt-get install time)" >&2; exit 1; }
  done
}

machine_line() {
  echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
}

# A loopback port nobody listens on.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

# The logger's window for SECONDS of data from the start (UTC).
window_of() {  # window_of SECONDS
  echo "$(date -u -d "@$start" +%Y,%m,%d,%H,%M,%S):$(date -u -d "@$(($start + $1))" +%Y,%m,%d,%H,%M,%S)"
}

# Starts the test server on a free port (or on SERVER_PORT when set) with
# the station's SECONDS of data and EXTRA options, writing into DIR; sets
# server_pid and port.
start_server() {  # start_server DIR SECONDS EXTRA...
  local dir="$1" span="$2"
  shift 2
  "$build/selvadur-testserver" --port "${SERVER_PORT:-0}" --station "$station" --network XX --channels "$channels" \
    --locations 00 --rate "$rate" --start "$start" --seconds "$span" "$@" >"$dir/server.out" 2>"$dir/server.err" &
  server_pid=$!
  server_pids+=("$server_pid")
  for _ in $(seq $((server_wait_s * 10))); do
    grep -q '^PORT ' "$dir/server.out" 2>/dev/null && break
    sleep 0.1
  done
  port="$(awk '/^PORT /{print $2}' "$dir/server.out")"
  [ -n "$port" ] || { echo "test server did not start" >&2; cat "$dir/server.err" >&2; exit 1; }
}

# The catalogues, on durable settings unless named otherwise:
#   sqlite      SQLite's own defaults (rollback journal, synchronous FULL),
#               what a data source written by hand gets;
#   sqlite-wal  WAL with synchronous NORMAL (testing/catalogue-setup.sh's own);
#   postgres    PostgreSQL with fsync and synchronous_commit on (PG_FSYNC=off
#               turns fsync off, as the tests run it).
is_sqlite() { [ "$1" = sqlite ] || [ "$1" = sqlite-wal ]; }

# An empty catalogue in DIR (sqlite, sqlite-wal) or database NAME in the
# throw-away cluster, started on first use (postgres), and the ODBC
# configuration in DIR that reaches it.
make_catalogue() {  # make_catalogue BACKEND DIR NAME
  case "$1" in
    sqlite) SQLITE_SETTINGS=defaults bash "$root/testing/catalogue-setup.sh" "$2" sqlite >/dev/null; return ;;
    sqlite-wal) SQLITE_SETTINGS=wal bash "$root/testing/catalogue-setup.sh" "$2" sqlite >/dev/null; return ;;
  esac
  if [ -z "$pg_port" ]; then
    pg_port="$(free_port)"
    PG_FSYNC="${PG_FSYNC:-on}" bash "$root/testing/pg-cluster.sh" start "$work/pg" "$pg_port" >/dev/null
  fi
  bash "$root/testing/pg-cluster.sh" createdb "$work/pg" "$pg_port" "$3"
  bash "$root/testing/catalogue-setup.sh" "$2" postgres "$pg_port" "$3" >/dev/null
}

# The logger's INI file DIR/Selvadur.ini: STATION (default the station
# above) on the server at `port`, data into DIR/data.
write_ini() {  # write_ini DIR [STATION]
  cat >"$1/Selvadur.ini" <<INI
[GROUP1]
STATION=${2:-$station}
SERVER=127.0.0.1
SRV_TYPE=seed
PORT=$port
LCODE=00
CHAN=$channels
[DATABASE]
ODBC=kovra
[DATA]
DIR=$1/data
INI
}

finished_ok() {  # finished_ok DIR: the logger's output in DIR/out.txt ends the run normally
  grep -q '^finished\.\.\.$' "$1/out.txt" || { echo "logger did not finish:" >&2; cat "$1/out.txt" >&2; return 1; }
}

# Percentiles of the latencies (milliseconds, one a line) in FILE.
summarize_latency() {  # summarize_latency FILE
  sort -g "$1" | awk '{v[NR]=$1} END{
    if (NR == 0) { print "no matched packets"; exit 1 }
    split("50 90 99 99.9", q, " ")
    line = sprintf("%d packets:", NR)
    for (i = 1; i <= 4; ++i) { k = int(q[i] / 100 * NR + 0.999999); if (k < 1) k = 1; line = line sprintf(" p%s %.3f ms,", q[i], v[k]) }
    printf "%s max %.3f ms\n", line, v[NR] }'
}

# Latencies in milliseconds, one a line, of the packets noted in SENT_LOG
# (test server --sent-log) and BUFFERED_LOG (the logger's
# SELVADUR_LATENCY_LOG), matched by their SeedLink header.
match_latencies() {  # match_latencies SENT_LOG BUFFERED_LOG
  join <(sort "$1") <(sort "$2") | awk '{printf "%.6f\n", ($3 - $2) / 1e6}'
}

# The loggers a run compares, into `labels` and `programs`: with BEFORE_DIR
# (a build directory, or one where its program was kept) its logger as
# "before" and AFTER_DIR's as "after"; without, AFTER_DIR's alone.
choose_loggers() {  # choose_loggers AFTER_DIR [BEFORE_DIR]
  if [ -n "${2:-}" ]; then
    labels=(before after)
    programs=("$2/selvadur" "$1/selvadur")
  else
    labels=(selvadur)
    programs=("$1/selvadur")
  fi
}

# The indexes of `labels` in the order ROUND runs them: two loggers swap
# places every other round, so that neither always runs first.
round_order() {  # round_order ROUND
  if [ "${#labels[@]}" -eq 2 ] && [ $(($1 % 2)) -eq 0 ]; then echo 1 0; else echo "${!labels[@]}"; fi
}

median() { sort -g | awk '{a[NR]=$1} END{print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# The logger's SeedLink dialogue for the station's window, between HELLO
# and END, one command a line, as it sends it (strace of a run): STATION,
# SELECT and DATA for each channel, then TIME with the window. `window`
# must be set (window_of).
seedlink_commands() {
  local channel
  for channel in ${channels//,/ }; do printf 'STATION %s\nSELECT %s\nDATA\n' "$station" "$channel"; done
  echo "TIME ${window%%:*} ${window#*:}"
}
