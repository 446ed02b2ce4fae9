#!/usr/bin/env bash
# Cross-builds the Windows programs (mingw-w64, cmake/mingw-w64.cmake) and
# tests them under Wine: the Windows test program selvadur_tests.exe, and
# the native driver tests' runs of selvadur.exe against our (Linux) test
# data server and both catalogues. Prints one SKIP line and succeeds when
# the cross tools or Wine are missing.
#   testing/windows-test.sh NATIVE_BUILD_DIR
# The native build must hold selvadur_tests and selvadur-testserver (and
# selvadur-pg-control, without which the tests that stop the PostgreSQL
# cluster are skipped).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
native="$(cd "${1:?usage: $0 NATIVE_BUILD_DIR}" && pwd)"
cd "$root"

skip() {
  echo "SKIP Windows build and tests: $*"
  exit 0
}

command -v i686-w64-mingw32-g++-posix >/dev/null || skip "no i686-w64-mingw32-g++-posix (g++-mingw-w64-i686-posix)"
[ -d /usr/src/googletest ] || skip "no GoogleTest source in /usr/src/googletest (googletest)"

# The 32-bit build is the one users run. A kernel without 32-bit program
# support (ia32 emulation off) cannot start the 32-bit Wine; the same
# sources are then tested as a 64-bit build under wine64.
target=i686-w64-mingw32
wine=/usr/lib/wine/wine
wineserver=/usr/lib/wine/wineserver32
if ! "$wine" --version >/dev/null 2>&1; then
  if command -v x86_64-w64-mingw32-g++-posix >/dev/null && [ -x /usr/lib/wine/wine64 ]; then
    echo "NOTE this kernel runs no 32-bit programs: the 32-bit build is compiled and linked only;" \
         "the Windows tests run on the 64-bit build of the same sources under wine64"
    target=x86_64-w64-mingw32
    wine=/usr/lib/wine/wine64
    wineserver=/usr/lib/wine/wineserver64
  else
    skip "Wine cannot start here (no 32-bit program support, no wine64 and x86_64 cross compiler)"
  fi
fi

# libmseed for the Windows test server: Debian has no mingw build of it, so
# the source of the version the native build uses (the same records on both
# systems) comes from Debian's source package, through a source list and
# package lists of our own (the machine's apt configuration is read, not
# changed), and is kept in build-win-libmseed for later runs. The source list
# names the repository and suite that the machine's apt configuration has
# the installed version from. Only the upstream tarball
# is used, checked against the signed .dsc. Prints the unpacked tree, or
# why there is none and fails.
fetch_libmseed() {
  local cache="$root/build-win-libmseed" version upstream tarball tree sum
  version="$(dpkg-query -W -f='${Version}' "libmseed-dev:$(dpkg --print-architecture)" 2>/dev/null)" ||
    { echo "no native libmseed-dev"; return 1; }
  upstream="${version%-*}"
  tarball="libmseed_${upstream}.orig.tar.gz"
  tree="$cache/libmseed-$upstream"
  if [ -f "$tree/libmseed.h" ]; then echo "$tree"; return 0; fi
  mkdir -p "$cache/lists/partial"
  if [ ! -f "$cache/$tarball" ] || [ ! -f "$cache/libmseed_$version.dsc" ]; then
    # "URI suite/component arch Packages" of the installed version.
    local uri dist
    read -r uri dist _ < <(apt-cache madison libmseed-dev |
      awk -F' *[|] *' -v version="$version" '$2 == version && $3 ~ / Packages$/ {print $3; exit}')
    case "$dist" in
      */*) ;;
      *) echo "no repository of libmseed-dev $version in the apt configuration"; return 1 ;;
    esac
    printf 'deb-src %s %s %s\n' "$uri" "${dist%%/*}" "${dist#*/}" >"$cache/debsrc.list"
    local apt_options=(-o Dir::Etc::sourcelist="$cache/debsrc.list" -o Dir::Etc::sourceparts=/nonexistent
                       -o Dir::State::Lists="$cache/lists")
    apt-get update -qq "${apt_options[@]}" >/dev/null 2>&1 || { echo "apt-get update of the source list failed"; return 1; }
    # The Debian part of the package is not needed (and not always on the
    # mirror): apt may fail for it alone.
    (cd "$cache" && apt-get source -qq --download-only "${apt_options[@]}" "libmseed=$version" >/dev/null 2>&1) || true
  fi
  [ -f "$cache/$tarball" ] && [ -f "$cache/libmseed_$version.dsc" ] || { echo "could not download $tarball"; return 1; }
  sum="$(sed -n '/^Checksums-Sha256:/,/^[^ ]/p' "$cache/libmseed_$version.dsc" | awk -v f="$tarball" '$3 == f {print $1}')"
  if [ -z "$sum" ] || [ "$(sha256sum "$cache/$tarball" | cut -d' ' -f1)" != "$sum" ]; then
    rm -f "$cache/$tarball"
    echo "$tarball does not match the sha256 of libmseed_$version.dsc"
    return 1
  fi
  rm -rf "$tree.part" && mkdir -p "$tree.part" && tar -xzf "$cache/$tarball" -C "$tree.part" --strip-components=1 &&
    mv "$tree.part" "$tree" || { echo "could not unpack $tarball"; return 1; }
  echo "$tree"
}
start=$SECONDS
if libmseed_source="$(fetch_libmseed)"; then
  testserver=selvadur-testserver
  echo "== libmseed $(basename "$libmseed_source") source for the Windows test server: $((SECONDS - start)) s"
else
  testserver=""
  echo "NOTE selvadur-testserver.exe is not built ($libmseed_source): the Windows logger is served by the Linux test server only, and the Windows test program skips its runs against a test server"
  libmseed_source=""
fi

cross_build() {  # cross_build TARGET DIR TARGETS...
  local triplet="$1" dir="$2"; shift 2
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DSELVADUR_MINGW_TARGET="$triplet" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELVADUR_LIBMSEED_SOURCE="$libmseed_source" "${launcher[@]}" >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target "$@"
}

start=$SECONDS
if [ "$target" = i686-w64-mingw32 ]; then
  cross_build i686-w64-mingw32 build-win32 selvadur $testserver selvadur_tests
  win="$root/build-win32"
else
  cross_build i686-w64-mingw32 build-win32 selvadur $testserver
  cross_build x86_64-w64-mingw32 build-win64 selvadur $testserver selvadur_tests
  win="$root/build-win64"
fi
echo "== Windows cross build: $((SECONDS - start)) s"
windows_testserver=""
if [ -n "$testserver" ]; then windows_testserver="$win/selvadur-testserver.exe"; fi

# A Wine prefix of our own; one wineserver for every run (without it each
# start costs seconds).
export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all
if [ "$target" = i686-w64-mingw32 ]; then export WINEARCH=win32; fi
mkdir -p "$WINEPREFIX"
"$wineserver" -p >/dev/null 2>&1 </dev/null || true
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT  # widened below, once there is a cluster
"$wine" wineboot --init >/dev/null 2>&1 </dev/null

# A 32-bit Wine loads the 32-bit ODBC drivers.
if [ "$target" = i686-w64-mingw32 ]; then
  drivers="$win/odbc-i386"
  mkdir -p "$drivers"
  printf '[SQLite3]\nDriver=/usr/lib/i386-linux-gnu/odbc/libsqlite3odbc.so\nDontDLClose=1\n\n[PostgreSQL Unicode]\nDriver=/usr/lib/i386-linux-gnu/odbc/psqlodbcw.so\nDontDLClose=1\n' \
    >"$drivers/odbcinst.ini"
  export SELVADUR_WINE_ODBCSYSINI="$drivers"
fi

# The catalogues of the Windows test program. Its driver manager is the
# host's (reached through Wine's odbc32), which reads its configuration from
# the environment Wine starts with, and it cannot run our scripts: so one
# configuration for the whole run, with a template data source per backend
# (testing/catalogue-setup.sh) and a PostgreSQL cluster whose catalogue role
# may create databases. Each catalogue of a test adds its own data source.
catalogue="$win/catalogue"
rm -rf "$catalogue"
mkdir -p "$catalogue"
pg_dir="$(mktemp -d /tmp/selvadur-winpg-XXXXXX)"
pg_control_pid=""
stop_all() {
  if [ -n "$pg_control_pid" ]; then kill "$pg_control_pid" 2>/dev/null || true; fi
  "$wineserver" -k >/dev/null 2>&1 || true
  bash "$root/testing/pg-cluster.sh" stop "$pg_dir" 0 >/dev/null 2>&1 || true
  rm -rf "$pg_dir"
}
trap stop_all EXIT
pg_port=0
for candidate in $(shuf -i 20000-40000 -n 20); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
    if CATALOGUE_CREATEDB=yes bash testing/pg-cluster.sh start "$pg_dir" "$candidate" >>"$win/pg-cluster.log" 2>&1; then
      pg_port=$candidate
    fi
    break
  fi
done
[ "$pg_port" -ne 0 ] || echo "NOTE no PostgreSQL cluster for the Windows tests (see $win/pg-cluster.log): their PostgreSQL cases fail"
# A Windows program under Wine gets no exit status of a Linux program it
# starts, nor can it wait for one: the tests of a server that goes away have
# the cluster stopped, killed and started by selvadur-pg-control, which
# prints its loopback port and serves their requests until this script ends.
pg_control=0
if [ "$pg_port" -ne 0 ] && [ -x "$native/selvadur-pg-control" ]; then
  coproc PG_CONTROL { exec "$native/selvadur-pg-control" "$pg_dir" "$pg_port" 2>>"$win/pg-control.log"; }
  pg_control_pid=$PG_CONTROL_PID
  if read -r -t 10 word port <&"${PG_CONTROL[0]}" && [ "$word" = PORT ]; then pg_control=$port; fi
fi
[ "$pg_control" -ne 0 ] || [ "$pg_port" -eq 0 ] ||
  echo "NOTE no selvadur-pg-control in $native (see $win/pg-control.log): the Windows tests that stop the PostgreSQL cluster are skipped"
CATALOGUE_DSN=selvadur_sqlite bash testing/catalogue-setup.sh "$catalogue/sqlite" sqlite >/dev/null
CATALOGUE_DSN=selvadur_postgres bash testing/catalogue-setup.sh "$catalogue/postgres" postgres "$pg_port" postgres >/dev/null
{ cat "$catalogue/sqlite/odbc.ini"; echo; cat "$catalogue/postgres/odbc.ini"; } >"$catalogue/odbc.ini"
cp "${SELVADUR_WINE_ODBCSYSINI:-$catalogue/postgres}/odbcinst.ini" "$catalogue/odbcinst.ini"

# libmseed's records and decodings for the Windows test program (Debian has
# no mingw build of libmseed): the native build runs the same tests first,
# keeping each result in a file that the Windows program reads back.
libmseed_results="$win/libmseed-results"
rm -rf "$libmseed_results"
mkdir -p "$libmseed_results"
packing_suites="$(grep -l 'testing/testkit/mseed_records.h' ./*/*_test.cpp |
  xargs grep -ohE '^TEST(_F|_P)?\([A-Za-z0-9_]+' | sed 's/.*(//' | sort -u)"
windows_suites="$(cd "$win" && "$wine" ./selvadur_tests.exe --gtest_list_tests </dev/null 2>/dev/null |
  tr -d '\r' | grep -v '^ ' | sed 's/\.$//; s|.*/||' | sort -u)"
keep_filter="$(comm -12 <(echo "$packing_suites") <(echo "$windows_suites") | sed 's|.*|&.*:*/&.*|' | paste -sd:)"
start=$SECONDS
status=0
SELVADUR_KEEP_LIBMSEED_RESULTS="$libmseed_results" "$native/selvadur_tests" --gtest_filter="$keep_filter" \
  </dev/null >"$win/libmseed_results.log" 2>&1 || status=1
echo "== libmseed results for the Windows tests: $(ls "$libmseed_results" | wc -l) calls kept by a native run of" \
  "$(echo "$keep_filter" | tr ':' '\n' | grep -vc '^\*/') test suites, $((SECONDS - start)) s"

start=$SECONDS
(cd "$win" && SELVADUR_LIBMSEED_RESULTS="$libmseed_results" ODBCSYSINI="$catalogue" ODBCINI="$catalogue/odbc.ini" SELVADUR_WINE_CATALOGUE="$catalogue" \
  SELVADUR_WINE_PG_PORT="$pg_port" SELVADUR_WINE_PG_CONTROL="$pg_control" "$wine" ./selvadur_tests.exe --gtest_output="xml:Z:$win/selvadur_tests.xml" </dev/null) \
  >"$win/selvadur_tests.log" 2>&1 || status=1
SELVADUR_WINDOWS_EXE="$win/selvadur.exe" SELVADUR_WINDOWS_TESTSERVER="$windows_testserver" SELVADUR_WINE="$wine" \
  "$native/selvadur_tests" --gtest_filter='*Windows*' </dev/null >"$win/driver_runs.log" 2>&1 || status=1
echo "== Windows tests: $((SECONDS - start)) s"

echo "== Windows tests run (selvadur_tests.exe under $(basename "$wine")):"
grep -E '^\[ +(OK|FAILED|SKIPPED) +\]' "$win/selvadur_tests.log" | sed 's/ ([0-9]* ms)$//' | sed 's/^/  /'
echo "== selvadur.exe (and selvadur-testserver.exe) under $(basename "$wine") (native driver tests):"
grep -E '^\[ +(OK|FAILED|SKIPPED) +\]' "$win/driver_runs.log" | sed 's/ ([0-9]* ms)$//' | sed 's/^/  /'
if [ "$status" -ne 0 ]; then
  echo "Windows tests FAILED; logs: $win/libmseed_results.log $win/selvadur_tests.log $win/driver_runs.log"
  grep -E -B2 -A8 'Failure' "$win/libmseed_results.log" "$win/selvadur_tests.log" "$win/driver_runs.log" | head -80
fi
exit "$status"
