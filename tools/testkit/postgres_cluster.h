// One throw-away PostgreSQL cluster for the whole test binary, started by
// the first test that needs it (tools/pg-cluster.sh) on a free loopback port
// and stopped when the binary exits. (The Windows test program cannot run
// the script: it uses the cluster tools/windows-test.sh started.) Tests may stop and start it to play a
// server that goes away.
#pragma once

#include <memory>
#include <string>

namespace testkit {

// The role and password tools/pg-cluster.sh gives the catalogue.
constexpr const char* kCatalogueRole = "kovra";
constexpr const char* kCataloguePassword = "kov";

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
  bool Stop();
  bool Kill();
  bool Start();
  // False where the cluster belongs to someone else (the Windows test
  // program uses the one tools/windows-test.sh runs): Stop and Kill fail.
  bool can_stop() const;

  ~PostgresCluster();

 private:
  PostgresCluster() = default;
  // Starts the cluster (or, on Windows, finds the running one); nullptr on
  // failure.
  static std::unique_ptr<PostgresCluster> Open();
  bool Run(const std::string& action, const std::string& extra = "") const;

  std::string dir_;
  int port_ = 0;
  int databases_ = 0;
  bool running_ = false;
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
