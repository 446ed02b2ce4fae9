#include <cstdlib>
#include <memory>

#include "testing/testkit/odbc_session.h"
#include "testing/testkit/postgres_cluster.h"
#include "testing/testkit/test_sockets.h"

namespace testkit {

namespace {
// Set by testing/windows-test.sh: the port of the cluster it started, and the
// data source of that cluster's maintenance database, where new catalogue
// databases are made. The run's catalogue role may create databases.
constexpr const char* kPortVariable = "SELVADUR_WINE_PG_PORT";
// Set by the script when it runs selvadur-pg-control beside the cluster:
// that program's port. Without it the cluster cannot be stopped from here.
constexpr const char* kControlVariable = "SELVADUR_WINE_PG_CONTROL";
// A start or stop waits for the server (pg_ctl -w -t 60) and then checks
// the catalogue role and database.
constexpr int kControlTimeoutMs = 180000;
constexpr const char* kMaintenanceSource = "selvadur_postgres";
// Made by testing/pg-cluster.sh with the catalogue schema; nobody connects to
// it, so it can serve as the template of every catalogue with the schema.
constexpr const char* kSchemaTemplate = "kovra";
}  // namespace

std::unique_ptr<PostgresCluster> PostgresCluster::Open() {
  const char* port = std::getenv(kPortVariable);
  if (port == nullptr || std::atoi(port) <= 0) return nullptr;
  auto cluster = std::unique_ptr<PostgresCluster>(new PostgresCluster());
  cluster->port_ = std::atoi(port);
  cluster->running_ = true;
  const char* control = std::getenv(kControlVariable);
  if (control != nullptr && std::atoi(control) > 0) cluster->control_port_ = std::atoi(control);
  return cluster;
}

// Sends the action as a request to selvadur-pg-control; true when it
// answered that the cluster is in that state.
bool PostgresCluster::Run(const std::string& action, const std::string&) const {
  if (control_port_ <= 0) return false;
  const int fd = ConnectLoopback(control_port_);
  if (fd < 0) return false;
  const std::string request = action + "\n";
  constexpr size_t kLongestAnswer = 16;
  std::string answer;
  const bool answered = SendBytes(fd, request.data(), request.size()) == static_cast<long>(request.size()) &&
                        ReceiveLine(fd, &answer, kLongestAnswer, kControlTimeoutMs);
  CloseSocketFd(fd);
  return answered && answer == kControlDone;
}

PostgresCluster::~PostgresCluster() = default;

std::string PostgresCluster::CreateDatabase(bool with_schema) {
  OdbcSession maintenance;
  if (!maintenance.Connect(kMaintenanceSource, kCatalogueRole, kCataloguePassword)) return "";
  std::string name = "catalogue_" + std::to_string(++databases_);
  // template0 is the cluster's pristine empty database.
  if (!maintenance.Exec("create database " + name + " template " + (with_schema ? kSchemaTemplate : "template0"))) {
    return "";
  }
  return name;
}

bool PostgresCluster::can_stop() const { return control_port_ > 0; }

}  // namespace testkit
