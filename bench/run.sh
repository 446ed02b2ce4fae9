#!/usr/bin/env bash
# All the benchmarks, from one command (see bench/RESULTS.md):
#
#   bench/run.sh [OUT_DIR]
#
# 1. Steim-2 decoding, ours against libmseed (same records, same run),
# 1b. every encoding with its header, ours against libmseed, 2. xfer sample expansion, 3. BufferBlock and the flush, 4. the end-to-end
# station-day (bench/e2e.sh), 5. the server-to-buffer latency
# (bench/latency.sh), packets 5 ms apart (flushes then find the catalogue
# answered a moment ago) and 50 ms apart (each flush probes it). Builds
# what it needs first: build-rel (release, no sanitizers, with the
# benchmarks) and build-lat (release with the latency probe). The
# micro-benchmarks run 5 times each (Steim-2: 9), interleaved in random
# order, and report medians; ratios are taken between medians of the same
# run. Everything is written to OUT_DIR (default build-rel/bench-results)
# and the summary is printed.
#
# Not part of the tests or of CI: the machine's load changes the figures.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
out="${1:-$root/build-rel/bench-results}"
mkdir -p "$out"

build() {  # build DIR CMAKE_OPTIONS...
  local dir="$1"
  shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DSELVADUR_BUILD_TESTS=OFF -DSELVADUR_SANITIZE=OFF "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)" >/dev/null
}
build "$root/build-rel" -DSELVADUR_BUILD_BENCH=ON -DSELVADUR_LATENCY_PROBE=OFF
build "$root/build-lat" -DSELVADUR_BUILD_BENCH=OFF -DSELVADUR_LATENCY_PROBE=ON

{
  echo "date: $(date -u +%Y-%m-%dT%H:%M:%SZ), commit $(git -C "$root" rev-parse --short HEAD)"
  echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
    "$(awk '/MemTotal/{printf "%.1f GiB", $2 / 1048576}' /proc/meminfo), load $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "compiler: $(c++ --version | head -1)"
} | tee "$out/machine.txt"

micro() {  # micro NAME FILTER
  "$root/build-rel/bench/selvadur-bench" --benchmark_filter="$2" --benchmark_repetitions="${REPETITIONS:-5}" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/$1.json" --benchmark_out_format=json >"$out/$1.txt" 2>&1
}

# Median items per second of each benchmark, as "name value" lines.
medians() {  # medians JSON
  jq -r '.benchmarks[] | select(.aggregate_name == "median") | "\(.run_name) \(.items_per_second)"' "$1"
}

echo "== 1. Steim-2 decoding (samples/s, medians; ratio = ours / libmseed)"
# More repetitions here: the ratios are the figures that matter.
REPETITIONS="${STEIM2_REPETITIONS:-9}" micro steim2 '^steim2/'
medians "$out/steim2.json" >"$out/steim2.medians"
awk '
  { split($1, p, "/"); rate[p[2], p[3]] = $2; seen[p[2]] = 1 }
  END {
    n = 0
    split("sine diff+-7 diff+-100 diff+-2000 diff+-100000", known, " ")
    for (i = 1; i <= 5; ++i) if (known[i] in seen) order[++n] = known[i]
    printf "%-14s %10s %10s %10s %10s   %s\n", "signal", "ours", "raw", "raw+float", "unpack", "ours/raw  ours/raw+float  ours/unpack"
    for (i = 1; i <= n; ++i) {
      s = order[i]
      printf "%-14s %9.0fM %9.0fM %9.0fM %9.0fM   %6.2fx  %6.2fx  %6.2fx\n", s, rate[s, "ours"] / 1e6,
        rate[s, "libmseed_raw"] / 1e6, rate[s, "libmseed_raw_float"] / 1e6, rate[s, "libmseed_unpack_float"] / 1e6,
        rate[s, "ours"] / rate[s, "libmseed_raw"], rate[s, "ours"] / rate[s, "libmseed_raw_float"],
        rate[s, "ours"] / rate[s, "libmseed_unpack_float"]
    }
    printf "builds of ours (samples/s):\n"
    for (i = 1; i <= n; ++i) {
      s = order[i]; line = sprintf("  %-14s", s)
      for (key in rate) { split(key, k, SUBSEP); if (k[1] == s && k[2] ~ /^ours_/) line = line sprintf(" %s %.0fM", substr(k[2], 6), rate[key] / 1e6) }
      print line
    }
  }' "$out/steim2.medians" | tee "$out/steim2.summary"

echo "== 1b. Every encoding, header included (samples/s, medians; ratio = ours / libmseed msr_unpack + floats)"
micro encodings '^encodings/'
medians "$out/encodings.json" >"$out/encodings.medians"
awk '
  { n = split($1, p, "/"); key = p[2]; for (i = 3; i < n; ++i) key = key "/" p[i]; rate[key, p[n]] = $2; seen[key] = 1 }
  END {
    printf "%-32s %10s %10s %8s\n", "encoding", "ours", "libmseed", "ratio"
    for (k in seen) {
      if (rate[k, "libmseed_unpack_float"] > 0)
        printf "%-32s %9.0fM %9.0fM %7.2fx\n", k, rate[k, "ours"] / 1e6, rate[k, "libmseed_unpack_float"] / 1e6,
          rate[k, "ours"] / rate[k, "libmseed_unpack_float"]
      else
        printf "%-32s %9.0fM %10s %8s\n", k, rate[k, "ours"] / 1e6, "-", "-"
    }
  }' "$out/encodings.medians" | sort | tee "$out/encodings.summary"

echo "== 2. xfer ExpandDifferences (samples/s, medians)"
micro xfer '^xfer_expand/'
medians "$out/xfer.json" | sort | awk '{printf "%-32s %7.0fM samples/s\n", $1, $2 / 1e6}' | tee "$out/xfer.summary"

echo "== 3. BufferBlock per block and the flush (medians)"
micro buffer '^(buffer_block|flush|catalogue)/'
jq -r '.benchmarks[] | select(.aggregate_name == "median") |
  "\(.run_name) \(.real_time) \(.time_unit) real, \(.cpu_time) \(.time_unit) CPU"' "$out/buffer.json" |
  sed 's|/iterations:[0-9]*||' | sort | awk '{printf "%-42s %10.1f %s %s %10.1f %s %s\n", $1, $2, $3, $4, $5, $6, $7}' |
  tee "$out/buffer.summary"

echo "== 4. End to end, one station-day"
bash "$here/e2e.sh" 5 | tee "$out/e2e.txt"

echo "== 5. Latency, server to stream buffer"
{
  bash "$here/latency.sh" 5
  SECONDS_OF_DATA=1800 bash "$here/latency.sh" 50
} | tee "$out/latency.txt"
