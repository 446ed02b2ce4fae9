/*
 * Exercises CatalogueDb's connection lifecycle and the statuses that InsertSegment, ExtendSegment
 * and CheckConnection report, first with default CatalogueSettings and then against live SQLite
 * and PostgreSQL catalogues prepared by the testkit fixture. Each live test has the fixture fill
 * the settings, constructs a CatalogueDb from them, and calls Connect before any statement. Tests
 * that disturb the database (forced refusals, a file-size limit, a stopped server, ended sessions)
 * re-allow or restart it and reconnect when IsConnected says the connection is gone. Output is
 * captured around calls that may fail, and several tests require it to be empty, so connection
 * failures stay silent.
 */
#include "catalogue/catalogue_db.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "testing/testkit/catalogue_refusal.h"
#include "testing/testkit/manual_clock.h"
#include "testing/testkit/catalogue_param.h"
#include "testing/testkit/postgres_cluster.h"

namespace {

using testkit::CatalogueBackend;
using testkit::OnCatalogue;

// Begin time of the seed segment in every test; a second segment starts at kBegin + 10.0, and
// extensions name the seed by this begin.
constexpr double kBegin = 1700000000.125;

// Default settings carry no data source, so this object has never connected; two Disconnect calls
// must print nothing and leave both queries false.
TEST(CatalogueDbConnection, ReleasingTwiceOrNeverConnectedIsHarmless) {
  const CatalogueSettings settings;
  CatalogueDb catalogue(settings);
  EXPECT_EQ(testkit::CapturedStdout([&] {
              catalogue.Disconnect();
              catalogue.Disconnect();
            }),
            "");
  EXPECT_FALSE(catalogue.IsConnected());
  EXPECT_FALSE(catalogue.CheckConnection());
}

TEST(CatalogueDbConnection, EmptyDataSourceFailsSilently) {
  const CatalogueSettings settings;
  CatalogueDb catalogue(settings);
  bool connected = true;
  // A failed Connect returns false without printing, unlike a failed statement, which prints a
  // "Database error: " diagnostic (see the last test).
  EXPECT_EQ(testkit::CapturedStdout([&] { connected = catalogue.Connect(); }), "");
  EXPECT_FALSE(connected);
  EXPECT_FALSE(catalogue.IsConnected());
  catalogue.Disconnect();
}

TEST(CatalogueDbConnection, StatementsWithoutConnectionReportItLost) {
  const CatalogueSettings settings;
  CatalogueDb catalogue(settings);
  // Without a connection a statement returns kConnectionLost, not kFailed, so the caller
  // reconnects instead of dropping the segment for good.
  EXPECT_EQ(catalogue.InsertSegment("ABCD", kBegin, 1.0, 100.0, "f", "BHZ", 0, 0, 0, "00"),
            CatalogueStatus::kConnectionLost);
  // ExtendSegment takes the new length first and the length the row holds now fifth; the later
  // tests extend a 1.0 row to 2.0 and then 2.0 to 3.0.
  EXPECT_EQ(catalogue.ExtendSegment(2.0, "ABCD", "BHZ", kBegin, 1.0, "00", "f", 0), CatalogueStatus::kConnectionLost);
}

using CatalogueDbLifecycle = OnCatalogue;

TEST_P(CatalogueDbLifecycle, ConnectProbeDisconnectAndConnectAgain) {
  CatalogueSettings settings;
  fixture().Configure(settings);
  CatalogueDb catalogue(settings);
  std::string output = testkit::CapturedStdout([&] {
    ASSERT_TRUE(catalogue.Connect());
    EXPECT_TRUE(catalogue.IsConnected());
    EXPECT_TRUE(catalogue.CheckConnection());
    catalogue.Disconnect();
    EXPECT_FALSE(catalogue.IsConnected());
    // After Disconnect, CheckConnection returns false without relying on any earlier answer from
    // the server.
    EXPECT_FALSE(catalogue.CheckConnection()) << "a released connection is never taken on trust";
    catalogue.Disconnect();
    ASSERT_TRUE(catalogue.Connect());
    EXPECT_TRUE(catalogue.IsConnected());
    // Connecting an open object starts over instead of leaking the old handles.
    ASSERT_TRUE(catalogue.Connect());
    // The second Connect on an open object must still report connected.
    EXPECT_TRUE(catalogue.IsConnected());
  });
  // The whole lifecycle, including the repeated Disconnect, prints nothing.
  EXPECT_EQ(output, "");
}

TEST_P(CatalogueDbLifecycle, UnknownSourceOrWrongPasswordFailsWithoutPrinting) {
  struct Case {
    const char* data_source;
    const char* password;
  };
  // SQLite takes no password, so only the unknown source fails there.
  std::vector<Case> cases = {{"no-such-source", "kov"}};
  // Only PostgreSQL adds a real source with a wrong password; the unknown-source case runs on both
  // backends.
  if (GetParam() == CatalogueBackend::kPostgres) cases.push_back({"kovra", "not-the-password"});
  for (const Case& c : cases) {
    CatalogueSettings settings;
    fixture().Configure(settings);
    // Set after Configure, so every other setting stays as the fixture made it.
    settings.data_source = c.data_source;
    settings.password = c.password;
    CatalogueDb catalogue(settings);
    bool connected = true;
    EXPECT_EQ(testkit::CapturedStdout([&] { connected = catalogue.Connect(); }), "") << c.data_source;
    EXPECT_FALSE(connected) << c.data_source;
    EXPECT_FALSE(catalogue.IsConnected()) << c.data_source;
  }
}

// A read-only connection (the web service's) reads the rows, and the
// database refuses every change made through it, also after connecting anew.
TEST_P(CatalogueDbLifecycle, ReadOnlyConnectionReadsAndTheDatabaseRefusesChanges) {
  // The writer registers one 10-second row at offset 512 and disconnects, so the reader finds
  // exactly one row.
  CatalogueSettings settings;
  fixture().Configure(settings);
  CatalogueDb writer(settings);
  ASSERT_TRUE(writer.Connect()) << writer.connect_failure();
  ASSERT_EQ(writer.InsertSegment("ABC", kBegin, 10.0, 100.0, "f1", "BHZ", 1.0, 1.0, 512, "00"), CatalogueStatus::kOk);
  writer.Disconnect();

  CatalogueSettings read_only_settings = settings;
  read_only_settings.read_only = true;
  CatalogueDb reader(read_only_settings);
  // The second round reconnects an open object, which starts over, so the read-only state must
  // hold across a fresh Connect.
  for (int connect = 0; connect < 2; ++connect) {
    SCOPED_TRACE(connect);
    ASSERT_TRUE(reader.Connect()) << reader.connect_failure();
    std::vector<FileListRow> rows;
    ASSERT_EQ(reader.ReadFileList("ABC", &rows), CatalogueStatus::kOk);
    ASSERT_EQ(rows.size(), 1u);
    // Refused changes may print diagnostics; the output is captured and not checked, because only
    // the outcome matters here.
    testkit::CapturedStdout([&] {
      // Only requires that the change not succeed; the exact status is left open.
      EXPECT_NE(reader.InsertSegment("ABC", kBegin + 10.0, 10.0, 100.0, "f1", "BHZ", 1.0, 1.0, 4512, "00"),
                CatalogueStatus::kOk);
      EXPECT_NE(reader.ExtendSegment(20.0, "ABC", "BHZ", kBegin, 10.0, "00", "f1", 512), CatalogueStatus::kOk);
    });
  }
  // Read through the fixture's own session: one row with TQTY still 10.0 shows that neither the
  // insert nor the 20.0 extension reached the table.
  const std::vector<testkit::SqlRow> left = fixture().Query("select TQTY from FILELIST");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(std::stod(left[0][0]), 10.0);
}

// Runs each lifecycle test once on SQLite and once on PostgreSQL, named by BackendParamName.
INSTANTIATE_TEST_SUITE_P(Backends, CatalogueDbLifecycle, testkit::kBothBackends, testkit::BackendParamName);

// What a failed registration says decides whether it waits or is dropped:
// every condition that can pass waits; only values the catalogue can never
// take are refused for good.
TEST(CatalogueDbPostgres, ConditionsThatCanPassAreToldFromRefusals) {
  testkit::CatalogueFixture fixture(CatalogueBackend::kPostgres);
  ASSERT_TRUE(fixture.ready()) << fixture.error();
  CatalogueSettings settings;
  fixture.Configure(settings);
  CatalogueDb catalogue(settings);
  ASSERT_TRUE(catalogue.Connect());
  // Seed row (begin kBegin, length 1.0) that every case's ExtendSegment names.
  ASSERT_EQ(catalogue.InsertSegment("ABCD", kBegin, 1.0, 100.0, "f", "BHZ", 0, 0, 0, "00"), CatalogueStatus::kOk);
  struct Case {
    const char* sqlstate;
    const char* meaning;
    CatalogueStatus expected;
  };
  // kBusy means the registration waits and is tried again, kConnectionLost means reconnect first,
  // and kFailed means the values are refused for good.
  const Case cases[] = {
      {"57014", "statement timeout", CatalogueStatus::kBusy},
      {"53100", "disk full", CatalogueStatus::kBusy},
      {"53200", "out of memory", CatalogueStatus::kBusy},
      {"53300", "too many connections", CatalogueStatus::kBusy},
      {"25006", "read-only transaction after a failover", CatalogueStatus::kBusy},
      {"55P03", "lock not available", CatalogueStatus::kBusy},
      {"40001", "serialization failure", CatalogueStatus::kBusy},
      {"40P01", "deadlock", CatalogueStatus::kBusy},
      {"42501", "insufficient privilege", CatalogueStatus::kBusy},
      {"57P01", "admin shutdown", CatalogueStatus::kConnectionLost},
      {"57P02", "crash shutdown", CatalogueStatus::kConnectionLost},
      {"57P03", "cannot connect now", CatalogueStatus::kConnectionLost},
      {"22003", "numeric value out of range", CatalogueStatus::kFailed},
      {"22007", "invalid datetime format", CatalogueStatus::kFailed},
      {"23514", "check violation", CatalogueStatus::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sqlstate) + " " + c.meaning);
    // Makes registrations fail with the case's SQLSTATE until AllowRegistrations undoes it.
    ASSERT_TRUE(testkit::RefuseRegistrations(fixture, c.sqlstate)) << fixture.session().last_error();
    testkit::CapturedStdout([&] {
      // A new insert and an extension of the seed must both map the same state to the same status.
      EXPECT_EQ(catalogue.InsertSegment("ABCD", kBegin + 10.0, 1.0, 100.0, "f", "BHZ", 0, 0, 400, "00"), c.expected);
      EXPECT_EQ(catalogue.ExtendSegment(2.0, "ABCD", "BHZ", kBegin, 1.0, "00", "f", 0), c.expected);
    });
    // Registrations are re-allowed before the next case, and a case that left the object
    // disconnected is reconnected, so each case starts from a working connection.
    ASSERT_TRUE(testkit::AllowRegistrations(fixture)) << fixture.session().last_error();
    if (!catalogue.IsConnected()) {
      ASSERT_TRUE(catalogue.Connect());
    }
  }
}

#ifndef _WIN32  // the full disk is made with a POSIX file-size limit
// SQLite has no states of its own: its error numbers tell a full disk,
// which passes, from a row the table's rules refuse.
TEST(CatalogueDbSqlite, AFullDiskPassesARefusedRowDoesNot) {
  testkit::CatalogueFixture fixture(CatalogueBackend::kSqlite);
  ASSERT_TRUE(fixture.ready()) << fixture.error();
  CatalogueSettings settings;
  fixture.Configure(settings);
  CatalogueDb catalogue(settings);
  ASSERT_TRUE(catalogue.Connect());
  ASSERT_EQ(catalogue.InsertSegment("ABCD", kBegin, 1.0, 100.0, "f", "BHZ", 0, 0, 0, "00"), CatalogueStatus::kOk);
  {
    // The write-ahead log cannot grow: the next commit finds no room.
    const int64_t log_size = testkit::ReadFileBytes(fixture.dir().File("kovra.db-wal")).size();
    ASSERT_GT(log_size, 0);
    CatalogueStatus insert = CatalogueStatus::kOk, extend = CatalogueStatus::kOk;
    // Output goes to a fresh capture file, well within the limit.
    testkit::CapturedStdout([&] {
      // The limit holds only inside this lambda; the checks and later statements run without it.
      testkit::FileSizeLimit full(static_cast<rlim_t>(log_size));
      insert = catalogue.InsertSegment("ABCD", kBegin + 10.0, 1.0, 100.0, "f", "BHZ", 0, 0, 400, "00");
      extend = catalogue.ExtendSegment(2.0, "ABCD", "BHZ", kBegin, 1.0, "00", "f", 0);
    });
    // A full disk is a condition that can pass, so both statements wait rather than being refused.
    EXPECT_EQ(insert, CatalogueStatus::kBusy);
    EXPECT_EQ(extend, CatalogueStatus::kBusy);
  }
  // The failed commits may have dropped the connection; reconnect before proving that the same
  // statement now succeeds.
  if (!catalogue.IsConnected()) {
    ASSERT_TRUE(catalogue.Connect());
  }
  EXPECT_EQ(catalogue.ExtendSegment(2.0, "ABCD", "BHZ", kBegin, 1.0, "00", "f", 0), CatalogueStatus::kOk)
      << "room again: the same statement succeeds";

  // An empty state, because SQLite has no SQLSTATE of its own; this refusal comes from the table's
  // rules, not from space.
  ASSERT_TRUE(testkit::RefuseRegistrations(fixture, "")) << fixture.session().last_error();
  testkit::CapturedStdout([&] {
    EXPECT_EQ(catalogue.InsertSegment("ABCD", kBegin + 10.0, 1.0, 100.0, "f", "BHZ", 0, 0, 400, "00"),
              CatalogueStatus::kFailed);
    // Extends from 2.0 to 3.0, because the statement before the refusal left the row at 2.0.
    EXPECT_EQ(catalogue.ExtendSegment(3.0, "ABCD", "BHZ", kBegin, 2.0, "00", "f", 0), CatalogueStatus::kFailed);
  });
}
#endif

// The server going away under an open connection.
TEST(CatalogueDbPostgres, DeadServerIsNoticedAndReconnectWorksAfterRestart) {
  testkit::CatalogueFixture fixture(CatalogueBackend::kPostgres);
  ASSERT_TRUE(fixture.ready()) << fixture.error();
  testkit::PostgresCluster& cluster = *testkit::PostgresCluster::Instance();
  // Killing or stopping the cluster needs control of it; without that, the test is skipped rather
  // than failed.
  if (!cluster.can_stop()) GTEST_SKIP() << "this test program cannot stop the PostgreSQL cluster it uses";
  testkit::ClusterRestart restart(cluster);
  struct Case {
    const char* name;
    bool (testkit::PostgresCluster::*stop)();
  };
  // Two ways to lose the server, each called through a member-function pointer on the same
  // cluster.
  for (const Case& c : {Case{"killed", &testkit::PostgresCluster::Kill},
                        Case{"stopped", &testkit::PostgresCluster::Stop}}) {
    SCOPED_TRACE(c.name);
    CatalogueSettings settings;
    fixture.Configure(settings);
    CatalogueDb catalogue(settings);
    ASSERT_TRUE(catalogue.Connect());
    ASSERT_TRUE((cluster.*c.stop)());
    std::string output = testkit::CapturedStdout([&] {
      // Once the server is gone, IsConnected must already report false.
      EXPECT_FALSE(catalogue.IsConnected());
      // A statement on the dead connection says so, so its caller can
      // reconnect instead of counting a plain refusal.
      EXPECT_EQ(catalogue.InsertSegment("ABCD", kBegin, 1.0, 100.0, "f", "BHZ", 0, 0, 0, "00"),
                CatalogueStatus::kConnectionLost);
      catalogue.Disconnect();
      // While the server is down, reconnecting fails, and the failure is captured with the rest of
      // the output.
      EXPECT_FALSE(catalogue.Connect());
    });
    EXPECT_EQ(output.find("kov"), std::string::npos) << "the password must never be printed";
    // After the restart, Disconnect releases the dead connection's handles before a new Connect to
    // the running server.
    ASSERT_TRUE(cluster.Start());
    catalogue.Disconnect();
    ASSERT_TRUE(catalogue.Connect());
    EXPECT_TRUE(catalogue.IsConnected());
  }
}

// The server ends the logger's connection (and only that one: the
// fixture's own goes on), waiting until it is gone.
bool EndOtherConnections(testkit::CatalogueFixture& fixture) {
  // pg_terminate_backend with a timeout in milliseconds waits for each session to end. The filter
  // spares the fixture's own session (pg_backend_pid) and sessions of other databases.
  constexpr const char* kTerminate =
      "select pg_terminate_backend(pid, 5000) from pg_stat_activity "
      "where datname = current_database() and pid <> pg_backend_pid()";
  return fixture.Exec(kTerminate);
}

// CheckConnection takes a connection that answered a moment ago at its word
// and asks one whose answer is older, or dated by a clock set back since.
TEST(CatalogueDbPostgres, CheckConnectionTrustsOnlyARecentAnswer) {
  testkit::CatalogueFixture fixture(CatalogueBackend::kPostgres);
  ASSERT_TRUE(fixture.ready()) << fixture.error();
  struct Case {
    const char* name;
    double seconds_later;
    bool taken_as_connected;
  };
  // Half the trusted time stays inside the window, so CheckConnection answers true without asking
  // the server. Exactly kTrustedAnswerSeconds is too old, and a negative step is a clock set back;
  // in both cases the server is asked and found gone.
  const Case cases[] = {
      {"a moment later", kTrustedAnswerSeconds / 2, true},
      {"the trusted time later", kTrustedAnswerSeconds, false},
      {"clock set back", -kTrustedAnswerSeconds / 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A manual clock fixes the time of Connect's answer, so Advance sets its age exactly.
    testkit::ManualClock clock;
    CatalogueSettings settings;
    fixture.Configure(settings);
    CatalogueDb catalogue(settings, clock);
    ASSERT_TRUE(catalogue.Connect());
    // Ends the session after Connect, so only a real probe can notice the loss.
    ASSERT_TRUE(EndOtherConnections(fixture));
    clock.Advance(c.seconds_later);
    EXPECT_EQ(catalogue.CheckConnection(), c.taken_as_connected);
    // Once a statement has met the lost connection, nothing is trusted.
    CatalogueStatus status = CatalogueStatus::kOk;
    // Even in the "a moment later" case, a statement meets the ended session, prints a diagnostic
    // starting "Database error: ", and from then on CheckConnection trusts nothing.
    const std::string output = testkit::CapturedStdout(
        [&] { status = catalogue.ExtendSegment(2.0, "ABCD", "BHZ", kBegin, 1.0, "00", "f", 0); });
    EXPECT_NE(status, CatalogueStatus::kOk);
    EXPECT_EQ(output.rfind("Database error: ", 0), 0u) << output;
    EXPECT_FALSE(catalogue.CheckConnection());
    // A fresh Connect makes CheckConnection true again.
    ASSERT_TRUE(catalogue.Connect());
    EXPECT_TRUE(catalogue.CheckConnection());
  }
}

}  // namespace
