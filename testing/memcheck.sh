#!/usr/bin/env bash
# The logger end to end under valgrind memcheck: SeedLink, LISS and xfer
# runs against the test data server on the SQLite and the PostgreSQL
# catalogue, an operator stop in the middle of a run, and a failed start.
#
# Fails on any invalid access, use of uninitialised memory or bad free, and
# on any leak of memory that our own code asked for. Leaks of memory that
# the ODBC driver manager, a driver or another library asked for are listed
# and do not fail the check.
#   testing/memcheck.sh [BUILD_DIR]   (default build-rel, built here without sanitizers)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-rel}"
cmake -S "$root" -B "$build" -DSELVADUR_SANITIZE=OFF -DSELVADUR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target selvadur selvadur-testserver >/dev/null
build="$(cd "$build" && pwd)"
logger="$build/selvadur"
testserver="$build/selvadur-testserver"

work="$(mktemp -d /tmp/selvadur-memcheck-XXXXXX)"
# The database server runs as another user, which must reach its directory.
pg_dir="$(mktemp -d /tmp/selvadur-memcheck-pg-XXXXXX)"
pg_port=""
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$pg_port" ] && bash "$root/testing/pg-cluster.sh" stop "$pg_dir" "$pg_port" >/dev/null 2>&1 || true
  # MEMCHECK_KEEP=1 keeps the logs and the run directories.
  [ "${MEMCHECK_KEEP:-0}" = 1 ] && echo "memcheck: kept $work" || rm -rf "$work"
  rm -rf "$pg_dir"
}
trap cleanup EXIT

free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

# ---- Catalogues: SQLite in a file, PostgreSQL in a throw-away cluster --------
bash "$root/testing/catalogue-setup.sh" "$work/sqlite" sqlite >/dev/null
pg_port="$(free_port)"
bash "$root/testing/pg-cluster.sh" start "$pg_dir" "$pg_port" >/dev/null
bash "$root/testing/catalogue-setup.sh" "$work/postgres" postgres "$pg_port" >/dev/null
# Both setups list both drivers; one of them serves as the system configuration.
export ODBCSYSINI="$work/sqlite"
declare -A catalogue_user=([sqlite]="" [postgres]="user=kovra")
declare -A catalogue_password=([sqlite]="" [postgres]="password=kov")

# ---- Runs ------------------------------------------------------------------------
start=1700000000  # 2023-11-14 22:13:20 UTC
window="tw=2023,11,14,22,13,20:2023,11,14,22,23,20"
data=(--station ABC --network XX --channels BHZ,BHN --rate 100 --start "$start" --seconds 200
      --signal widths --gap-at 90 --gap-seconds 7)
valgrind_options=(--tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect,possible
                  --fullpath-after= --num-callers=40 --child-silent-after-fork=yes)

start_server() {  # start_server ARGS...: the test server in the background; sets port
  "$testserver" --port 0 "$@" >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  port=""
  for _ in $(seq 200); do
    port="$(awk '/^PORT /{print $2}' "$work/server.out" 2>/dev/null)"
    [ -n "$port" ] && return 0
    sleep 0.05
  done
  echo "memcheck: the test server did not start" >&2
  cat "$work/server.err" >&2
  exit 1
}

stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

write_ini() {  # write_ini NAME TYPE PORT LOCATIONS
  cat >"$work/$1.ini" <<INI
[GROUP1]
STATION=ABC
SERVER=127.0.0.1
SRV_TYPE=$2
PORT=$3
LCODE=$4
CHAN=BHZ,BHN
INI
}

# run_logger NAME CATALOGUE [SIGNAL_AFTER_FIRST_FILE]: the logger under
# valgrind; its exit status goes to $work/NAME.status.
run_logger() {
  local name="$1" catalogue="$2" signal="${3:-}"
  export ODBCINI="$work/$catalogue/odbc.ini"
  local args=(gr=1 "ini=$work/$name.ini" odbc=kovra "data=$work/$name.data" "$window")
  [ -n "${catalogue_user[$catalogue]}" ] && args+=("${catalogue_user[$catalogue]}" "${catalogue_password[$catalogue]}")
  valgrind "${valgrind_options[@]}" --log-file="$work/$name.vg" "$logger" "${args[@]}" \
    </dev/null >"$work/$name.out" 2>&1 &
  local pid=$!
  if [ -n "$signal" ]; then
    # Once a first segment is on disk the logger holds more in its buffers.
    for _ in $(seq 1200); do
      [ -n "$(ls -A "$work/$name.data/ABC" 2>/dev/null)" ] && break
      sleep 0.1
    done
    kill "-$signal" "$pid"
  fi
  local status=0
  wait "$pid" || status=$?
  echo "$status" >"$work/$name.status"
}

runs=()
expect_status() {  # expect_status NAME STATUS
  runs+=("$1:$2")
}

start_server "${data[@]}" --locations "00,"
write_ini seed-sqlite seed "$port" "00,??"
run_logger seed-sqlite sqlite
expect_status seed-sqlite 0
stop_server

start_server "${data[@]}" --locations "00," --protocol liss --once
write_ini liss-postgres liss "$port" "00,??"
run_logger liss-postgres postgres
# A LISS server knows no window: its close before the window's end is a loss.
expect_status liss-postgres 1
stop_server

start_server "${data[@]}" --locations "" --protocol xfer --xfer-defer=2
write_ini xfer-postgres xfer "$port" "??"
run_logger xfer-postgres postgres
expect_status xfer-postgres 0
stop_server

start_server "${data[@]}" --locations 00 --stall-after 60
write_ini stop-sqlite seed "$port" "00"
run_logger stop-sqlite sqlite TERM
expect_status stop-sqlite 0
stop_server

write_ini refused-sqlite seed "$(free_port)" "00"
run_logger refused-sqlite sqlite
expect_status refused-sqlite 255

# ---- Verdict -------------------------------------------------------------------
# A record of the log is ours when the first frame of its stack that is
# neither valgrind's allocator, the C or C++ runtime nor an inlined standard
# header lies in our sources or our binary.
check_log() {  # check_log LOG: prints what it finds; exit status 1 when something is ours
  awk -v root="$root/" -v binary="$logger" '
    function owner(   i, frame, where) {
      for (i = 1; i <= frames; i++) {
        frame = stack[i]
        if (frame ~ /vgpreload|\/libc\.so|\/libstdc\+\+\.so|\/libgcc_s\.so|\(\/usr\/include\//) continue
        where = frame
        sub(/.*\(/, "", where)
        if (index(where, root) == 1 || index(where, "in " binary ")") == 1) return "ours"
        sub(/\)$/, "", where)
        sub(/^in /, "", where)
        return where
      }
      return "unknown"
    }
    function finish(   who) {
      if (kind == "") return
      who = owner()
      if (kind == "leak" && who != "ours") {
        printf "  library leak: %s (allocated in %s)\n", header, who
      } else {
        printf "  %s: %s\n", kind == "leak" ? "LEAK OF OURS" : "MEMORY ERROR in " who, header
        for (i = 1; i <= frames; i++) printf "      %s\n", stack[i]
        bad = 1
      }
      kind = ""
    }
    /^==[0-9]+== [^ ]/ {
      finish()
      header = $0
      sub(/^==[0-9]+== /, "", header)
      frames = 0
      if (header ~ /are (definitely|indirectly|possibly) lost/) kind = "leak"
      else if (header ~ /^(Invalid |Conditional jump|Use of uninitialised|Syscall param|Mismatched free|Source and destination overlap|Argument .* of function|Jump to the invalid)/) kind = "error"
      next
    }
    /^==[0-9]+==    (at|by) / { line = $0; sub(/^==[0-9]+== +/, "", line); stack[++frames] = line; next }
    { finish() }
    END { finish(); exit bad }
  ' "$1"
}

failed=0
for entry in "${runs[@]}"; do
  name="${entry%%:*}"
  expected="${entry##*:}"
  status="$(cat "$work/$name.status")"
  echo "memcheck: $name (exit status $status)"
  if [ "$status" != "$expected" ]; then
    echo "  exit status $status, expected $expected; output:"
    sed 's/^/    /' "$work/$name.out"
    failed=1
  fi
  grep -E "ERROR SUMMARY|definitely lost:|indirectly lost:" "$work/$name.vg" | sed 's/^==[0-9]*== */  /'
  check_log "$work/$name.vg" || failed=1
done
if [ "$failed" -ne 0 ]; then
  echo "memcheck: FAILED"
  exit 1
fi
echo "memcheck: no invalid access and no leak of our own"
