#!/usr/bin/env bash
# The main job on the embedded default catalogue: sets up a SQLite catalogue,
# starts our test data server with ten minutes of synthetic data (three
# channels, two location codes, a gap), lets build/selvadur archive the
# window, shows the FILELIST rows and the files written, checks the archive,
# extracts it to miniSEED and ends with the path of a plot of one stream.
#   testing/demo.sh [BUILD_DIR]     (default: build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
work="$build/demo"
rm -rf "$work"
mkdir -p "$work"

eval "$(bash "$root/testing/catalogue-setup.sh" "$work/odbc" sqlite | grep '^export ')"

start=1700000000   # 2023-11-14 22:13:20 UTC
"$build/selvadur-testserver" --port 0 --station DEMO --network XX --channels BHZ,BHN,BHE \
  --locations "00," --rate 100 --start "$start" --seconds 600 --signal sine \
  --gap-at 300 --gap-seconds 10 >"$work/server.out" 2>"$work/server.err" &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q '^PORT ' "$work/server.out" 2>/dev/null && break
  sleep 0.05
done
port="$(awk '/^PORT /{print $2}' "$work/server.out")"
[ -n "$port" ] || { echo "test server did not start" >&2; cat "$work/server.err" >&2; exit 1; }

cat >"$work/Selvadur.ini" <<INI
[GROUP1]
STATION=DEMO
SERVER=127.0.0.1
SRV_TYPE=seed
PORT=$port
LCODE=00,??
CHAN=BHZ,BHN,BHE

[DATA]
DIR=$work/data
INI

echo "== selvadur gr=1 (SeedLink server on 127.0.0.1:$port, catalogue DSN kovra on $work/odbc/kovra.db)"
"$build/selvadur" gr=1 "ini=$work/Selvadur.ini" "tw=2023,11,14,22,13,20:2023,11,14,22,23,20" </dev/null
echo "== exit status $?"
echo "== FILELIST"
sqlite3 -header -column "$work/odbc/kovra.db" \
  "select NINDEX, STA, CH, LCODE, CPATH, TBEGIN, TQTY, SPS, FOFF from FILELIST order by CH, LCODE, TBEGIN"
echo "== files in $work/data/DEMO"
ls -l "$work/data/DEMO"
echo "== selvadur-check"
"$build/selvadur-check" "ini=$work/Selvadur.ini" station=DEMO
echo "== selvadur-extract"
"$build/selvadur-extract" "ini=$work/Selvadur.ini" station=DEMO chan=BHZ lcode=00 \
  "tw=2023,11,14,22,13,20:2023,11,14,22,23,20" "out=$work/demo.mseed"
echo "== selvadur-plot"
"$build/selvadur-plot" "ini=$work/Selvadur.ini" station=DEMO chan=BHZ lcode=00 \
  "tw=2023,11,14,22,13,20:2023,11,14,22,23,20" "out=$work/demo.png"
