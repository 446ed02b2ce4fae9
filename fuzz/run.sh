#!/usr/bin/env bash
# Builds every fuzz target with clang and runs each for a bounded time.
#   fuzz/run.sh [SECONDS_PER_TARGET]   (default 30)
# Seed corpora come from fuzz/corpus/<target>/ when present; findings are
# written to build-fuzz/findings/.
set -euo pipefail
seconds="${1:-30}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DSELVADUR_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
mkdir -p "$build/findings"
status=0
for src in "$root"/fuzz/*_fuzz.cpp; do
  name="$(basename "$src" .cpp)"
  work="$build/corpus/$name"
  mkdir -p "$work"
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  echo "fuzz: $name for ${seconds}s"
  if ! "$build/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$build/findings/$name-" -print_final_stats=0 "$work" "${seeds[@]}" \
       >"$build/$name.log" 2>&1; then
    echo "fuzz: $name FAILED (see $build/$name.log)"
    tail -n 40 "$build/$name.log"
    status=1
  fi
done
exit $status
