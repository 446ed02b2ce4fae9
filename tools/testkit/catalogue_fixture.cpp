#include "tools/testkit/catalogue_fixture.h"

#include <stdlib.h>

#include <cstdlib>

#include "catalogue/catalogue_db.h"
#include "tools/testkit/postgres_cluster.h"

namespace testkit {

namespace {
constexpr const char* kSetupScript = SELVADUR_SOURCE_DIR "/tools/catalogue-setup.sh";
// The role and password tools/pg-cluster.sh gives the catalogue.
constexpr const char* kPostgresUser = "kovra";
constexpr const char* kPostgresPassword = "kov";
// The driver manager reads ODBCSYSINI once per process and keeps the
// directory for good, so the system configuration (the drivers) lives in one
// directory for the whole test binary; each catalogue only changes ODBCINI.
const std::string& SystemConfigDir() {
  static TempDir dir("selvadur-odbcsys");
  return dir.path();
}

}  // namespace

const char* BackendName(CatalogueBackend backend) {
  return backend == CatalogueBackend::kSqlite ? "Sqlite" : "Postgres";
}

CatalogueFixture::CatalogueFixture(CatalogueBackend backend, bool with_schema)
    : backend_(backend), dir_("selvadur-catalogue") {
  // The driver manager caches what it read of odbc.ini by data source name
  // for the life of the process, so every catalogue gets a name of its own.
  static int catalogues = 0;
  dsn_ = "kovra_" + std::to_string(++catalogues);
  ready_ = Setup(with_schema);
}

bool CatalogueFixture::Setup(bool with_schema) {
  std::string arguments;
  if (backend_ == CatalogueBackend::kSqlite) {
    // An empty catalogue is an empty database file; the setup script only
    // loads the schema into a file that does not exist yet.
    if (!with_schema && !WriteFileBytes(dir_.File("kovra.db"), "")) {
      error_ = "cannot create the database file";
      return false;
    }
    arguments = "sqlite";
  } else {
    PostgresCluster* cluster = PostgresCluster::Instance();
    if (cluster == nullptr || !cluster->Start()) {
      error_ = "no PostgreSQL test cluster";
      return false;
    }
    std::string database = cluster->CreateDatabase(with_schema);
    if (database.empty()) {
      error_ = "cannot create a PostgreSQL database";
      return false;
    }
    arguments = "postgres " + std::to_string(cluster->port()) + " " + database;
    user_ = kPostgresUser;
    password_ = kPostgresPassword;
  }
  std::string command = "CATALOGUE_DSN=" + dsn_ + " bash '" + kSetupScript + "' '" + dir_.path() + "' " + arguments +
                        " >/dev/null";
  if (std::system(command.c_str()) != 0) {
    error_ = "catalogue-setup.sh failed";
    return false;
  }
  const std::string& system_dir = SystemConfigDir();
  if (ReadFileBytes(system_dir + "/odbcinst.ini").empty() &&
      !WriteFileBytes(system_dir + "/odbcinst.ini", ReadFileBytes(dir_.File("odbcinst.ini")))) {
    error_ = "cannot write the driver configuration";
    return false;
  }
  setenv("ODBCSYSINI", system_dir.c_str(), 1);
  setenv("ODBCINI", dir_.File("odbc.ini").c_str(), 1);
  if (!session_.Connect(dsn_, user_, password_)) {
    error_ = "cannot connect: " + session_.last_error();
    return false;
  }
  return true;
}

void CatalogueFixture::Configure(CatalogueDb& catalogue) const {
  catalogue.data_source = dsn_;
  catalogue.user = user_;
  catalogue.password = password_;
}

std::string CatalogueFixture::AddSourceVariant(const std::string& suffix, const std::string& key,
                                               const std::string& value) const {
  const std::string path = dir_.File("odbc.ini");
  const std::string configuration = ReadFileBytes(path);
  const size_t name_end = configuration.find(']');
  if (name_end == std::string::npos) return "";
  const std::string name = dsn_ + suffix;
  // The fixture's own section only, whatever variants follow it.
  const size_t own_end = configuration.find("\n[", name_end);
  std::string section = "\n[" + name +
                        configuration.substr(name_end, own_end == std::string::npos ? own_end : own_end - name_end + 1);
  const size_t at = section.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const size_t value_at = at + key.size() + 2;
  section.replace(value_at, section.find('\n', value_at) - value_at, value);
  return WriteFileBytes(path, configuration + section) ? name : "";
}

bool CatalogueFixture::Exec(const std::string& sql) { return session_.Exec(sql); }

std::vector<SqlRow> CatalogueFixture::Query(const std::string& sql) { return session_.Query(sql); }

}  // namespace testkit
