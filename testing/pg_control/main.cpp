// selvadur-pg-control: stops, kills and starts a PostgreSQL cluster of
// testing/pg-cluster.sh for a test program that cannot run the script itself
// (the Windows test program under Wine, which gets no exit status of a
// Linux program it starts).
//
//   selvadur-pg-control DIR PORT
//
// Listens on a free port of 127.0.0.1 and prints "PORT <n>\n" on standard
// output; then serves one client after another. A client sends one line,
// "stop", "kill" or "start", and gets "ok\n" once the cluster is in that
// state, else "failed\n"; then the connection ends. The steps are those of
// the native test kit's cluster (PostgresCluster). Runs until it is
// stopped, or until the process that started it ends.
#include <signal.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "testing/testkit/postgres_cluster.h"
#include "testing/testkit/test_sockets.h"

namespace {

// How long a client may take to send its line.
constexpr int kRequestTimeoutMs = 10000;
constexpr size_t kLongestRequest = 16;

struct Action {
  const char* request;
  bool (testkit::PostgresCluster::*run)();
};
const Action kActions[] = {
    {testkit::kStopAction, &testkit::PostgresCluster::Stop},
    {testkit::kKillAction, &testkit::PostgresCluster::Kill},
    {testkit::kStartAction, &testkit::PostgresCluster::Start},
};

void Serve(testkit::PostgresCluster& cluster, int client) {
  std::string request;
  if (!testkit::ReceiveLine(client, &request, kLongestRequest, kRequestTimeoutMs)) request.clear();
  bool done = false;
  for (const Action& action : kActions) {
    if (request == action.request) done = (cluster.*action.run)();
  }
  std::fprintf(stderr, "%s: %s\n", request.c_str(), done ? "done" : "failed");
  const std::string answer = std::string(done ? testkit::kControlDone : "failed") + "\n";
  testkit::SendBytes(client, answer.data(), answer.size());
  testkit::CloseSocketFd(client);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::atoi(argv[2]) <= 0) {
    std::fprintf(stderr, "usage: %s DIR PORT\n", argv[0]);
    return 2;
  }
  // A script killed before its exit trap ran must not leave this behind.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  const std::unique_ptr<testkit::PostgresCluster> cluster =
      testkit::PostgresCluster::Attach(argv[1], std::atoi(argv[2]));
  int port = 0;
  const int listener = testkit::ListenLoopback(4, &port);
  if (listener < 0) {
    std::fprintf(stderr, "%s: cannot listen on 127.0.0.1: %s\n", argv[0], std::strerror(errno));
    return 1;
  }
  std::printf("PORT %d\n", port);
  std::fflush(stdout);
  for (;;) {
    const int client = testkit::AcceptClient(listener);
    if (client >= 0) Serve(*cluster, client);
  }
}
