#!/usr/bin/env bash
# The logger and the web service under their sandboxed units as systemd runs
# them: a private systemd, PID 1 of new PID, mount, UTS and IPC namespaces
# over a copy of /etc and private /run, /tmp, /var/lib, /var/log and cgroup
# tree, starts selvadur@7 against our test data server on the package's
# layout (users, modes, SQLite catalogue behind the data source "selvadur"),
# then selvadur-fdsnws.service over what it archived (its unit's start step
# included), then the logger on PostgreSQL through its unix socket and the
# web service as the documented read-only role. The units are the packaged
# ones naming the build's programs, started without their default
# dependencies (nothing else of the machine boots), logging to files.
#   testing/unit-sandbox-test.sh BUILD_DIR
# Needs root, unshare, nsenter, systemd, curl and PostgreSQL; elsewhere, or
# where the namespaces cannot be made, it prints one SKIP line and succeeds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [ "${1:-}" = --inside ]; then
  # In the new namespaces: the package's set-up, then systemd.
  work="$2"
  mount --make-rprivate /
  cp -a /etc "$work/etc"
  mount --bind "$work/etc" /etc
  for dir in /tmp /var/tmp /run /var/lib /var/log; do mount -t tmpfs tmpfs "$dir"; done
  mount -t cgroup2 none /sys/fs/cgroup
  groupadd -r selvadur
  useradd -r -g selvadur -d /var/lib/selvadur -M -s /usr/sbin/nologin selvadur
  groupadd -r selvadur-read
  useradd -r -g selvadur-read -d /nonexistent -M -s /usr/sbin/nologin selvadur-fdsnws
  install -d -o selvadur -g selvadur-read -m 2750 /var/lib/selvadur /var/lib/selvadur/data
  sqlite3 /tmp/catalogue.db <"$root/catalogue/schema_sqlite.sql"
  install -o selvadur -g selvadur-read -m 0640 /tmp/catalogue.db /var/lib/selvadur/catalogue.db
  mkdir -p /etc/selvadur
  install -o root -g selvadur -m 0640 "$root/packaging/Selvadur.ini" /etc/selvadur/Selvadur.ini
  printf '\n[GROUP7]\nSTATION=SBX\nSERVER=127.0.0.1\nSRV_TYPE=seed\nPORT=%s\nLCODE=00\nCHAN=BHZ,BHN\nNETWORK=XX\n' \
    "$(cat "$work/port")" >>/etc/selvadur/Selvadur.ini
  install -o root -g selvadur-read -m 0640 "$root/packaging/fdsnws.ini" /etc/selvadur/fdsnws.ini
  printf '[selvadur]\nDriver=SQLite3\nDatabase=/var/lib/selvadur/catalogue.db\nTimeout=5000\nJournalMode=WAL\nNoCreat=1\n' |
    odbcinst -i -s -l -r >/dev/null
  printf '[pgsock]\nDriver=PostgreSQL Unicode\nServername=%s\nPort=%s\nDatabase=kovra\n' "$work/pgsock" "$(cat "$work/pg-port")" |
    odbcinst -i -s -l -r >/dev/null
  find /etc/systemd/system -mindepth 1 -delete
  for unit in "$root"/packaging/*.service; do
    name="$(basename "$unit")"
    sed "s|=/usr/local/bin/|=$work/bin/|" "$unit" >"/etc/systemd/system/$name"
    mkdir -p "/etc/systemd/system/$name.d"
    # The sanitizers' leak check stops the world with ptrace, which the
    # units' system call filter refuses.
    printf '[Unit]\nDefaultDependencies=no\n[Service]\nStandardOutput=append:/run/%s.log\nStandardError=inherit\nEnvironment=ASAN_OPTIONS=detect_leaks=0\n' \
      "${name%.service}" >"/etc/systemd/system/$name.d/sandbox.conf"
  done
  printf '[Unit]\nDescription=the sandbox test\nDefaultDependencies=no\n' >/etc/systemd/system/sandbox.target
  exec env container=other /lib/systemd/systemd --system --unit=sandbox.target --log-target=console
fi

build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
skip() {
  echo "SKIP unit sandbox test: $*"
  exit 0
}
[ "$(id -u)" -eq 0 ] || skip "not root"
for tool in unshare nsenter curl sqlite3 odbcinst psql runuser /lib/systemd/systemd; do
  command -v "$tool" >/dev/null || skip "no $tool"
done
for program in selvadur selvadur-fdsnws selvadur-testserver; do
  [ -x "$build/$program" ] || skip "no $build/$program"
done
# The work directory must not lie under /tmp, which the namespaces replace.
work="$build/unit-sandbox"
rm -rf "$work"
mkdir -p "$work/bin" "$work/pgsock"
chmod 0755 "$work" "$work/pgsock"
cp "$build/selvadur" "$build/selvadur-fdsnws" "$work/bin/"
server_pid=""
manager_pid=""
pg_port=""
failures=0
cleanup() {
  local status=$?
  if [ -n "$manager_pid" ]; then kill -KILL "$manager_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  if [ -n "$pg_port" ]; then bash "$root/testing/pg-cluster.sh" stop "$work/pg" "$pg_port" >/dev/null 2>&1 || true; fi
  if [ "$status" -eq 0 ]; then rm -rf "$work"; else echo "logs in $work"; fi
}
trap cleanup EXIT
check() {  # check DESCRIPTION COMMAND...: one line, OK or FAIL
  local what="$1"
  shift
  if "$@" >"$work/check.out" 2>&1; then
    echo "ok   $what"
  else
    echo "FAIL $what"
    sed 's/^/     /' "$work/check.out" | head -20
    failures=$((failures + 1))
  fi
}
free_port() {
  local candidate
  for candidate in $(seq "$1" "$(($1 + 100))"); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then echo "$candidate"; return; fi
  done
}

# Ten minutes of two channels around now.
begin=$(($(date +%s) - 60))
"$build/selvadur-testserver" --port 0 --station SBX --network XX --channels BHZ,BHN --locations 00 --rate 40 \
  --start "$begin" --seconds 600 --signal sine >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^PORT ' "$work/server.out" 2>/dev/null && break
  sleep 0.05
done
awk '/^PORT /{print $2}' "$work/server.out" >"$work/port"
[ -s "$work/port" ] || { cat "$work/server.err"; echo "FAIL the test server did not start"; exit 1; }
pg_port="$(free_port 25432)"
echo "$pg_port" >"$work/pg-port"
bash "$root/testing/pg-cluster.sh" start "$work/pg" "$pg_port" >"$work/pg.log" 2>&1 ||
  { cat "$work/pg.log"; echo "FAIL the PostgreSQL cluster did not start"; exit 1; }
# The cluster's directory is its own; its socket is linked where others
# may reach it, as /run/postgresql is.
ln -f "$work/pg/.s.PGSQL.$pg_port" "$work/pgsock/.s.PGSQL.$pg_port"
web_port=8080
if (exec 3<>"/dev/tcp/127.0.0.1/$web_port") 2>/dev/null; then skip "127.0.0.1:$web_port (the unit's address) is taken"; fi

setsid unshare --mount --pid --uts --ipc --fork --mount-proc bash "$0" --inside "$work" \
  >"$work/systemd.log" 2>&1 </dev/null &
unshare_pid=$!
for _ in $(seq 100); do
  manager_pid="$(cat "/proc/$unshare_pid/task/$unshare_pid/children" 2>/dev/null | awk '{print $1}')"
  [ -z "$manager_pid" ] || break
  sleep 0.1
done
[ -n "$manager_pid" ] || skip "the namespaces could not be made ($(tail -1 "$work/systemd.log"))"
inside() { nsenter -t "$manager_pid" -m -p -u -i -- "$@"; }
state=""
for _ in $(seq 100); do
  state="$(inside systemctl is-system-running 2>/dev/null || true)"
  [ "$state" != running ] && [ "$state" != degraded ] || break
  sleep 0.1
done
[ "$state" = running ] || [ "$state" = degraded ] || skip "no private systemd ($(tail -3 "$work/systemd.log"))"

rows() { inside sqlite3 /var/lib/selvadur/catalogue.db 'select count(*) from FILELIST'; }
stop_ok() {  # stop_ok UNIT: stopped by SIGTERM, status 0
  inside systemctl stop "$1" && [ "$(inside systemctl show "$1" -p ExecMainStatus --value)" = 0 ]
}
wait_rows() {  # wait_rows COMMAND: until it prints a count above 0, at most 10 s
  local count
  for _ in $(seq 100); do
    count="$("$@" 2>/dev/null || true)"
    [ -z "$count" ] || [ "$count" -eq 0 ] || return 0
    sleep 0.1
  done
  return 1
}

# --- SQLite: the logger archives, the web service reads as its own user.
check "selvadur@7 starts under its unit" inside systemctl start selvadur@7.service
check "selvadur@7 registers rows in the SQLite catalogue" wait_rows rows
check "selvadur@7 stops on SIGTERM with status 0" stop_ok selvadur@7.service
check "what it made is readable by selvadur-read only" bash -c \
  '[ -z "$(nsenter -t "$1" -m -p -u -i -- find /var/lib/selvadur/data -type f ! -perm 0640 -o ! -group selvadur-read)" ]' _ "$manager_pid"
check "selvadur-fdsnws.service starts (its start step makes the catalogue's -wal and -shm)" \
  inside systemctl start selvadur-fdsnws.service
for _ in $(seq 100); do
  inside grep -q '^selvadur-fdsnws: serving' /run/selvadur-fdsnws.log 2>/dev/null && break
  sleep 0.1
done
query="http://127.0.0.1:$web_port/fdsnws/availability/1/query?sta=SBX&format=text"
check "selvadur-fdsnws answers availability as selvadur-fdsnws" bash -c 'curl -sSf "$1" | grep -q "^XX SBX 00 BHZ"' _ "$query"
check "selvadur@7 runs again beside selvadur-fdsnws" bash -c \
  'nsenter -t "$1" -m -p -u -i -- systemctl start selvadur@7.service && sleep 2 &&
   nsenter -t "$1" -m -p -u -i -- systemctl stop selvadur@7.service &&
   [ "$(nsenter -t "$1" -m -p -u -i -- systemctl show selvadur@7.service -p ExecMainStatus --value)" = 0 ]' _ "$manager_pid"
check "selvadur-fdsnws stops on SIGTERM with status 0" stop_ok selvadur-fdsnws.service

# --- PostgreSQL through its unix socket; the web service as the read-only role.
pg_rows() { PGPASSWORD=kov psql -h "$work/pgsock" -p "$pg_port" -U kovra kovra -Atc 'select count(*) from filelist'; }
inside sed -i 's/^ODBC=selvadur$/ODBC=pgsock\nUSER=kovra\nPASSWORD=kov/' /etc/selvadur/Selvadur.ini
check "selvadur@7 on PostgreSQL through its unix socket registers rows" bash -c \
  'nsenter -t "$1" -m -p -u -i -- systemctl start selvadur@7.service' _ "$manager_pid"
check "rows in PostgreSQL" wait_rows pg_rows
check "selvadur@7 stops with status 0" stop_ok selvadur@7.service
runuser -u postgres -- psql -h "$work/pgsock" -p "$pg_port" kovra -v ON_ERROR_STOP=1 -q >"$work/role.log" 2>&1 <<'SQL'
create role selvadur_read login password 'read';
alter role selvadur_read set default_transaction_read_only = on;
grant connect on database kovra to selvadur_read;
grant usage on schema public to selvadur_read;
grant select on filelist to selvadur_read;
SQL
inside sed -i 's/^ODBC=selvadur$/ODBC=pgsock/; s/^;USER=selvadur_read$/USER=selvadur_read/; s/^;PASSWORD=\.\.\.$/PASSWORD=read/' \
  /etc/selvadur/fdsnws.ini
inside truncate -s 0 /run/selvadur-fdsnws.log
check "selvadur-fdsnws.service starts as the read-only role" inside systemctl start selvadur-fdsnws.service
for _ in $(seq 100); do
  inside grep -q '^selvadur-fdsnws: serving' /run/selvadur-fdsnws.log 2>/dev/null && break
  sleep 0.1
done
check "selvadur-fdsnws answers availability from PostgreSQL" bash -c 'curl -sSf "$1" | grep -q "^XX SBX 00 BHZ"' _ "$query"
check "the read-only role may not change FILELIST" bash -c \
  '! PGPASSWORD=read psql -h "$1" -p "$2" -U selvadur_read kovra -c "begin read write; delete from filelist"' \
  _ "$work/pgsock" "$pg_port"
check "selvadur-fdsnws stops with status 0" stop_ok selvadur-fdsnws.service

if [ "$failures" -ne 0 ]; then
  echo "unit sandbox test: $failures FAILED"
  exit 1
fi
echo "unit sandbox test: passed"
