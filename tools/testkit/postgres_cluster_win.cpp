#include <cstdlib>
#include <memory>

#include "tools/testkit/odbc_session.h"
#include "tools/testkit/postgres_cluster.h"

namespace testkit {

namespace {
// Set by tools/windows-test.sh: the port of the cluster it started, and the
// data source of that cluster's maintenance database, where new catalogue
// databases are made. The run's catalogue role may create databases.
constexpr const char* kPortVariable = "SELVADUR_WINE_PG_PORT";
constexpr const char* kMaintenanceSource = "selvadur_postgres";
// Made by tools/pg-cluster.sh with the catalogue schema; nobody connects to
// it, so it can serve as the template of every catalogue with the schema.
constexpr const char* kSchemaTemplate = "kovra";
}  // namespace

std::unique_ptr<PostgresCluster> PostgresCluster::Open() {
  const char* port = std::getenv(kPortVariable);
  if (port == nullptr || std::atoi(port) <= 0) return nullptr;
  auto cluster = std::unique_ptr<PostgresCluster>(new PostgresCluster());
  cluster->port_ = std::atoi(port);
  cluster->running_ = true;
  return cluster;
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

bool PostgresCluster::Stop() { return false; }
bool PostgresCluster::Kill() { return false; }
bool PostgresCluster::Start() { return running_; }
bool PostgresCluster::can_stop() const { return false; }

}  // namespace testkit
