// Rows as continuous data makes them, block by block through the stream
// buffers, on both catalogues: each row's TQTY x SPS is exactly its sample
// count, whatever the rates and block sizes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/stream_table.h"
#include "archive/flush.h"
#include "catalogue/catalogue_db.h"
#include "decode/data_block.h"
#include "testing/testkit/catalogue_param.h"
#include "testing/testkit/make_config.h"
#include "testing/testkit/temp_dir.h"

namespace {

constexpr double kStart = 1700000000.0;

// Blocks of `count` samples at `rate`, `blocks` of them one after the other.
struct BlockRun {
  double rate;
  int count;
  int blocks;
};

// A row as the catalogue must hold it, compared in the database itself
// (SQLite rounds doubles to 15 digits on their way out).
struct Row {
  double begin;
  double rate;
  int samples;
  int offset;
};

class StreamRows : public testkit::OnCatalogue {
 protected:
  void SetUp() override {
    OnCatalogue::SetUp();
    if (HasFatalFailure()) return;
    streams_.settings.data_dir = dir_.File("data");
    fixture().Configure(catalogue_settings_);
    ASSERT_TRUE(catalogue_.Connect());
  }

  // Feeds the runs back to back, as the driver does, and ends the run.
  void Feed(const std::vector<BlockRun>& runs) {
    double start = kStart;
    for (const BlockRun& run : runs) {
      for (int b = 0; b < run.blocks; ++b) {
        std::strcpy(block_.station, "ABC");
        std::strcpy(block_.channel, "BHZ");
        block_.location = "00";
        block_.start_time = start;
        block_.sample_interval = 1.0 / run.rate;
        block_.sample_count = run.count;
        for (int i = 0; i < run.count; ++i) block_.float_samples[i] = static_cast<float>(written_++);
        config_.NameStreamFiles(block_);
        config_.BufferBlock(block_, catalogue_);
        start += run.count / run.rate;
      }
    }
    FlushAllSegments(catalogue_, config_);
  }

  void ExpectRows(const std::vector<Row>& rows) {
    EXPECT_EQ(fixture().Query("select NINDEX from FILELIST").size(), rows.size());
    int samples = 0;
    for (const Row& row : rows) {
      char where[512];
      std::snprintf(where, sizeof where,
                    "select NINDEX from FILELIST where abs(TBEGIN - %.17g) < 1e-4 and SPS = %.17g and "
                    "TQTY * SPS = %d and FOFF = %d",
                    row.begin, row.rate, row.samples, row.offset);
      EXPECT_EQ(fixture().Query(where).size(), 1u) << where;
      samples += row.samples;
    }
    EXPECT_EQ(samples, written_) << "every sample in exactly one row";
  }

  testkit::TempDir dir_{"selvadur-rows"};
  testkit::ConfiguredStreams streams_{"ABC", {{"BHZ", {"00"}}}, kStart};
  StreamTable& config_ = streams_.table;
  CatalogueSettings catalogue_settings_;
  CatalogueDb catalogue_{catalogue_settings_};
  DataBlock block_;
  int written_ = 0;
};

// Contiguous data whose rate changes: the samples at the new rate are a row
// of their own, never counted at the old rate.
TEST_P(StreamRows, ARateChangeStartsANewRow) {
  Feed({{100.0, 100, 10}, {50.0, 100, 5}, {100.0, 100, 3}});
  ExpectRows({{kStart, 100.0, 1000, 0}, {kStart + 10.0, 50.0, 500, 4000}, {kStart + 20.0, 100.0, 300, 6000}});
}

// Lengths summed from 0.01 s steps drift below the true value, and a reader
// that truncates TQTY x SPS loses the last sample; counted in samples the
// length is exact.
TEST_P(StreamRows, TheLengthIsTheSampleCountAtTheRate) {
  struct Case {
    const char* name;
    BlockRun run;
  };
  const Case cases[] = {
      {"140-sample blocks at 100 sps", {100.0, 140, 40}},
      {"98-sample blocks at 100 sps", {100.0, 98, 60}},
      {"412-sample blocks at 100 sps", {100.0, 412, 14}},
      {"7-sample blocks at 40 sps", {40.0, 7, 900}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fixture().Exec("delete from FILELIST"));
    config_.channels[0].streams[0].file_name = std::string("file-") + c.name;
    config_.channels[0].streams[0].has_row = false;
    // Each case is a run of its own from kStart: within one run the same
    // times again would be records sent twice.
    config_.channels[0].streams[0].received_end = 0.0;
    written_ = 0;
    Feed({c.run});
    ExpectRows({{kStart, c.run.rate, c.run.count * c.run.blocks, 0}});
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, StreamRows, testkit::kBothBackends, testkit::BackendParamName);

}  // namespace
