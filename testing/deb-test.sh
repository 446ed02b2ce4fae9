#!/usr/bin/env bash
# The Debian package on this machine, from a clean clone of the checkout's
# commit: builds it (dpkg-buildpackage), runs lintian on it, installs it
# with apt-get, runs the installed logger as the user selvadur against our
# test data server with the packaged INI file and data source, reads the
# archive back with the installed tools and the web service as its own user
# selvadur-fdsnws with its own settings file (checked against the served
# samples through libmseed), checks what that user may not do, verifies the
# installed units and rates their sandboxes, reinstalls it, upgrades it
# to a build of a higher version, removes it and purges it, checking at each
# step what must stay and what must go.
#   testing/deb-test.sh BUILD_DIR     (a test build holding selvadur-testserver)
# Needs root and dpkg-buildpackage: elsewhere it prints one SKIP line and
# succeeds, as it does on a machine where the package or its state already
# is (it never touches an installation in use). What the test made (the
# users selvadur and selvadur-fdsnws, the group selvadur-read,
# /var/lib/selvadur) is removed at its end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"

skip() {
  echo "SKIP Debian package test: $*"
  exit 0
}
# The package's state as dpkg knows it: installed, config-files, ... or
# not-installed (also when dpkg has forgotten it).
package_state() {
  local status
  status="$(dpkg-query -W -f='${db:Status-Status}' selvadur 2>/dev/null)" || true
  echo "${status:-not-installed}"
}
[ "$(id -u)" -eq 0 ] || skip "not root"
for tool in dpkg-buildpackage lintian apt-get sqlite3 systemd-analyze runuser; do
  command -v "$tool" >/dev/null || skip "no $tool"
done
[ -x "$build/selvadur-testserver" ] || skip "no $build/selvadur-testserver"
if [ "$(package_state)" != not-installed ]; then
  skip "the package selvadur is on this machine (purge it first)"
fi
for path in /var/lib/selvadur /etc/selvadur; do
  [ ! -e "$path" ] || skip "$path exists on this machine"
done
for account in selvadur selvadur-fdsnws; do
  getent passwd "$account" >/dev/null && skip "the user $account exists on this machine"
done
getent group selvadur-read >/dev/null && skip "the group selvadur-read exists on this machine"

ini=/etc/selvadur/Selvadur.ini
fdsnws_ini=/etc/selvadur/fdsnws.ini
state=/var/lib/selvadur
work="$(mktemp -d /tmp/selvadur-deb-XXXXXX)"
chmod 0755 "$work"
server_pid=""
fdsnws_pid=""
failures=0
cleanup() {
  local status=$?
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  if [ -n "$fdsnws_pid" ]; then kill "$fdsnws_pid" 2>/dev/null || true; fi
  if [ "$(package_state)" != not-installed ]; then
    dpkg --purge selvadur >/dev/null 2>&1 || true
  fi
  for account in selvadur selvadur-fdsnws; do
    if getent passwd "$account" >/dev/null; then deluser --system --quiet "$account" >/dev/null 2>&1 || true; fi
  done
  for group in selvadur selvadur-read; do
    if getent group "$group" >/dev/null; then delgroup --system --quiet "$group" >/dev/null 2>&1 || true; fi
  done
  rm -rf "$state"
  if [ "$status" -eq 0 ]; then rm -rf "$work"; else echo "logs in $work"; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
check() {  # check DESCRIPTION COMMAND...: one line, OK or FAIL
  local what="$1"
  shift
  if "$@" >"$work/check.out" 2>&1; then
    echo "ok   $what"
  else
    fail "$what"
    sed 's/^/     /' "$work/check.out" | head -20
  fi
}
equal() {  # equal ACTUAL EXPECTED
  [ "$1" = "$2" ] || { echo "got '$1', expected '$2'"; return 1; }
}
mode() { stat -c '%U:%G %a' "$1"; }
# The loggers' unit sets the mask of what they make; so does this.
as_service() {
  (cd "$state" && umask "$(sed -n 's/^UMask=//p' /lib/systemd/system/selvadur@.service)" &&
    runuser -u selvadur -- "$@" </dev/null)
}
as_web_service() { (cd "$state" && runuser -u selvadur-fdsnws -- "$@" </dev/null); }
apt_install() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 -y -q "$@" >>"$work/apt.log" 2>&1 ||
    { tail -30 "$work/apt.log"; return 1; }
}
# Every file and directory under the trees a package or its scripts write,
# without those that change by themselves (package manager state, caches,
# logs).
file_list() {
  find /etc /usr /var /opt $([ -L /lib ] || echo /lib) \( -path /var/cache -o -path /var/log -o -path /var/lib/dpkg -o -path /var/lib/apt \
    -o -path /var/tmp -o -path /var/lib/postgresql -o -path /var/lib/systemd -o -path /var/lib/ucf \
    -o -path /var/mail -o -path /var/spool \) -prune -o -print 2>/dev/null | sort
}

# --- Build from a clean clone of the commit, twice: the checkout's version
# and a higher one for the upgrade. ccache lets the second build take the
# first's objects (the same paths and flags), so it recompiles only what
# includes the version.
commit="$(git -C "$root" rev-parse HEAD)"
[ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ] ||
  echo "NOTE the checkout has uncommitted changes: the package is built from commit $commit without them"
git clone -q --no-hardlinks "$root" "$work/src"
git -C "$work/src" checkout -q --detach "$commit"
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_DIR="${CCACHE_DIR:-$work/ccache}" CCACHE_BASEDIR="$work"
fi
build_package() {  # build_package LOG: builds in $work/src; the .deb lands in $work
  local start=$SECONDS
  if ! (cd "$work/src" && dpkg-buildpackage -b -us -uc -j"$(nproc)") >"$work/$1" 2>&1; then
    tail -40 "$work/$1"
    echo "FAIL dpkg-buildpackage (log: $work/$1)"
    exit 1
  fi
  echo "== dpkg-buildpackage: $((SECONDS - start)) s"
}
version="$(cd "$work/src" && dpkg-parsechangelog -S Version)"
# The programs users run: the logger and the archive tools of the commit.
programs=(selvadur selvadur-extract selvadur-check selvadur-plot)
[ ! -d "$work/src/tools/fdsnws" ] || programs+=(selvadur-fdsnws)
build_package build-1.log
deb="$work/selvadur_${version}_amd64.deb"
[ -f "$deb" ] || { echo "FAIL no $deb"; exit 1; }

# The same commit one version higher, for the upgrade, built while this
# one is checked.
upgrade_version="$version.1"
sed -i "s/^project(selvadur VERSION $version /project(selvadur VERSION $upgrade_version /" "$work/src/CMakeLists.txt"
{
  printf 'selvadur (%s) unstable; urgency=medium\n\n  * Test build of a higher version.\n\n -- %s  %s\n\n' \
    "$upgrade_version" "$(cd "$work/src" && dpkg-parsechangelog -S Maintainer)" "$(date -R)"
  cat "$work/src/debian/changelog"
} >"$work/changelog" && mv "$work/changelog" "$work/src/debian/changelog"
build_package build-2.log &
upgrade_build=$!

start=$SECONDS
if lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then
  echo "ok   lintian: no error or warning ($((SECONDS - start)) s)"
else
  fail "lintian"
  sed 's/^/     /' "$work/lintian.log"
fi
contents="$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\.||')"
for program in "${programs[@]}"; do
  check "the package holds /usr/bin/$program" grep -qx "/usr/bin/$program" <<<"$contents"
done
check "the package holds no test program" bash -c '! grep -E "testserver|_tests|pg-control|testkit" <<<"$1"' _ "$contents"

# The package database is left alone while the second build reads it.
wait "$upgrade_build" || exit 1

# --- Install.
file_list >"$work/files-before"
apt_install install "$deb"
check "installed" equal "$(dpkg-query -W -f='${db:Status-Status} ${Version}' selvadur)" "installed $version"
check "system user selvadur, home $state" \
  bash -c '[ "$(getent passwd selvadur | cut -d: -f6)" = '"$state"' ] && [ "$(id -u selvadur)" -lt 1000 ]'
check "system user selvadur-fdsnws, of the group selvadur-read only" \
  bash -c '[ "$(id -u selvadur-fdsnws)" -lt 1000 ] && [ "$(id -Gn selvadur-fdsnws)" = selvadur-read ]'
for dir in "$state" "$state/data"; do
  check "$dir selvadur:selvadur-read 2750" equal "$(mode "$dir")" "selvadur:selvadur-read 2750"
done
check "$ini root:selvadur 0640" equal "$(mode "$ini")" "root:selvadur 640"
check "$fdsnws_ini root:selvadur-read 0640" equal "$(mode "$fdsnws_ini")" "root:selvadur-read 640"
for file in "$ini" "$fdsnws_ini"; do
  check "$file is a conffile" grep -q "$file" <<<"$(dpkg-query -W -f='${Conffiles}' selvadur)"
  check "$file holds no password and a commented example group" \
    bash -c '! grep -qi "^[[:space:]]*PASSWORD" "$1" && grep -q "^;\[GROUP" "$1"' _ "$file"
done
check "catalogue $state/catalogue.db selvadur:selvadur-read 0640" \
  equal "$(mode "$state/catalogue.db")" "selvadur:selvadur-read 640"
check "the catalogue has the schema" equal "$(sqlite3 "$state/catalogue.db" 'select count(*) from FILELIST')" 0
check "system DSN selvadur on the catalogue" grep -qx "Database=$state/catalogue.db" <<<"$(odbcinst -q -s -n selvadur)"
check "no unit enabled" bash -c '! find /etc/systemd/system -name "selvadur*" | grep -q .'
for program in "${programs[@]}"; do
  check "/usr/bin/$program --help prints version $version" equal "$(/usr/bin/$program --help | head -1)" "$program $version"
done

# --- The logger as the service runs it, against the test server.
begin=1700000000   # 2023-11-14 22:13:20 UTC
window="tw=2023,11,14,22,13,20:2023,11,14,22,15,20"
"$build/selvadur-testserver" --port 0 --station DEB --network XX --channels BHZ,BHN --locations 00 --rate 40 \
  --start "$begin" --seconds 120 --signal sine --gap-at 60 --gap-seconds 5 --write-samples "$work/served" \
  >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^PORT ' "$work/server.out" 2>/dev/null && break
  sleep 0.05
done
port="$(awk '/^PORT /{print $2}' "$work/server.out")"
[ -n "$port" ] || { cat "$work/server.err"; echo "FAIL the test server did not start"; exit 1; }
printf '\n[GROUP7]\nSTATION=DEB\nSERVER=127.0.0.1\nSRV_TYPE=seed\nPORT=%s\nLCODE=00\nCHAN=BHZ,BHN\nNETWORK=XX\n' \
  "$port" >>"$ini"
unit=/lib/systemd/system/selvadur@.service
check "the unit runs /usr/bin/selvadur with $ini" grep -q "^ExecStart=/usr/bin/selvadur gr=%i .*ini=$ini" "$unit"
check "selvadur gr=7 ini=$ini as user selvadur" as_service /usr/bin/selvadur gr=7 "ini=$ini" "$window"
sed 's/^/     /' "$work/check.out" | tail -3
kill "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
server_pid=""
rows="$(sqlite3 "$state/catalogue.db" 'select count(*) from FILELIST')"
check "FILELIST rows registered through the DSN selvadur ($rows)" test "$rows" -gt 0
# The unit's UMask: what the logger makes is readable by the group the
# data directory hands on, and by nobody else.
check "the archive files belong to selvadur, readable by selvadur-read only" \
  bash -c '[ -n "$(find "$1" -type f)" ] && [ -z "$(find "$1" ! -user selvadur -o ! -group selvadur-read)" ] &&
    [ -z "$(find "$1" -type f ! -perm 0640 -o -type d ! -perm 2750)" ] || { find "$1" -ls; false; }' _ "$state/data"
check "selvadur-check: the archive is consistent" as_service /usr/bin/selvadur-check "ini=$ini" station=DEB
check "selvadur-extract" bash -c 'cd "$1" && runuser -u selvadur -- /usr/bin/selvadur-extract "ini=$2" station=DEB \
  "$3" encoding=steim2 out=- </dev/null >"$4"' _ "$state" "$ini" "$window" "$work/extract.mseed"
# libmseed (in the test server) reads the extracted records back.
check "the extracted records hold the served samples" bash -c \
  '"$1/selvadur-testserver" --file "$2/extract.mseed" --write-samples "$2/extracted" --write-mseed /dev/null &&
   diff -r "$2/served" "$2/extracted"' _ "$build" "$work"
# The web service as its unit runs it (its user selvadur-fdsnws, its own
# settings file, the packaged data source), answering a dataselect request
# from the archive. No logger holds the SQLite catalogue now, so its -wal and
# -shm files are gone: the unit's start step makes them.
fdsnws_unit=/lib/systemd/system/selvadur-fdsnws.service
if [[ " ${programs[*]} " == *" selvadur-fdsnws "* ]] && command -v curl >/dev/null; then
  check "the web service's unit runs it with $fdsnws_ini" grep -q "^ExecStart=/usr/bin/selvadur-fdsnws ini=$fdsnws_ini " \
    "$fdsnws_unit"
  check "without its unit's start step, selvadur-fdsnws cannot read the catalogue" bash -c \
    '! (cd "$1" && runuser -u selvadur-fdsnws -- sqlite3 "file:$1/catalogue.db?mode=ro" "select count(*) from FILELIST")' _ "$state"
  check "selvadur-fdsnws may not read the loggers' settings" bash -c '! runuser -u selvadur-fdsnws -- cat "$1"' _ "$ini"
  check "selvadur-fdsnws may not write the archive" bash -c \
    '! runuser -u selvadur-fdsnws -- touch "$1/x" && ! runuser -u selvadur-fdsnws -- sh -c "echo >>\"\$1\"" _ "$2"' \
    _ "$state/data" "$(find "$state/data" -type f | head -1)"
  # Then the unit's step, with nothing in between that could close the
  # catalogue last and so remove the files again.
  start_step="$(sed -n 's/^ExecStartPre=+//p' "$fdsnws_unit" | sed 's/\$\$/$/g')"
  check "the unit's start step" bash -c "$start_step"
  count_as_web_service() { as_web_service sqlite3 "file:$state/catalogue.db?mode=ro" 'select count(*) from FILELIST' 2>&1; }
  check "selvadur-fdsnws reads the catalogue" equal "$(count_as_web_service)" "$rows"
  check "selvadur-fdsnws may not change the catalogue" bash -c \
    '! (cd "$1" && runuser -u selvadur-fdsnws -- sqlite3 "$1/catalogue.db" "delete from FILELIST")' _ "$state"
  check "the catalogue keeps its rows" equal "$(count_as_web_service)" "$rows"
  fdsnws_port=""
  for candidate in $(seq 28080 28180); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then fdsnws_port=$candidate; break; fi
  done
  (cd "$state" && exec setpriv --reuid=selvadur-fdsnws --regid=selvadur-read --init-groups /usr/bin/selvadur-fdsnws \
    "ini=$fdsnws_ini" "listen=127.0.0.1:$fdsnws_port" </dev/null >"$work/fdsnws.out" 2>&1) &
  fdsnws_pid=$!
  for _ in $(seq 100); do
    grep -q '^selvadur-fdsnws: serving' "$work/fdsnws.out" 2>/dev/null && break
    sleep 0.05
  done
  check "selvadur-fdsnws as user selvadur-fdsnws answers dataselect with the served samples" bash -c \
    'curl -sSf -o "$2/fdsnws.mseed" \
       "http://127.0.0.1:$1/fdsnws/dataselect/1/query?sta=DEB&start=2023-11-14T22:13:20&end=2023-11-14T22:15:20" &&
     "$3/selvadur-testserver" --file "$2/fdsnws.mseed" --write-samples "$2/fdsnws-samples" --write-mseed /dev/null &&
     diff -r "$2/served" "$2/fdsnws-samples" || { cat "$2/fdsnws.out"; exit 1; }' _ "$fdsnws_port" "$work" "$build"
  kill "$fdsnws_pid"
  check "selvadur-fdsnws stops on SIGTERM with status 0" wait "$fdsnws_pid"
  fdsnws_pid=""
fi
for installed in $(dpkg -L selvadur | grep '/systemd/system/.*\.service$'); do
  check "systemd-analyze verify and security (exposure at most 2.0) $installed" \
    bash "$root/testing/verify-service-unit.sh" "$installed"
  sed 's/^/     /' "$work/check.out" | tail -1
done

# --- What the administrator changed must survive a reinstall and an upgrade.
odbcinst -i -s -l -r >/dev/null <<<$'[selvadur]\nTimeout=9000'
link=/etc/systemd/system/multi-user.target.wants/selvadur@7.service
wants_existed=no
[ ! -d "$(dirname "$link")" ] || wants_existed=yes
systemctl enable selvadur@7.service >/dev/null 2>&1 || { mkdir -p "$(dirname "$link")" && ln -s "$unit" "$link"; }
state_of() {  # what must stay: the INI, its mode, the DSN, the rows, the archive, the link
  sha256sum "$ini"
  mode "$ini"
  odbcinst -q -s -n selvadur | sort
  sqlite3 "$state/catalogue.db" 'select * from FILELIST order by NINDEX'
  (cd "$state/data" && find . -type f -exec sha256sum {} + | sort)
  readlink "$link"
}
state_of >"$work/state-before"
apt_install install --reinstall "$deb"
check "reinstall keeps the INI edits, the DSN, the rows, the archive, the enabled instance" \
  diff "$work/state-before" <(state_of)
apt_install install "$work/selvadur_${upgrade_version}_amd64.deb"
check "upgraded to $upgrade_version" equal "$(/usr/bin/selvadur --help | head -1)" "selvadur $upgrade_version"
check "upgrade keeps the INI edits, the DSN, the rows, the archive, the enabled instance" \
  diff "$work/state-before" <(state_of)

# --- Remove keeps the configuration; purge removes it and leaves the data.
apt_install remove selvadur
check "remove: programs gone, configuration kept" \
  bash -c '[ ! -e /usr/bin/selvadur ] && [ "$1" = config-files ]' _ "$(package_state)"
check "remove keeps the INI edits, the DSN, the rows, the archive, the enabled instance" \
  diff "$work/state-before" <(state_of)
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 -y -q purge selvadur >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log"; fail "purge"; }
check "purge says the archive and catalogue are kept" grep -q "$state are kept" "$work/purge.log"
check "purge removes the package" equal "$(package_state)" not-installed
check "purge removes the DSN" bash -c '! odbcinst -q -s -n selvadur'
check "purge removes /etc/selvadur and the mode override" \
  bash -c '[ ! -e /etc/selvadur ] && ! dpkg-statoverride --list "$1"' _ "$ini"
check "purge removes the enabled instance's link" test ! -L "$link"
check "purge keeps the catalogue's rows" equal "$(sqlite3 "$state/catalogue.db" 'select count(*) from FILELIST')" "$rows"
check "purge keeps the archive" diff <(grep '  \./' "$work/state-before") <(cd "$state/data" && find . -type f -exec sha256sum {} + | sort)
# The .wants directory is the administrator's (our enable made it), not the package's.
[ "$wants_existed" = yes ] || rmdir "$(dirname "$link")" 2>/dev/null || true
check "purge leaves nothing but $state behind" \
  diff "$work/files-before" <(file_list | grep -v "^$state\(/\|$\)")

if [ "$failures" -ne 0 ]; then
  echo "Debian package test: $failures FAILED"
  exit 1
fi
echo "Debian package test: passed"
