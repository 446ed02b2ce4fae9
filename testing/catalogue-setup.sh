#!/usr/bin/env bash
# Writes a project-local ODBC configuration for the catalogue into DIR and
# prints the environment that selects it. The machine's own /etc/odbc*.ini
# files are never touched.
#
#   catalogue-setup.sh DIR [sqlite]
#       DSN "kovra" on the SQLite file DIR/kovra.db, created with the
#       catalogue schema when it does not exist yet.
#   catalogue-setup.sh DIR postgres PORT [DATABASE]
#       DSN "kovra" on the PostgreSQL server at 127.0.0.1:PORT, database
#       DATABASE (default kovra); see testing/pg-cluster.sh for a server.
#
# CATALOGUE_DSN names the data source instead of "kovra". SQLITE_SETTINGS
# "defaults" leaves out the journal and sync settings, so that SQLite keeps
# its own durable defaults (rollback journal, synchronous FULL) as a data
# source written by hand does; the default "wal" asks for WAL with
# synchronous NORMAL.
# Then: export ODBCSYSINI=DIR ODBCINI=DIR/odbc.ini (printed at the end).
set -euo pipefail

usage() {
  echo "usage: $0 DIR [sqlite] | DIR postgres PORT [DATABASE]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$1"
dir="$(cd "$1" && pwd)"
kind="${2:-sqlite}"
dsn="${CATALOGUE_DSN:-kovra}"

driver_library() {  # driver_library FILE: the driver's shared library, wherever the distribution put it
  local candidate
  for candidate in "/usr/lib/$(uname -m)-linux-gnu/odbc/$1" "/usr/lib/odbc/$1" "/usr/lib64/$1" "/usr/lib/$1"; do
    if [ -e "$candidate" ]; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

# Both drivers, whichever the data source uses, so that one DIR can serve
# as the system configuration of a process that opens both kinds.
# DontDLClose keeps a driver loaded until the process ends, which leak
# checkers need to name what they find.
write_odbcinst() {
  local sqlite postgres
  : >"$dir/odbcinst.ini"
  if sqlite="$(driver_library libsqlite3odbc.so)"; then
    printf '[SQLite3]\nDescription=SQLite3 ODBC driver\nDriver=%s\nDontDLClose=1\n\n' "$sqlite" >>"$dir/odbcinst.ini"
  fi
  if postgres="$(driver_library psqlodbcw.so)"; then
    printf '[PostgreSQL Unicode]\nDescription=PostgreSQL ODBC driver\nDriver=%s\nDontDLClose=1\n' "$postgres" >>"$dir/odbcinst.ini"
  fi
  if ! grep -q "^\[$1\]" "$dir/odbcinst.ini"; then
    echo "ODBC driver $1 not found (install libsqliteodbc / odbc-postgresql)" >&2
    exit 1
  fi
}

case "$kind" in
  sqlite)
    [ $# -le 2 ] || usage
    database="$dir/kovra.db"
    write_odbcinst SQLite3
    # Database must be absolute: an empty or unresolvable name would open a
    # throw-away database. NoCreat makes a missing file a connect failure
    # instead of a new empty catalogue. Timeout lets two loggers wait for
    # each other's writes; WAL keeps readers from blocking the writer.
    case "${SQLITE_SETTINGS:-wal}" in
      wal) journal=$'JournalMode=WAL\nSyncPragma=NORMAL\n' ;;
      defaults) journal="" ;;
      *) usage ;;
    esac
    {
      cat <<INI
[$dsn]
Description=Selvadur catalogue (SQLite)
Driver=SQLite3
Database=$database
Timeout=5000
INI
      printf '%s' "$journal"
      echo "NoCreat=1"
    } >"$dir/odbc.ini"
    if [ ! -e "$database" ]; then
      sqlite3 "$database" <"$here/../catalogue/schema_sqlite.sql"
    fi
    ;;
  postgres)
    [ $# -ge 3 ] && [ $# -le 4 ] || usage
    port="$3"
    database="${4:-kovra}"
    write_odbcinst "PostgreSQL Unicode"
    cat >"$dir/odbc.ini" <<INI
[$dsn]
Description=Selvadur catalogue (PostgreSQL)
Driver=PostgreSQL Unicode
Servername=127.0.0.1
Port=$port
Database=$database
INI
    ;;
  *)
    usage
    ;;
esac

echo "export ODBCSYSINI=$dir"
echo "export ODBCINI=$dir/odbc.ini"
