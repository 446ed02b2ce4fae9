#!/usr/bin/env bash
# The logger's end-to-end and fault runs under ThreadSanitizer: the receive
# loop and the segment writer beside it (archive/segment_writer.h) share
# only their queue, and this is where a slip would show. The logger
# programs the tests start are built with it too.
#   testing/tsan.sh [BUILD_DIR]   (default build-tsan)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-tsan}"
cmake -S "$root" -B "$build" -DSELVADUR_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELVADUR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target selvadur selvadur-testserver selvadur_tests >/dev/null
runs='CatalogueFaults.*:FaultRun.*:ServerFaults.*:FieldRuns.*:*DriverRun.*:*LiveRun.*:*ResumeRuns.*'
runs+=':*SegmentWriter*:*GroupCommit*:*SegmentFlush*'
# A report fails the run (and a logger program the tests start exits 66).
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# ThreadSanitizer's memory layout does not fit every randomised address
# space of newer kernels; without randomisation it always does. A container
# may forbid turning randomisation off: then the tests run as they are.
cd "$build"
no_aslr=(setarch "$(uname -m)" -R)
"${no_aslr[@]}" true 2>/dev/null || no_aslr=()
exec "${no_aslr[@]}" ./selvadur_tests --gtest_filter="$runs" --gtest_brief=1
