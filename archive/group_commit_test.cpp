// Group commit of registrations and the waveform files held open for the
// run, on both catalogues through the real ODBC drivers.
#include "archive/group_commit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/stream_table.h"
#include "archive/flush.h"
#include "archive/registration_queue.h"
#include "catalogue/catalogue_db.h"
#include "platform/clock.h"
#include "testing/testkit/catalogue_param.h"
#include "testing/testkit/fault_peers.h"
#include "testing/testkit/make_config.h"
#include "testing/testkit/manual_clock.h"
#include "testing/testkit/postgres_cluster.h"
#include "testing/testkit/sqlite_hold.h"
#include "testing/testkit/temp_dir.h"
#include "testing/testkit/test_sockets.h"

namespace {

using testkit::CatalogueBackend;

constexpr double kRate = 100.0;
constexpr double kFirstSample = 1700000000.0;
constexpr int kFull = 4900;
// SQLite hands doubles out with 15 significant digits.
constexpr double kTimeTolerance = 1e-4;
constexpr double kLengthTolerance = 1e-9;
constexpr const char* kFileName = "14112023-221320-BHZ_00.ABCD";

// One stream (BHZ, location 00) of station ABCD, its catalogue object and a
// clock the test moves; registrations grouped as in a run of the driver.
class GroupedLogger {
 public:
  GroupedLogger(const std::string& data_dir, const testkit::CatalogueFixture& fixture)
      : streams("ABCD", {{"BHZ", {"00"}}}), catalogue(catalogue_settings, clock) {
    settings.data_dir = data_dir;
    stream().file_name = kFileName;
    config.flush_state.group_commit = true;
    fixture.Configure(catalogue_settings);
  }

  StreamBuffer& stream() { return config.channels[0].streams[0]; }

  // Flushes `count` samples starting `gap` seconds after the previous
  // segment's end, as BufferBlock does.
  void Flush(double gap, int count) {
    StreamBuffer& s = stream();
    s.segment_start = next_start_ + gap;
    s.segment_count = count;
    s.segment_duration = count / kRate;
    s.sample_rate = kRate;
    for (int i = 0; i < count; ++i) s.samples[i] = static_cast<float>(written_ + i);
    written_ += count;
    next_start_ = s.segment_start + s.segment_duration;
    s.flush_pending = true;
    FlushSegments(catalogue, config);
    // BufferBlock opens the next segment in the buffer right after.
    s.segment_count = 0;
    s.segment_duration = 0.0;
  }

  size_t waiting() const { return config.flush_state.pending.size(); }

  testkit::ManualClock clock;
  testkit::ConfiguredStreams streams;
  StreamTable& config = streams.table;
  StreamSettings& settings = streams.settings;
  CatalogueSettings catalogue_settings;
  CatalogueDb catalogue;

 private:
  double next_start_ = kFirstSample;
  int written_ = 0;
};

struct Row {
  double begin;
  double length;
  int offset;
};

void ExpectRows(testkit::CatalogueFixture& fixture, const std::vector<Row>& expected) {
  const auto rows = fixture.Query("select tbegin, tqty, foff from filelist where sta = 'ABCD' order by tbegin");
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_NEAR(std::stod(rows[i][0]), expected[i].begin, kTimeTolerance);
    EXPECT_NEAR(std::stod(rows[i][1]), expected[i].length, kLengthTolerance);
    EXPECT_EQ(std::stoi(rows[i][2]), expected[i].offset);
  }
}

class GroupCommit : public testkit::OnCatalogue {
 protected:
  void SetUp() override {
    OnCatalogue::SetUp();
    data_ = std::make_unique<testkit::TempDir>("selvadur-group");
    logger_ = std::make_unique<GroupedLogger>(data_->path(), fixture());
    ASSERT_TRUE(logger_->catalogue.Connect());
  }
  GroupedLogger& logger() { return *logger_; }

 private:
  std::unique_ptr<testkit::TempDir> data_;
  std::unique_ptr<GroupedLogger> logger_;
};

// Grouped flushes write their samples at once but leave the rows to the
// commit; continuous segments then make one registration, so a backfill
// costs a statement per row and commit instead of one per flush. The file
// stays open until the end of the run.
TEST_P(GroupCommit, FlushesWriteAtOnceAndRegisterAtTheCommit) {
  GroupedLogger& l = logger();
  const std::string output = testkit::CapturedStdout([&] {
    l.Flush(0.0, kFull);
    l.Flush(0.0, kFull);
    l.Flush(0.0, kFull);
    l.Flush(5.0, 100);
  });
  EXPECT_EQ(output, "");
  EXPECT_EQ(l.waiting(), 2u);
  ExpectRows(fixture(), {});
  const std::string path = l.settings.data_dir + "/ABCD/" + kFileName;
  EXPECT_EQ(std::filesystem::file_size(path), (3u * kFull + 100u) * 4u);
  EXPECT_EQ(l.config.flush_state.files.list.size(), 1u);

  EXPECT_EQ(testkit::CapturedStdout([&] { CommitRegistrations(l.catalogue, l.config); }), "");
  EXPECT_EQ(l.waiting(), 0u);
  const double second = kFirstSample + 3 * kFull / kRate + 5.0;
  ExpectRows(fixture(), {{kFirstSample, 3 * kFull / kRate, 0}, {second, 1.0, 3 * kFull * 4}});

  // Later segments lengthen the committed row.
  testkit::CapturedStdout([&] {
    l.Flush(0.0, 200);
    FlushAllSegments(l.catalogue, l.config);
  });
  ExpectRows(fixture(), {{kFirstSample, 3 * kFull / kRate, 0}, {second, 3.0, 3 * kFull * 4}});
  EXPECT_TRUE(l.config.flush_state.files.list.empty());
}

// The driver commits a group a second after it first finds it, however
// fast data keeps coming; a clock set back commits at once.
TEST_P(GroupCommit, AGroupIsDueASecondAfterItIsFirstSeen) {
  GroupedLogger& l = logger();
  const double start = l.clock.Now();
  EXPECT_FALSE(CommitDue(l.config, start));
  testkit::CapturedStdout([&] { l.Flush(0.0, kFull); });
  EXPECT_FALSE(CommitDue(l.config, start));
  EXPECT_FALSE(CommitDue(l.config, start + 0.5));
  testkit::CapturedStdout([&] { l.Flush(0.0, kFull); });
  EXPECT_FALSE(CommitDue(l.config, start + 0.999));
  EXPECT_TRUE(CommitDue(l.config, start + kMaxCommitDelaySeconds));
  CommitRegistrations(l.catalogue, l.config);
  EXPECT_FALSE(CommitDue(l.config, start + 5.0));

  testkit::CapturedStdout([&] { l.Flush(3.0, 100); });
  EXPECT_FALSE(CommitDue(l.config, start + 10.0));
  EXPECT_TRUE(CommitDue(l.config, start + 9.0));
}

// Before the link waits for the server, the waiting group is committed; a
// wait that data ends at once commits nothing.
TEST_P(GroupCommit, TheLinkClockCommitsBeforeAWaitThatWouldBlock) {
  GroupedLogger& l = logger();
  TableCommits commits(l.catalogue, l.config);
  CommitBeforeWaitClock link_clock(l.clock, commits);
  // A local connection plays the link's socket (Windows waits on sockets only).
  int ends[2];
  ASSERT_TRUE(testkit::ConnectedPair(ends));
  testkit::CapturedStdout([&] { l.Flush(0.0, kFull); });
  ASSERT_EQ(testkit::SendBytes(ends[1], "x", 1), 1);
  EXPECT_EQ(link_clock.WaitReadable(ends[0], 1000), platform::WaitResult::kReadable);
  EXPECT_EQ(l.waiting(), 1u);
  ExpectRows(fixture(), {});

  char byte;
  ASSERT_EQ(testkit::ReceiveBytes(ends[0], &byte, 1), 1);
  EXPECT_EQ(link_clock.WaitReadable(ends[0], 1000), platform::WaitResult::kTimeout);
  EXPECT_EQ(l.waiting(), 0u);
  ExpectRows(fixture(), {{kFirstSample, kFull / kRate, 0}});
  testkit::CloseSocketFd(ends[0]);
  testkit::CloseSocketFd(ends[1]);
}

INSTANTIATE_TEST_SUITE_P(Backends, GroupCommit, testkit::kBothBackends, testkit::BackendParamName);

// A commit the catalogue cannot take (another connection holds the SQLite
// file) keeps every registration waiting in order; the group is not tried
// at every wait on the link but again with the next registration, and then
// makes all rows as an undisturbed run would.
TEST(GroupCommitSqlite, AFailedCommitKeepsTheGroupWaitingInOrder) {
  testkit::CatalogueFixture fixture(CatalogueBackend::kSqlite);
  ASSERT_TRUE(fixture.ready()) << fixture.error();
  testkit::TempDir data("selvadur-group-held");
  GroupedLogger l(data.path(), fixture);
  l.catalogue_settings.data_source = testkit::AddQuickLockTimeoutSource(fixture);
  ASSERT_TRUE(l.catalogue.Connect());
  testkit::CapturedStdout([&] {
    l.Flush(0.0, kFull);
    l.Flush(3.0, 100);
    l.Flush(3.0, 50);
  });
  ASSERT_EQ(l.waiting(), 3u);
  ASSERT_TRUE(fixture.Exec("begin exclusive")) << fixture.session().last_error();
  std::string output = testkit::CapturedStdout([&] { CommitRegistrations(l.catalogue, l.config); });
  EXPECT_NE(output.find("database is locked"), std::string::npos) << output;
  EXPECT_EQ(l.waiting(), 3u);
  EXPECT_FALSE(HasCommitWork(l.config.flush_state));
  ASSERT_TRUE(fixture.Exec("commit")) << fixture.session().last_error();
  ExpectRows(fixture, {});

  testkit::CapturedStdout([&] { l.Flush(0.0, 10); });
  EXPECT_TRUE(HasCommitWork(l.config.flush_state));
  output = testkit::CapturedStdout([&] { CommitRegistrations(l.catalogue, l.config); });
  EXPECT_EQ(output, "");
  EXPECT_EQ(l.waiting(), 0u);
  const double second = kFirstSample + kFull / kRate + 3.0;
  ExpectRows(fixture, {{kFirstSample, kFull / kRate, 0},
                       {second, 1.0, kFull * 4},
                       {second + 1.0 + 3.0, 0.6, (kFull + 100) * 4}});
}

// The server commits a group but its answer never arrives: the connection
// is cut, and the next commit, on a new connection, must find the group's
// registrations made instead of making them twice.
TEST(GroupCommitPostgres, AGroupWhoseCommitAnswerWasLostIsMadeOnce) {
  testkit::CatalogueFixture fixture(CatalogueBackend::kPostgres);
  ASSERT_TRUE(fixture.ready()) << fixture.error();
  testkit::StatementRelay relay(testkit::PostgresCluster::Instance()->port());
  const std::string relayed = fixture.AddSourceVariant("_relayed", "Port", std::to_string(relay.port()));
  ASSERT_FALSE(relayed.empty());
  testkit::TempDir data("selvadur-group-lost");
  GroupedLogger l(data.path(), fixture);
  l.catalogue_settings.data_source = relayed;
  ASSERT_TRUE(l.catalogue.Connect());
  std::string output = testkit::CapturedStdout([&] {
    l.Flush(0.0, kFull);
    l.Flush(3.0, 100);
    relay.DropReplyTo("COMMIT");
    CommitRegistrations(l.catalogue, l.config);
  });
  ASSERT_EQ(relay.dropped(), 1) << output;
  ExpectRows(fixture, {{kFirstSample, kFull / kRate, 0}, {kFirstSample + kFull / kRate + 3.0, 1.0, kFull * 4}});

  output = testkit::CapturedStdout([&] {
    l.Flush(0.0, 10);
    CommitRegistrations(l.catalogue, l.config);
  });
  EXPECT_EQ(l.waiting(), 0u) << output;
  ExpectRows(fixture, {{kFirstSample, kFull / kRate, 0}, {kFirstSample + kFull / kRate + 3.0, 1.1, kFull * 4}});
  l.catalogue.Disconnect();
}

}  // namespace
