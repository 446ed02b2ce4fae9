#!/usr/bin/env bash
# A throw-away PostgreSQL 15 cluster for the catalogue, on 127.0.0.1 only.
#
#   pg-cluster.sh start  DIR PORT          create the cluster in DIR when new,
#                                          start it, make sure the catalogue role
#                                          and database exist with the schema
#   pg-cluster.sh stop   DIR PORT          orderly stop
#   pg-cluster.sh kill   DIR PORT          immediate stop, as if the server died
#   pg-cluster.sh status DIR PORT          exit 0 when running, 3 when not
#   pg-cluster.sh createdb DIR PORT NAME [empty]
#                                          one more catalogue database NAME owned
#                                          by the catalogue role, with the schema
#                                          unless "empty"
#
# The role, its password and the database are CATALOGUE_USER (kovra),
# CATALOGUE_PASSWORD (kov) and CATALOGUE_DATABASE (kovra). With
# CATALOGUE_CREATEDB=yes the role may create databases (for a test program
# that cannot run this script and makes its catalogues itself). The server refuses
# to run as root, so as root everything runs as the postgres user and DIR is
# handed to it. Nothing outside DIR is used: the socket lives in DIR too.
set -euo pipefail

usage() {
  echo "usage: $0 start|stop|kill|status DIR PORT | createdb DIR PORT NAME [empty]" >&2
  exit 2
}

[ $# -ge 3 ] || usage
action="$1"
mkdir -p "$2"
dir="$(cd "$2" && pwd)"
port="$3"
here="$(cd "$(dirname "$0")" && pwd)"
schema="$here/../catalogue/schema_postgres.sql"
pgbin="${PGBIN:-/usr/lib/postgresql/15/bin}"
role="${CATALOGUE_USER:-kovra}"
password="${CATALOGUE_PASSWORD:-kov}"
database="${CATALOGUE_DATABASE:-kovra}"
data="$dir/data"
owner=postgres

cd /  # the postgres user may not enter the caller's directory

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$owner" -- "$@"
  else
    "$@"
  fi
}

# Names and the password never enter SQL text or a command line (where
# every user of the machine can read them in the process list): they travel
# in the environment and psql quotes them, :'var' as a literal and :"var" as
# an identifier.
# (runuser passes the environment on.)
export PGC_ROLE="$role" PGC_PASSWORD="$password" PGC_NAME=""

admin_sql() {  # admin_sql < SQL: runs as the superuser over the cluster's own socket
  {
    printf '%s\n' '\getenv role PGC_ROLE' '\getenv password PGC_PASSWORD' '\getenv name PGC_NAME'
    cat
  } | as_owner "$pgbin/psql" -X -q -t -A -v ON_ERROR_STOP=1 -h "$dir" -p "$port" -d postgres
}

# Loads the schema as the catalogue role, so that the role owns its tables.
load_schema() {  # load_schema DATABASE
  PGPASSWORD="$password" "$pgbin/psql" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" \
    -U "$role" -d "$1" -f "$schema" >/dev/null
}

create_database() {  # create_database NAME [empty]
  export PGC_NAME="$1"
  if [ -z "$(admin_sql <<<"select 1 from pg_database where datname = :'name'")" ]; then
    admin_sql <<<'create database :"name" owner :"role"'
    if [ "${2:-}" != empty ]; then
      load_schema "$1"
    fi
  fi
}

case "$action" in
  start)
    if [ "$(id -u)" -eq 0 ]; then
      chown "$owner": "$dir"
    fi
    chmod 700 "$dir"
    if [ ! -e "$data/PG_VERSION" ]; then
      as_owner "$pgbin/initdb" -D "$data" -U postgres -E UTF8 --locale=C \
        --auth-local=trust --auth-host=scram-sha-256 >"$dir/initdb.log"
    fi
    # fsync off by default: the cluster is thrown away, durability across a
    # machine crash buys nothing in tests. Benchmarks of durable settings set
    # PG_FSYNC=on; PG_SERVER_OPTIONS adds server settings (for instance
    # "-c max_connections=200" for a fleet of loggers).
    as_owner "$pgbin/pg_ctl" -D "$data" -l "$dir/server.log" -w -t 60 \
      -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=${PG_FSYNC:-off} ${PG_SERVER_OPTIONS:-}" start >/dev/null
    if [ -z "$(admin_sql <<<"select 1 from pg_roles where rolname = :'role'")" ]; then
      admin_sql <<<"create role :\"role\" login password :'password'"
    fi
    if [ "${CATALOGUE_CREATEDB:-no}" = yes ]; then
      admin_sql <<<'alter role :"role" createdb'
    fi
    create_database "$database"
    ;;
  stop | kill)
    mode=fast
    [ "$action" = kill ] && mode=immediate
    if as_owner "$pgbin/pg_ctl" -D "$data" status >/dev/null 2>&1; then
      as_owner "$pgbin/pg_ctl" -D "$data" -m "$mode" -w -t 60 stop >/dev/null
    fi
    ;;
  status)
    as_owner "$pgbin/pg_ctl" -D "$data" status
    ;;
  createdb)
    [ $# -ge 4 ] || usage
    create_database "$4" "${5:-}"
    ;;
  *)
    usage
    ;;
esac
