#include <gtest/gtest.h>

#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "app/unit_decoder.h"
#include "archive/stream_table.h"
#include "catalogue/catalogue_db.h"
#include "decode/data_block.h"
#include "decode/time_conv.h"
#include "link/server_link.h"
#include "testing/testkit/catalogue_fixture.h"
#include "testing/testkit/catalogue_param.h"
#include "testing/testkit/make_config.h"
#include "testing/testkit/temp_dir.h"

namespace {

constexpr double kRate = 100.0;
constexpr double kInterval = 1.0 / kRate;
constexpr double kStart = 1700000000.0;

// One station with channel BHZ and the locations 00 and "??", on a real
// SQLite catalogue so that the flushes the buffering triggers really run.
class StreamBuffering : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixture_.ready()) << fixture_.error();
    streams_.settings.data_dir = dir_.File("data");
    fixture_.Configure(catalogue_settings_);
    ASSERT_TRUE(catalogue_.Connect());
  }

  // A block of `count` samples starting at `start`.
  DataBlock& Block(double start, int count, const char* location = "00") {
    std::strcpy(block_.station, "ABC");
    std::strcpy(block_.channel, "BHZ");
    block_.location = location;
    block_.start_time = start;
    block_.sample_interval = kInterval;
    block_.sample_count = count;
    for (int i = 0; i < count; ++i) block_.float_samples[i] = static_cast<float>(i);
    return block_;
  }
  // What the driver does with a decoded block.
  void Feed(const DataBlock& block) {
    config_.NameStreamFiles(block);
    config_.BufferBlock(block, catalogue_);
  }
  StreamBuffer& stream(size_t index = 0) { return config_.channels[0].streams[index]; }
  size_t RowCount() { return fixture_.Query("select NINDEX from FILELIST").size(); }

  testkit::CatalogueFixture fixture_{testkit::CatalogueBackend::kSqlite};
  testkit::TempDir dir_{"selvadur-buffering"};
  testkit::ConfiguredStreams streams_{"ABC", {{"bhz", {"00", "??"}}}, CalendarToEpoch(2006, 12, 14, 10, 15, 59.9f)};
  StreamTable& config_ = streams_.table;
  CatalogueSettings catalogue_settings_;
  CatalogueDb catalogue_{catalogue_settings_};
  DataBlock block_;
};

TEST_F(StreamBuffering, FirstBlockOpensASegmentWithoutWritingAnything) {
  Feed(Block(kStart, 100));
  EXPECT_EQ(stream().segment_count, 100);
  EXPECT_DOUBLE_EQ(stream().sample_rate, kRate);
  EXPECT_FALSE(stream().flush_pending);
  EXPECT_EQ(RowCount(), 0u);
  EXPECT_EQ(stream(1).segment_count, 0) << "a location-00 block must not reach the ?? stream";
}

TEST_F(StreamBuffering, ContinuationWithinOneAndAHalfIntervals) {
  // A block that begins further back than the tolerance repeats samples
  // the stream has: those are cut and the rest continues the segment.
  struct Case {
    double offset;  // from the segment's end
    int32_t segment;  // the samples the segment then holds
  } cases[] = {{0.0, 200}, {0.01, 200}, {-0.01, 200}, {0.02, 100}, {-0.02, 198}, {10.0, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Feed(Block(kStart, 100));
    const double end = stream().segment_start + stream().segment_duration;
    Feed(Block(end + c.offset, 100));
    EXPECT_EQ(stream().segment_count, c.segment);
    // Start the next case from a fresh stream: what it received is
    // forgotten, or the next case's first block would be sent again.
    stream().received_end = 0.0;
    Feed(Block(kStart - 1000.0, 1));
    stream().received_end = 0.0;
  }
}

// A server that sends records 3 to 5 again after 9 within one connection:
// what the stream already has is dropped (whole blocks) or cut (a block
// that straddles its end), as after a new opening, and never silently.
// A block that begins within a continuation's tolerance of the end is
// jitter and kept whole.
TEST_F(StreamBuffering, RecordsSentAgainWithinAConnectionAreDroppedOrCutAndNamed) {
  struct Case {
    const char* what;
    std::vector<double> again;  // starts of 100-sample blocks sent after those of 0 to 9 s
    double next;                // then one more block
    int32_t segment;            // the samples the segment then holds
    const char* said;           // %s: the end of 9 s
  } cases[] = {
      {"three again", {3.0, 4.0, 5.0}, 10.0, 1100,
       "bhz_00: dropping records before %s, already received in this run\n"
       "bhz_00: 3.00 s of records dropped, already received in this run\n"},
      {"one straddles the end", {9.5}, 10.5, 1150, "bhz_00: 0.50 s of records dropped, already received in this run\n"},
      {"jitter of one interval", {10.0 - kInterval}, 11.0 - kInterval, 1200, ""},
  };
  double base = kStart;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base += 1000.0;
    testkit::CapturedStdout([&] { Feed(Block(base, 100)); });  // a new segment, after a gap
    const std::string said = testkit::CapturedStdout([&] {
      for (int i = 1; i < 10; ++i) Feed(Block(base + i, 100));
      for (double start : c.again) Feed(Block(base + start, 100));
      Feed(Block(base + c.next, 100));
    });
    char expected[512];
    std::snprintf(expected, sizeof expected, c.said, FormatIsoTime(base + 10.0).c_str());
    EXPECT_EQ(said, expected);
    EXPECT_EQ(stream().segment_count, c.segment);
  }
}

// New data after a gap is named with the gap's length; the end of the run
// says per stream what it kept (the gap ended the first segment, which
// started its row).
TEST_F(StreamBuffering, GapsAreNamedAndTheEndSaysWhatEachStreamKept) {
  Feed(Block(kStart, 100));
  const std::string gap = testkit::CapturedStdout([&] { Feed(Block(kStart + 3.5, 100)); });
  EXPECT_EQ(gap, "bhz_00: gap of 2.50 s after " + FormatIsoTime(kStart + 1.0) + "\n");
  // A block sent again at the end is still being dropped.
  testkit::CapturedStdout([&] { Feed(Block(kStart + 3.0, 100)); });
  const std::string end = testkit::CapturedStdout([&] { config_.ReportStreamEnds(); });
  EXPECT_EQ(end, "bhz_00: 1.00 s of records dropped, already received in this run\n"
                 "Stream bhz_00: 200 samples, 1 rows started, 1 gaps, " +
                     FormatIsoTime(kStart) + " to " + FormatIsoTime(kStart + 4.5 - kInterval) +
                     "\nStream bhz_??: no samples\n");
}

TEST_F(StreamBuffering, SegmentsStayWithin4900Samples) {
  for (int i = 0; i < 48; ++i) Feed(Block(kStart + i, 100));
  EXPECT_EQ(stream().segment_count, 4800);
  Feed(Block(kStart + 48.0, 100));
  EXPECT_EQ(stream().segment_count, 4900);
  EXPECT_EQ(RowCount(), 0u);

  Feed(Block(kStart + 49.0, 1));
  // The full segment was flushed and a segment of the new block opened.
  EXPECT_EQ(stream().segment_count, 1);
  EXPECT_DOUBLE_EQ(stream().segment_start, kStart + 49.0);
  EXPECT_EQ(RowCount(), 1u);
}

TEST_F(StreamBuffering, FileNamedOnceFromTheWindowBeginSecondsTruncated) {
  config_.NameStreamFiles(Block(kStart, 10));
  EXPECT_EQ(stream().file_name, "14122006-101559-bhz_00.ABC");
  EXPECT_TRUE(stream(1).file_name.empty());
  // A blank-location block names the "??" stream, with ?? in the name
  // where the file system allows it.
  config_.NameStreamFiles(Block(kStart, 10, ""));
#ifdef _WIN32
  EXPECT_EQ(stream(1).file_name, "14122006-101559-bhz_%3F%3F.ABC");
#else
  EXPECT_EQ(stream(1).file_name, "14122006-101559-bhz_??.ABC");
#endif
  stream().begin_time = kStart;
  config_.NameStreamFiles(Block(kStart, 10));
  EXPECT_EQ(stream().file_name, "14122006-101559-bhz_00.ABC") << "a named stream keeps its name";
}

TEST_F(StreamBuffering, BlocksOfOtherStationsOrWithoutSamplesAreIgnored) {
  DataBlock& other = Block(kStart, 100);
  std::strcpy(other.station, "XYZ");
  config_.BufferBlock(other, catalogue_);
  EXPECT_EQ(stream().segment_count, 0);
  DataBlock& empty = Block(kStart, 0);
  config_.BufferBlock(empty, catalogue_);
  EXPECT_EQ(stream().segment_count, 0);
  DataBlock& no_interval = Block(kStart, 10);
  no_interval.sample_interval = 0.0;
  config_.BufferBlock(no_interval, catalogue_);
  EXPECT_EQ(stream().segment_count, 0);
}

TEST_F(StreamBuffering, XferPacketsReachOnlyTheBlankLocationStream) {
  UnitDecoder decoder(ServerKind::kXfer, config_);
  const ServerSettings server;
  auto link = std::make_unique<ServerLink>(server, streams_.settings);
  XferStation& station = link->xfer_stations().stations[0];
  std::strcpy(station.name, "ABC");
  station.channel_count = 1;
  std::strcpy(station.channels[0].name, "BHZ");
  station.channels[0].sample_size = 4;
  station.channels[0].sample_interval = kInterval;
  link->xfer_stations().station_count = 1;
  XferPacket& packet = link->xfer_packet();
  packet.type = 1;
  packet.start_time = kStart;
  packet.sample_count = 3;
  const int32_t samples[3] = {5, -7, 9};
  std::memcpy(packet.data, samples, sizeof samples);
  packet.data_length = sizeof samples;

  ASSERT_TRUE(decoder.DecodeRecord(*link, block_));
  config_.BufferBlock(block_, catalogue_);
  EXPECT_EQ(stream(0).segment_count, 0);
  ASSERT_EQ(stream(1).segment_count, 3);
  EXPECT_EQ(stream(1).samples[1], -7.0f);

  // A packet that carries no samples is not a block.
  packet.type = 3;
  EXPECT_FALSE(decoder.DecodeRecord(*link, block_));
}

}  // namespace
