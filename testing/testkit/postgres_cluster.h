// One throw-away PostgreSQL cluster for the whole test binary, started by
// the first test that needs it (testing/pg-cluster.sh) on a free loopback port
// and stopped when the binary exits. Tests may stop and start it to play a
// server that goes away.
//
// The Windows test program cannot run the script: it uses the cluster
// testing/windows-test.sh started, and has it stopped, killed and started by
// selvadur-pg-control (testing/pg_control), a native program the script runs
// beside the cluster. Each request is one line on a loopback connection,
// answered with one line once the cluster is in that state.
#pragma once

#include <memory>
#include <string>

namespace testkit {

// The role and password testing/pg-cluster.sh gives the catalogue.
constexpr const char* kCatalogueRole = "kovra";
constexpr const char* kCataloguePassword = "kov";

// The actions of testing/pg-cluster.sh that stop and start the cluster, which
// are also the requests selvadur-pg-control serves; and that program's
// answer when the cluster is in the state asked for (anything else is a
// failure).
constexpr const char* kStopAction = "stop";
constexpr const char* kKillAction = "kill";
constexpr const char* kStartAction = "start";
constexpr const char* kControlDone = "ok";

class PostgresCluster {
 public:
  // The running cluster; started on first use. nullptr when it could not be
  // started (the reason went to standard error).
  static PostgresCluster* Instance() {
    static const std::unique_ptr<PostgresCluster> cluster = Open();
    return cluster.get();
  }

  int port() const { return port_; }
  // A fresh catalogue database owned by the catalogue role: with the
  // catalogue schema, or empty. Its name, or empty text on failure.
  std::string CreateDatabase(bool with_schema);
  // Orderly stop, immediate stop (as a crash), start again. True on success.
  bool Stop() {
    running_ = !Run(kStopAction);
    return !running_;
  }
  bool Kill() {
    running_ = !Run(kKillAction);
    return !running_;
  }
  bool Start() {
    if (!running_) running_ = Run(kStartAction);
    return running_;
  }
  // False where the cluster belongs to someone else and nobody stops it
  // for this program (the Windows test program without
  // selvadur-pg-control): Stop and Kill fail.
  bool can_stop() const;

  // The running cluster someone else started in `dir` on `port`, to stop,
  // kill and start on their behalf; left as it is when destroyed.
  static std::unique_ptr<PostgresCluster> Attach(const std::string& dir, int port);

  ~PostgresCluster();

 private:
  PostgresCluster() = default;
  // Starts the cluster (or, on Windows, finds the running one); nullptr on
  // failure.
  static std::unique_ptr<PostgresCluster> Open();
  // Runs a testing/pg-cluster.sh action on the cluster (on Windows, has
  // selvadur-pg-control run it); true when it succeeded.
  bool Run(const std::string& action, const std::string& extra = "") const;

  std::string dir_;
  int port_ = 0;
  int databases_ = 0;
  bool running_ = false;
  // False for an attached cluster: its owner stops and removes it.
  bool owned_ = true;
  // Windows: the port of selvadur-pg-control; 0 when there is none.
  int control_port_ = 0;
};

// Puts the cluster back up if a test leaves it stopped, whatever happens.
class ClusterRestart {
 public:
  explicit ClusterRestart(PostgresCluster& cluster) : cluster_(cluster) {}
  ~ClusterRestart() { cluster_.Start(); }

 private:
  PostgresCluster& cluster_;
};

}  // namespace testkit
