#!/usr/bin/env bash
# Cost of a request against the size of the catalogue: a SQLite catalogue of
# STATIONS stations x 3 channels x DAYS day rows (default 500 x 6570, about
# 18 years: 9,855,000 rows), made here in one transaction, every row of a
# stream pointing at one sparse file of a day at 100 sps. Then
# selvadur-fdsnws answers, with curl's total time and the service's peak
# RSS (VmHWM) after each: a 10 s dataselect of one stream, a year's
# availability of one stream, a day's dataselect of one stream.
#   bench/catalogue_size.sh [STATIONS] [DAYS]   (BUILD=dir of the programs,
#   default build-rel, built if missing; KEEP=1 keeps the work directory)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build-rel}"
stations="${1:-500}"
days="${2:-6570}"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

if [ ! -x "$build/selvadur-fdsnws" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSELVADUR_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target selvadur-fdsnws >/dev/null
fi
require_tools "$build/selvadur-fdsnws" /usr/bin/time
command -v sqlite3 >/dev/null || { echo "missing sqlite3" >&2; exit 1; }

make_catalogue sqlite "$work" kovra
export ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"
day_bytes=$((86400 * 100 * 4))
first=$((start - (days - 400) * 86400))  # the newest rows lie a little after `start`
made_at=$(date +%s.%N)
for ((s = 0; s < stations; s++)); do
  sta=$(printf 'S%03d' "$s")
  mkdir -p "$work/data/$sta"
  for ch in BHZ BHN BHE; do truncate -s "$day_bytes" "$work/data/$sta/$ch.f"; done
done
sqlite3 "$work/kovra.db" <<SQL
begin;
insert into FILELIST (STA,TBEGIN,TQTY,SPS,GAIN,CPATH,DATATYPE,CH,CREATER,FOFF,CALIB,CALPER,LCODE)
with recursive s(j) as (select 0 union all select j+1 from s where j < $stations - 1),
  c(ch) as (values ('BHE'),('BHN'),('BHZ')),
  d(i) as (select 0 union all select i+1 from d where i < $days - 1)
select printf('S%03d', j), $first + i*86400, 86400, 100, 1, ch || '.f', 3, ch, 'bench', 0, 1, 1, '00'
from s, c, d;
commit;
SQL
rows=$(sqlite3 "$work/kovra.db" 'select count(*) from FILELIST')
machine_line
printf 'catalogue: %d rows (%d stations x 3 channels x %d days), made in %.0f s, %d MB\n' "$rows" "$stations" "$days" \
  "$(echo "$(date +%s.%N) - $made_at" | bc -l)" "$(du -m "$work/kovra.db" | cut -f1)"

port="$(free_port)"
"$build/selvadur-fdsnws" odbc=kovra user=kovra password=kov "data=$work/data" "ini=$work/none.ini" \
  "listen=127.0.0.1:$port" threads=2 >"$work/fdsnws.out" 2>&1 &
server_pids+=("$!")
fdsnws_pid=$!
for _ in $(seq 300); do grep -q serving "$work/fdsnws.out" && break; sleep 0.1; done
grep -q serving "$work/fdsnws.out" || { cat "$work/fdsnws.out" >&2; exit 1; }
iso() { date -u -d "@$1" +%Y-%m-%dT%H:%M:%S; }
base="http://127.0.0.1:$port/fdsnws"
ask() {  # ask NAME URL: the median of 5 curl total times, the service's peak RSS after
  local name="$1" url="$2" times=() code
  for _ in 1 2 3 4 5; do
    code=$(curl -s -o "$work/answer" -w '%{http_code} %{time_total}' "$url")
    times+=("${code#* }")
  done
  printf '%-40s HTTP %s, %7d bytes, median %6.1f ms (%s s), service peak RSS %.1f MB\n' "$name" "${code% *}" \
    "$(stat -c %s "$work/answer")" "$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p | awk '{print $1 * 1000}')" \
    "${times[*]}" "$(awk '/VmHWM/{print $2 / 1024}' "/proc/$fdsnws_pid/status")"
}
mid=$((start + 43200))
ask "dataselect 10 s of S250.00.BHZ" "$base/dataselect/1/query?net=XX&sta=S250&loc=00&cha=BHZ&start=$(iso $mid)&end=$(iso $((mid + 10)))"
ask "dataselect 10 s of S250.00.BH? " "$base/dataselect/1/query?net=XX&sta=S250&loc=00&cha=BH?&start=$(iso $mid)&end=$(iso $((mid + 10)))"
ask "availability a year of S250.00.BHZ" "$base/availability/1/query?sta=S250&loc=00&cha=BHZ&start=$(iso $((start - 365 * 86400)))&end=$(iso $start)"
ask "dataselect a day of S250.00.BHZ" "$base/dataselect/1/query?sta=S250&loc=00&cha=BHZ&start=$(iso $mid)&end=$(iso $((mid + 86400)))"
kill "$fdsnws_pid"
