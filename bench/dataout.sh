#!/usr/bin/env bash
# Data out at size: selvadur-extract, selvadur-plot and selvadur-fdsnws over
# an archive of DAYS days (default 30) of three streams at 100 sps, made
# here (SQLite catalogue, one row an hour, whole-number samples), against
# `cat` of the same bytes. Peak RSS and wall time from /usr/bin/time; the
# service's peak RSS from its /proc status (VmHWM) after a long answer.
#   bench/dataout.sh [DAYS]      (builds build-rel if its programs are missing)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build-rel}"
days="${1:-30}"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

if [ ! -x "$build/selvadur-extract" ] || [ ! -x "$build/selvadur-fdsnws" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSELVADUR_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target selvadur-extract selvadur-plot selvadur-fdsnws >/dev/null
fi
require_tools "$build/selvadur-extract" "$build/selvadur-plot" "$build/selvadur-fdsnws" /usr/bin/time
command -v curl >/dev/null || { echo "missing curl" >&2; exit 1; }

make_catalogue sqlite "$work" kovra
export ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"
mkdir -p "$work/data/ABC"
python3 - "$work" "$days" "$start" <<'PY'
import array, math, sqlite3, sys
work, days, start = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
hour = 3600 * 100
# One hour of whole-number samples (a sine and a little noise), repeated.
block = array.array("f", (float(round(1000 * math.sin(2 * math.pi * i / 2000)) + (i * 7919) % 201 - 100)
                          for i in range(hour)))
if sys.byteorder != "little":
    block.byteswap()
raw = block.tobytes()
db = sqlite3.connect(work + "/kovra.db")
for channel in ("BHZ", "BHN", "BHE"):
    name = "%s_00.ABC" % channel
    with open(work + "/data/ABC/" + name, "wb") as f:
        for h in range(days * 24):
            f.write(raw)
    db.executemany(
        "insert into FILELIST (STA,TBEGIN,TQTY,SPS,GAIN,CPATH,DATATYPE,CH,CREATER,FOFF,CALIB,CALPER,LCODE) "
        "values ('ABC',?,3600,100,1,?,3,?,'bench',?,1,1,'00')",
        [(start + h * 3600, name, channel, h * len(raw)) for h in range(days * 24)])
db.commit()
PY
file="$work/data/ABC/BHZ_00.ABC"
settings=(odbc=kovra user=kovra password=kov "data=$work/data" "ini=$work/none.ini")
window="tw=$(window_of $((days * 86400)))"
day="tw=$(window_of 86400)"

measure() {  # measure NAME COMMAND...: one line: wall seconds, peak RSS
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "${@:2}" >/dev/null
  read -r wall rss <"$work/time.txt"
  printf '%-34s wall %7.2f s   peak RSS %8.1f MB\n' "$1" "$wall" "$(echo "$rss / 1024" | bc -l)"
  echo "$wall" >"$work/last_wall"
}

machine_line
echo "archive: $days days, 3 streams at 100 sps, $(du -m "$file" | cut -f1) MB per stream"
cat "$file" >/dev/null  # every run below reads from the page cache
/usr/bin/time -f '%e %M' -o "$work/time.txt" sh -c "cat '$file' > '$work/cat.out'"
read -r cat_wall cat_rss <"$work/time.txt"
printf '%-34s wall %7.2f s   peak RSS %8.1f MB\n' "cat into a file" "$cat_wall" "$(echo "$cat_rss / 1024" | bc -l)"
rm -f "$work/cat.out"
for encoding in float32 steim2; do
  measure "extract $days d BHZ $encoding" "$build/selvadur-extract" "${settings[@]}" station=ABC chan=BHZ lcode=00 \
    "$window" "encoding=$encoding" "out=$work/x.mseed"
  printf '%-34s %s MB written, %.2f x cat\n' "" "$(du -m "$work/x.mseed" | cut -f1)" \
    "$(echo "$(cat "$work/last_wall") / $cat_wall" | bc -l)"
  rm -f "$work/x.mseed"
done
measure "plot of a day" "$build/selvadur-plot" "${settings[@]}" station=ABC chan=BHZ lcode=00 "$day" "out=$work/day.png"
# Legible helicorder lines (6 pixels an hour) need the height for them.
measure "plot of $days days" "$build/selvadur-plot" "${settings[@]}" station=ABC chan=BHZ lcode=00 "$window" \
  "height=$((days * 24 * 6 + 200))" "out=$work/all.png"

port="$(free_port)"
"$build/selvadur-fdsnws" "${settings[@]}" "listen=127.0.0.1:$port" threads=2 maxsamples=100000000000 \
  >"$work/fdsnws.out" 2>&1 &
server_pids+=("$!")
fdsnws_pid=$!
for _ in $(seq 100); do grep -q serving "$work/fdsnws.out" && break; sleep 0.1; done
end_iso="$(date -u -d "@$((start + days * 86400))" +%Y-%m-%dT%H:%M:%S)"
start_iso="$(date -u -d "@$start" +%Y-%m-%dT%H:%M:%S)"
idle_rss="$(awk '/VmHWM/{print $2}' "/proc/$fdsnws_pid/status")"
/usr/bin/time -f '%e' -o "$work/time.txt" curl -s -o "$work/answer.mseed" \
  "http://127.0.0.1:$port/fdsnws/dataselect/1/query?sta=ABC&loc=00&cha=BHZ&start=$start_iso&end=$end_iso"
served_rss="$(awk '/VmHWM/{print $2}' "/proc/$fdsnws_pid/status")"
printf '%-34s wall %7.2f s   %s MB answered; service peak RSS %.1f MB (%.1f MB before)\n' \
  "dataselect $days d BHZ (curl)" "$(cat "$work/time.txt")" "$(du -m "$work/answer.mseed" | cut -f1)" \
  "$(echo "$served_rss / 1024" | bc -l)" "$(echo "$idle_rss / 1024" | bc -l)"
kill "$fdsnws_pid"
