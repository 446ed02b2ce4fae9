// Stream buffering and the segment flush: BufferBlock per block with 3 and
// 30 streams, and the parts of one flush, on real catalogues.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/flush.h"
#include "archive/stream_table.h"
#include "bench/bench_data.h"
#include "catalogue/catalogue_db.h"
#include "decode/data_block.h"
#include "testing/testkit/catalogue_fixture.h"
#include "testing/testkit/make_config.h"
#include "testing/testkit/temp_dir.h"

namespace {

using testkit::CatalogueBackend;

constexpr double kRate = 100.0;
constexpr double kInterval = 1.0 / kRate;
constexpr double kFirstSample = 1700000000.0;
// Samples per block: what a 512-byte record of the test server's sine holds.
constexpr int kBlockSamples = 400;
// Blocks a stream takes per segment: the last of them starts the next one.
constexpr int64_t kBlocksPerSegment = kMaxSegmentSamples / kBlockSamples + 1;
// A flush writes 19.6 KB; this bounds what one benchmark leaves on disk.
constexpr int64_t kFlushIterations = 3000;
const char* const kLocations[] = {"00", "10", "20"};
// Channel codes C10, C11, ...
constexpr int kFirstChannelNumber = 10;

// A configuration of `channels` x `locations` streams, its catalogue and one
// block per stream, as the driver would hold them.
class Station {
  // First: the catalogue and the files outlive the objects that use them.
  // `channels` channels with `locations` location codes each.
  static std::vector<testkit::ChannelSetup> Setups(int channels, int locations) {
    std::vector<testkit::ChannelSetup> setups;
    for (int c = 0; c < channels; ++c) {
      // Room for any int, though the codes stay within kCodeFieldSize.
      char code[sizeof "C-2147483648"];
      std::snprintf(code, sizeof code, "C%d", kFirstChannelNumber + c);
      setups.push_back({code, std::vector<std::string>(kLocations, kLocations + locations)});
    }
    return setups;
  }

  testkit::CatalogueFixture fixture_;
  testkit::TempDir data_;

 public:
  Station(int channels, int locations, CatalogueBackend backend)
      : fixture_(backend), data_("selvadur-bench-data"), streams("ABC", Setups(channels, locations), kFirstSample) {
    streams.settings.data_dir = data_.path();
    for (const ChannelStreams& channel : config.channels) {
      for (const StreamBuffer& stream : channel.streams) {
        auto block = std::make_unique<DataBlock>();
        std::snprintf(block->station, sizeof block->station, "%s", "ABC");
        std::snprintf(block->channel, sizeof block->channel, "%s", channel.code.c_str());
        block->location = stream.location;
        block->sample_interval = kInterval;
        block->sample_count = kBlockSamples;
        block->start_time = kFirstSample;
        for (int i = 0; i < kBlockSamples; ++i) block->float_samples[i] = static_cast<float>(i % 97);
        blocks.push_back(std::move(block));
      }
    }
    for (const auto& block : blocks) config.NameStreamFiles(*block);
    fixture_.Configure(catalogue_settings);
    ready = fixture_.ready() && catalogue.Connect();
  }

  StreamBuffer& stream(size_t index) {
    const size_t per_channel = config.channels[0].streams.size();
    return config.channels[index / per_channel].streams[index % per_channel];
  }

  testkit::ConfiguredStreams streams;
  StreamTable& config = streams.table;
  CatalogueSettings catalogue_settings;
  CatalogueDb catalogue{catalogue_settings};
  std::vector<std::unique_ptr<DataBlock>> blocks;
  bool ready = false;
};

// The station, or nullptr when its catalogue could not be made (the
// benchmark is then skipped).
std::unique_ptr<Station> ReadyStation(benchmark::State& state, int channels, int locations,
                                      CatalogueBackend backend) {
  auto station = std::make_unique<Station>(channels, locations, backend);
  if (station->ready) return station;
  state.SkipWithError("no catalogue");
  return nullptr;
}

// Blocks go to the streams in turn, each continuing its stream. With
// `flushing` the segments fill up and are flushed as in a run; without, a
// segment about to fill is cut back to its last block beforehand, so only
// the appending path is timed.
void BufferBlocks(benchmark::State& state, int channels, int locations, bool flushing) {
  const auto ready = ReadyStation(state, channels, locations, CatalogueBackend::kSqlite);
  if (!ready) return;
  Station& station = *ready;
  const size_t streams = station.blocks.size();
  size_t next = 0;
  for (auto _ : state) {
    DataBlock& block = *station.blocks[next];
    if (!flushing) {
      StreamBuffer& stream = station.stream(next);
      if (stream.segment_count + kBlockSamples > kMaxSegmentSamples) {
        stream.segment_start += stream.segment_duration - kBlockSamples * kInterval;
        stream.segment_duration = kBlockSamples * kInterval;
        stream.segment_count = kBlockSamples;
      }
    }
    station.config.BufferBlock(block, station.catalogue);
    block.start_time += kBlockSamples * kInterval;
    next = next + 1 == streams ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["flushes_per_block"] = flushing ? 1.0 / kBlocksPerSegment : 0.0;
}

// One full segment of one stream, continuing the last, flushed: the
// liveness probe, the file append and the row's extension.
void FlushFullSegment(benchmark::State& state, CatalogueBackend backend) {
  const auto ready = ReadyStation(state, 1, 1, backend);
  if (!ready) return;
  Station& station = *ready;
  StreamBuffer& stream = station.stream(0);
  stream.sample_rate = kRate;
  stream.segment_start = kFirstSample;
  for (auto _ : state) {
    stream.segment_count = kMaxSegmentSamples;
    stream.segment_duration = kMaxSegmentSamples * kInterval;
    stream.flush_pending = true;
    FlushSegments(station.catalogue, station.config);
    stream.segment_start += stream.segment_duration;
  }
  state.SetItemsProcessed(state.iterations());
}

// The catalogue's share of a flush, alone.
void Probe(benchmark::State& state, CatalogueBackend backend) {
  const auto ready = ReadyStation(state, 1, 1, backend);
  if (!ready) return;
  Station& station = *ready;
  for (auto _ : state) benchmark::DoNotOptimize(station.catalogue.IsConnected());
  state.SetItemsProcessed(state.iterations());
}

void Extend(benchmark::State& state, CatalogueBackend backend) {
  const auto ready = ReadyStation(state, 1, 1, backend);
  if (!ready) return;
  Station& station = *ready;
  CatalogueDb& db = station.catalogue;
  const std::string& file = station.stream(0).file_name;
  double length = kMaxSegmentSamples * kInterval;
  if (db.InsertSegment("ABC", kFirstSample, length, kRate, file, "C10", 0.0, 0.0, 0, "00") != CatalogueStatus::kOk) {
    state.SkipWithError("insert failed");
    return;
  }
  for (auto _ : state) {
    const double longer = length + kMaxSegmentSamples * kInterval;
    if (db.ExtendSegment(longer, "ABC", "C10", kFirstSample, length, "00", file, 0) != CatalogueStatus::kOk) {
      state.SkipWithError("update failed");
      break;
    }
    length = longer;
  }
  state.SetItemsProcessed(state.iterations());
}

struct Registration {
  Registration() {
    benchmark::RegisterBenchmark("buffer_block/3streams/append_only",
                                 [](benchmark::State& s) { BufferBlocks(s, 3, 1, false); });
    benchmark::RegisterBenchmark("buffer_block/30streams/append_only",
                                 [](benchmark::State& s) { BufferBlocks(s, 10, 3, false); });
    benchmark::RegisterBenchmark("buffer_block/3streams/with_flush_sqlite",
                                 [](benchmark::State& s) { BufferBlocks(s, 3, 1, true); })
        ->Iterations(kFlushIterations * kBlocksPerSegment);
    benchmark::RegisterBenchmark("buffer_block/30streams/with_flush_sqlite",
                                 [](benchmark::State& s) { BufferBlocks(s, 10, 3, true); })
        ->Iterations(kFlushIterations * kBlocksPerSegment);
    const std::pair<const char*, CatalogueBackend> backends[] = {{"sqlite", CatalogueBackend::kSqlite},
                                                                 {"postgres", CatalogueBackend::kPostgres}};
    for (const auto& [name, backend] : backends) {
      const CatalogueBackend b = backend;
      benchmark::RegisterBenchmark(bench::Name({"flush", "full_segment", name}).c_str(),
                                   [b](benchmark::State& s) { FlushFullSegment(s, b); })
          ->Iterations(kFlushIterations);
      benchmark::RegisterBenchmark(bench::Name({"catalogue", "probe", name}).c_str(),
                                   [b](benchmark::State& s) { Probe(s, b); });
      benchmark::RegisterBenchmark(bench::Name({"catalogue", "extend", name}).c_str(),
                                   [b](benchmark::State& s) { Extend(s, b); })
          ->Iterations(kFlushIterations);
    }
  }
} registration;

}  // namespace
