#include "archive/segment_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/stream_table.h"
#include "catalogue/catalogue_db.h"
#include "platform/file_system.h"
#include "testing/testkit/catalogue_param.h"
#include "testing/testkit/make_config.h"
#include "testing/testkit/temp_dir.h"

namespace {

constexpr double kRate = 100.0;
constexpr double kFirstSample = 1700000000.0;
constexpr int kCount = 1000;

// Passes the file calls on; a data sync notes how many rows the catalogue
// held at that moment, and an open waits while the gate is shut.
class GatedFiles : public platform::FileSystem {
 public:
  explicit GatedFiles(testkit::CatalogueFixture& fixture) : fixture_(fixture) {}

  bool OpenAppend(platform::AppendFile& file, const std::string& path, bool* created) override {
    std::unique_lock lock(mutex_);
    opened_.notify_all();
    ++opens_;
    gate_opened_.wait(lock, [&] { return open_; });
    return FileSystem::OpenAppend(file, path, created);
  }
  bool SyncData(platform::AppendFile& file) override {
    rows_at_syncs.push_back(fixture_.Query("select count(*) from FILELIST")[0][0]);
    return FileSystem::SyncData(file);
  }
  void Shut() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    gate_opened_.notify_all();
  }
  // Waits until the writer is at the gate.
  void AwaitOpenCall() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return opens_ > 0; });
  }

  // Written by the writer thread, read after its Finish.
  std::vector<std::string> rows_at_syncs;

 private:
  testkit::CatalogueFixture& fixture_;
  std::mutex mutex_;
  std::condition_variable gate_opened_;
  std::condition_variable opened_;
  bool open_ = true;
  int opens_ = 0;
};

class SegmentWriterTest : public testkit::OnCatalogue {
 protected:
  void SetUp() override {
    OnCatalogue::SetUp();
    if (HasFatalFailure()) return;
    streams_.settings.data_dir = data_.File("data");
    streams_.table.channels[0].streams[0].file_name = "BHZ.ABCD";
    fixture().Configure(catalogue_settings_);
    catalogue_ = std::make_unique<CatalogueDb>(catalogue_settings_);
    ASSERT_TRUE(catalogue_->Connect());
  }

  StreamBuffer& stream() { return streams_.table.channels[0].streams[0]; }

  // Fills the stream's segment with the next `kCount` samples and marks it
  // for the flush, as BufferBlock does; `gap` seconds after the last one.
  void NextSegment(double gap = 0.0) {
    StreamBuffer& s = stream();
    s.segment_start = next_start_ + gap;
    s.segment_count = kCount;
    s.sample_rate = kRate;
    s.segment_duration = kCount / kRate;
    for (int i = 0; i < kCount; ++i) s.samples[i] = static_cast<float>(written_ + i);
    written_ += kCount;
    next_start_ = s.segment_start + s.segment_duration;
    s.flush_pending = true;
  }

  std::vector<float> FileSamples() {
    std::ifstream file(streams_.settings.data_dir + "/ABCD/BHZ.ABCD", std::ios::binary);
    std::vector<float> samples(written_ + 1);
    file.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    samples.resize(static_cast<size_t>(file.gcount()) / sizeof(float));
    return samples;
  }

  testkit::TempDir data_{"selvadur-writer"};
  testkit::ConfiguredStreams streams_{"ABCD", {{"BHZ", {"00"}}}, kFirstSample};
  CatalogueSettings catalogue_settings_;
  std::unique_ptr<CatalogueDb> catalogue_;
  int written_ = 0;
  double next_start_ = kFirstSample;
};

// What the loop hands over is written and registered in its order: each
// commit request commits what came before it, every file's bytes are
// durable before a row points at them, and the end of the run waits for
// all of it, the segment still in the buffer included.
TEST_P(SegmentWriterTest, WritesAndCommitsInTheOrderHandedOver) {
  GatedFiles files(fixture());
  streams_.table.flush_state.file_system = &files;
  {
    SegmentWriter writer(streams_.table, *catalogue_);
    streams_.table.segment_writer = &writer;
    NextSegment();
    writer.HandOver(streams_.table);
    NextSegment();
    writer.HandOver(streams_.table);
    EXPECT_TRUE(writer.HasCommitWork());
    writer.Commit();
    EXPECT_FALSE(writer.HasCommitWork());
    NextSegment(5.0);
    writer.HandOver(streams_.table);
    NextSegment();  // left in the buffer: the end writes it
    writer.Finish(streams_.table);
    EXPECT_EQ(stream().segment_count, 0);
    EXPECT_EQ(writer.RegistrationsWaiting(), 0u);
  }
  // The first commit found no row; the end's found the first.
  EXPECT_EQ(files.rows_at_syncs, (std::vector<std::string>{"0", "1"}));
  const auto rows = fixture().Query("select FOFF, TQTY from FILELIST order by NINDEX");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "0");
  EXPECT_NEAR(std::stod(rows[0][1]), 2 * kCount / kRate, 1e-9);
  EXPECT_EQ(rows[1][0], std::to_string(2 * kCount * 4));
  EXPECT_NEAR(std::stod(rows[1][1]), 2 * kCount / kRate, 1e-9);
  const std::vector<float> samples = FileSamples();
  ASSERT_EQ(samples.size(), static_cast<size_t>(written_));
  for (int i = 0; i < written_; ++i) ASSERT_EQ(samples[i], static_cast<float>(i)) << i;
}

// While the writer cannot go on (a disk that does not answer), the loop
// fills the queue up to its bound and then waits: nothing is dropped, and
// everything is written once the disk answers.
TEST_P(SegmentWriterTest, AFullQueueHoldsTheLoopBackInsteadOfDropping) {
  GatedFiles files(fixture());
  files.Shut();
  streams_.table.flush_state.file_system = &files;
  const size_t segment_bytes = kSegmentCapacity * sizeof(float) + kQueuedWorkBytes;
  SegmentWriter writer(streams_.table, *catalogue_, 2 * segment_bytes);
  std::atomic<int> handed{0};
  std::thread loop([&] {
    for (int i = 0; i < 5; ++i) {
      NextSegment(1.0);
      writer.HandOver(streams_.table);
      ++handed;
    }
  });
  files.AwaitOpenCall();
  // The first segment is in the writer's hands, the second waits; the
  // third cannot be handed over.
  for (int waited_ms = 0; handed.load() < 2 && waited_ms < 5000; ++waited_ms)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(handed.load(), 2);
  files.Open();
  loop.join();
  EXPECT_EQ(handed.load(), 5);
  stream().segment_count = 0;  // handed over: nothing left for the end
  writer.Finish(streams_.table);
  EXPECT_EQ(FileSamples().size(), static_cast<size_t>(written_));
  EXPECT_EQ(fixture().Query("select count(*) from FILELIST")[0][0], "5");
}

INSTANTIATE_TEST_SUITE_P(Backends, SegmentWriterTest, testkit::kBothBackends, testkit::BackendParamName);

}  // namespace
