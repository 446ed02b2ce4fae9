#include "catalogue/catalogue_db.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tools/testkit/manual_clock.h"
#include "tools/testkit/catalogue_param.h"
#include "tools/testkit/postgres_cluster.h"

namespace {

using testkit::CatalogueBackend;
using testkit::OnCatalogue;

constexpr double kBegin = 1700000000.125;

TEST(CatalogueDbConnection, ReleasingTwiceOrNeverConnectedIsHarmless) {
  CatalogueDb catalogue;
  EXPECT_EQ(testkit::CapturedStdout([&] {
              catalogue.Disconnect();
              catalogue.Disconnect();
            }),
            "");
  EXPECT_FALSE(catalogue.IsConnected());
  EXPECT_FALSE(catalogue.CheckConnection());
}

TEST(CatalogueDbConnection, EmptyDataSourceFailsSilently) {
  CatalogueDb catalogue;
  bool connected = true;
  EXPECT_EQ(testkit::CapturedStdout([&] { connected = catalogue.Connect(); }), "");
  EXPECT_FALSE(connected);
  EXPECT_FALSE(catalogue.IsConnected());
  catalogue.Disconnect();
}

TEST(CatalogueDbConnection, StatementsWithoutConnectionReportItLost) {
  CatalogueDb catalogue;
  EXPECT_EQ(catalogue.InsertSegment("ABCD", kBegin, 1.0, 100.0, "f", "BHZ", 0, 0, 0, "00"),
            CatalogueStatus::kConnectionLost);
  EXPECT_EQ(catalogue.ExtendSegment(2.0, "ABCD", "BHZ", kBegin, 1.0, "00"), CatalogueStatus::kConnectionLost);
}

using CatalogueDbLifecycle = OnCatalogue;

TEST_P(CatalogueDbLifecycle, ConnectProbeDisconnectAndConnectAgain) {
  CatalogueDb catalogue;
  fixture().Configure(catalogue);
  std::string output = testkit::CapturedStdout([&] {
    ASSERT_TRUE(catalogue.Connect());
    EXPECT_TRUE(catalogue.IsConnected());
    EXPECT_TRUE(catalogue.CheckConnection());
    catalogue.Disconnect();
    EXPECT_FALSE(catalogue.IsConnected());
    EXPECT_FALSE(catalogue.CheckConnection()) << "a released connection is never taken on trust";
    catalogue.Disconnect();
    ASSERT_TRUE(catalogue.Connect());
    EXPECT_TRUE(catalogue.IsConnected());
    // Connecting an open object starts over instead of leaking the old handles.
    ASSERT_TRUE(catalogue.Connect());
    EXPECT_TRUE(catalogue.IsConnected());
  });
  EXPECT_EQ(output, "");
}

TEST_P(CatalogueDbLifecycle, UnknownSourceOrWrongPasswordFailsWithoutPrinting) {
  struct Case {
    const char* data_source;
    const char* password;
  };
  // SQLite takes no password, so only the unknown source fails there.
  std::vector<Case> cases = {{"no-such-source", "kov"}};
  if (GetParam() == CatalogueBackend::kPostgres) cases.push_back({"kovra", "not-the-password"});
  for (const Case& c : cases) {
    CatalogueDb catalogue;
    fixture().Configure(catalogue);
    catalogue.data_source = c.data_source;
    catalogue.password = c.password;
    bool connected = true;
    EXPECT_EQ(testkit::CapturedStdout([&] { connected = catalogue.Connect(); }), "") << c.data_source;
    EXPECT_FALSE(connected) << c.data_source;
    EXPECT_FALSE(catalogue.IsConnected()) << c.data_source;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CatalogueDbLifecycle, testkit::kBothBackends, testkit::BackendParamName);

// The server going away under an open connection.
TEST(CatalogueDbPostgres, DeadServerIsNoticedAndReconnectWorksAfterRestart) {
  testkit::CatalogueFixture fixture(CatalogueBackend::kPostgres);
  ASSERT_TRUE(fixture.ready()) << fixture.error();
  testkit::PostgresCluster& cluster = *testkit::PostgresCluster::Instance();
  testkit::ClusterRestart restart(cluster);
  struct Case {
    const char* name;
    bool (testkit::PostgresCluster::*stop)();
  };
  for (const Case& c : {Case{"killed", &testkit::PostgresCluster::Kill},
                        Case{"stopped", &testkit::PostgresCluster::Stop}}) {
    SCOPED_TRACE(c.name);
    CatalogueDb catalogue;
    fixture.Configure(catalogue);
    ASSERT_TRUE(catalogue.Connect());
    ASSERT_TRUE((cluster.*c.stop)());
    std::string output = testkit::CapturedStdout([&] {
      EXPECT_FALSE(catalogue.IsConnected());
      // A statement on the dead connection says so, so its caller can
      // reconnect instead of counting a plain refusal.
      EXPECT_EQ(catalogue.InsertSegment("ABCD", kBegin, 1.0, 100.0, "f", "BHZ", 0, 0, 0, "00"),
                CatalogueStatus::kConnectionLost);
      catalogue.Disconnect();
      EXPECT_FALSE(catalogue.Connect());
    });
    EXPECT_EQ(output.find("kov"), std::string::npos) << "the password must never be printed";
    ASSERT_TRUE(cluster.Start());
    catalogue.Disconnect();
    ASSERT_TRUE(catalogue.Connect());
    EXPECT_TRUE(catalogue.IsConnected());
  }
}

// The server ends the logger's connection (and only that one: the
// fixture's own goes on), waiting until it is gone.
bool EndOtherConnections(testkit::CatalogueFixture& fixture) {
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
  const Case cases[] = {
      {"a moment later", kTrustedAnswerSeconds / 2, true},
      {"the trusted time later", kTrustedAnswerSeconds, false},
      {"clock set back", -kTrustedAnswerSeconds / 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::ManualClock clock;
    CatalogueDb catalogue(clock);
    fixture.Configure(catalogue);
    ASSERT_TRUE(catalogue.Connect());
    ASSERT_TRUE(EndOtherConnections(fixture));
    clock.Advance(c.seconds_later);
    EXPECT_EQ(catalogue.CheckConnection(), c.taken_as_connected);
    // Once a statement has met the lost connection, nothing is trusted.
    CatalogueStatus status = CatalogueStatus::kOk;
    const std::string output = testkit::CapturedStdout(
        [&] { status = catalogue.ExtendSegment(2.0, "ABCD", "BHZ", kBegin, 1.0, "00"); });
    EXPECT_NE(status, CatalogueStatus::kOk);
    EXPECT_EQ(output.rfind("Database error: ", 0), 0u) << output;
    EXPECT_FALSE(catalogue.CheckConnection());
    ASSERT_TRUE(catalogue.Connect());
    EXPECT_TRUE(catalogue.CheckConnection());
  }
}

}  // namespace
