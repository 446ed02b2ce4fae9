// What making a segment's bytes durable costs: the append of one full
// segment to a waveform file held open, with and without the fdatasync that
// must precede the registration of its row, and one sync for ten segments
// (what a grouped commit pays per file during a backfill); and what a new
// file costs, with and without the sync of its directory that makes its
// name durable before its first row (once per file: with day files, once
// per stream and UTC day).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/stream_buffer.h"
#include "platform/append_file.h"
#include "platform/files.h"
#include "testing/testkit/temp_dir.h"

namespace {

// One full segment of floats.
const std::vector<float>& Segment() {
  static const std::vector<float> samples(kMaxSegmentSamples, 1.5f);
  return samples;
}

// Appends `segments_per_sync` segments, then makes them durable when
// `segments_per_sync` > 0; appends only when it is 0. The file is truncated
// now and then (outside the timing) so that it stays small.
void AppendSegments(benchmark::State& state, int segments_per_sync) {
  testkit::TempDir dir("selvadur-file-bench");
  const std::string path = dir.File("segment.f32");
  platform::AppendFile file;
  if (!file.Open(path)) {
    state.SkipWithError("cannot open the file");
    return;
  }
  const std::vector<float>& samples = Segment();
  const size_t bytes = samples.size() * sizeof(float);
  const int per_iteration = segments_per_sync > 0 ? segments_per_sync : 1;
  int64_t appended = 0;
  for (auto _ : state) {
    for (int i = 0; i < per_iteration; ++i) {
      if (!file.Append(samples.data(), bytes)) state.SkipWithError("append failed");
    }
    if (segments_per_sync > 0 && !file.SyncData()) state.SkipWithError("sync failed");
    appended += per_iteration;
    if (appended >= 4096) {
      state.PauseTiming();
      file.Close();
      std::remove(path.c_str());
      if (!file.Open(path)) state.SkipWithError("cannot open the file");
      appended = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations() * per_iteration);
  state.SetBytesProcessed(state.iterations() * per_iteration * static_cast<int64_t>(bytes));
}

// Creates a new file, appends one full segment and makes it durable, then
// syncs the directory when `sync_directory`. The files are removed now and
// then, outside the timing.
void NewFile(benchmark::State& state, bool sync_directory) {
  testkit::TempDir dir("selvadur-file-bench");
  const std::vector<float>& samples = Segment();
  const size_t bytes = samples.size() * sizeof(float);
  std::vector<std::string> made;
  for (auto _ : state) {
    made.push_back(dir.File("day-" + std::to_string(made.size())));
    platform::AppendFile file;
    bool created = false;
    if (!file.Open(made.back(), &created) || !created) state.SkipWithError("cannot create the file");
    if (!file.Append(samples.data(), bytes) || !file.SyncData()) state.SkipWithError("cannot write the file");
    if (sync_directory && !platform::SyncDirectory(dir.path())) state.SkipWithError("directory sync failed");
    if (made.size() >= 512) {
      state.PauseTiming();
      for (const std::string& path : made) std::remove(path.c_str());
      made.clear();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(AppendSegments, append_only, 0);
BENCHMARK_CAPTURE(AppendSegments, sync_each, 1);
BENCHMARK_CAPTURE(AppendSegments, sync_per_10_segments, 10);
BENCHMARK_CAPTURE(NewFile, data_only, false);
BENCHMARK_CAPTURE(NewFile, data_and_directory, true);

}  // namespace
