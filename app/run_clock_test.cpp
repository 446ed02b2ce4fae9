// The bound on how long a received sample waits in memory (FLUSH), as the
// receive loop keeps it: on the run's clock, also while the link is silent.
#include "app/run_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "archive/group_commit.h"
#include "archive/segment_writer.h"
#include "archive/stream_table.h"
#include "catalogue/catalogue_db.h"
#include "decode/data_block.h"
#include "testing/testkit/catalogue_param.h"
#include "testing/testkit/make_config.h"
#include "testing/testkit/manual_clock.h"
#include "testing/testkit/temp_dir.h"

namespace {

constexpr double kRate = 100.0;
constexpr double kFirstSample = 1700000000.0;
constexpr double kFlushSeconds = 10.0;
// What a silent link asks for: far longer than FLUSH.
constexpr int kLinkWaitMs = 120000;

class HeldSamplesFlush : public testkit::OnCatalogue {
 protected:
  void SetUp() override {
    OnCatalogue::SetUp();
    if (HasFatalFailure()) return;
    streams_.settings.data_dir = data_.File("data");
    fixture().Configure(catalogue_settings_);
    catalogue_ = std::make_unique<CatalogueDb>(catalogue_settings_);
    ASSERT_TRUE(catalogue_->Connect());
  }

  // What the loop does with a unit: buffers its block, then ticks.
  void Receive(RunClock& clock, int count) {
    DataBlock& block = *block_;
    std::strcpy(block.station, "ABCD");
    std::strcpy(block.channel, "BHZ");
    block.location = "00";
    block.start_time = kFirstSample + buffered_ / kRate;
    block.sample_interval = 1.0 / kRate;
    block.sample_count = count;
    for (int i = 0; i < count; ++i) block.float_samples[i] = static_cast<float>(buffered_ + i);
    buffered_ += count;
    streams_.table.NameStreamFiles(block);
    streams_.table.BufferBlock(block, *catalogue_);
    clock.Tick();
  }

  // The rows' sample counts once the writer has committed `rows` rows
  // (it works beside the loop); empty when it did not within seconds.
  std::vector<std::string> RowsOnceThere(size_t rows, const std::string& samples) {
    for (int waited_ms = 0; waited_ms < 5000; waited_ms += 5) {
      std::vector<std::string> counts;
      for (const auto& row : fixture().Query("select TQTY from FILELIST order by NINDEX"))
        counts.push_back(std::to_string(static_cast<int>(std::lround(std::stod(row[0]) * kRate))));
      if (counts.size() == rows && counts.back() == samples) return counts;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
  }

  testkit::TempDir data_{"selvadur-held-flush"};
  testkit::ConfiguredStreams streams_{"ABCD", {{"BHZ", {"00"}}}, kFirstSample};
  CatalogueSettings catalogue_settings_;
  std::unique_ptr<CatalogueDb> catalogue_;
  std::unique_ptr<DataBlock> block_ = std::make_unique<DataBlock>();
  int buffered_ = 0;
};

// Samples that fill no segment are written, synced and registered FLUSH
// seconds after they were received: the silent link's long wait is cut at
// that moment. What follows lengthens the same row in place.
TEST_P(HeldSamplesFlush, ASilentLinksWaitEndsAtTheDeadlineAndTheRowGrowsInPlace) {
  testkit::ManualClock clock(1.8e9);
  SegmentWriter writer(streams_.table, *catalogue_);
  streams_.table.segment_writer = &writer;
  CommitBeforeWaitClock commit_clock(clock, writer);
  RunClock run_clock(commit_clock);
  run_clock.FlushHeldAfter(kFlushSeconds, &streams_.table, &writer);

  const double received_at = clock.Now();
  Receive(run_clock, 300);
  // Nothing goes before its time.
  clock.Advance(kFlushSeconds - 1.0);
  Receive(run_clock, 100);
  EXPECT_TRUE(fixture().Query("select NINDEX from FILELIST").empty());
  // The link waits for a silent server.
  run_clock.WaitReadable(-1, kLinkWaitMs);
  EXPECT_DOUBLE_EQ(clock.Now(), received_at + kFlushSeconds) << "the wait was not cut at the deadline";
  run_clock.WaitReadable(-1, kLinkWaitMs);
  EXPECT_EQ(RowsOnceThere(1, "400"), std::vector<std::string>{"400"});
  EXPECT_FALSE(streams_.table.HoldsSamples());

  // More of the stretch, then silence again: the row grows.
  Receive(run_clock, 250);
  run_clock.WaitReadable(-1, kLinkWaitMs);
  run_clock.WaitReadable(-1, kLinkWaitMs);
  EXPECT_EQ(RowsOnceThere(1, "650"), std::vector<std::string>{"650"});

  run_clock.FlushHeldAfter(0.0, nullptr, nullptr);
  writer.Finish(streams_.table);
  streams_.table.segment_writer = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Backends, HeldSamplesFlush, testkit::kBothBackends, testkit::BackendParamName);

}  // namespace
