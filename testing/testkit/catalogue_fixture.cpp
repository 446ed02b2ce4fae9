#include "testing/testkit/catalogue_fixture.h"

#include <stdlib.h>

#include <cstdlib>

#include "catalogue/catalogue_db.h"
#include "testing/testkit/host_paths.h"
#include "testing/testkit/postgres_cluster.h"

namespace testkit {

namespace {

#ifdef _WIN32
// Under Wine the driver manager is the host's: it reads ODBCINI and
// ODBCSYSINI from the environment Wine started with, and a change made
// here never reaches it. testing/windows-test.sh therefore writes one
// configuration for the whole run (made by testing/catalogue-setup.sh): a
// template data source per backend and, in the directory named by this
// variable, a SQLite catalogue with the schema to copy. Each catalogue adds
// a data source of its own to that file.
constexpr const char* kWineCatalogueVariable = "SELVADUR_WINE_CATALOGUE";
constexpr const char* kSqliteTemplateSource = "selvadur_sqlite";
constexpr const char* kPostgresTemplateSource = "selvadur_postgres";
#else
constexpr const char* kSetupScript = SELVADUR_SOURCE_DIR "/testing/catalogue-setup.sh";
// The driver manager reads ODBCSYSINI once per process and keeps the
// directory for good, so the system configuration (the drivers) lives in one
// directory for the whole test binary; each catalogue only changes ODBCINI.
const std::string& SystemConfigDir() {
  static TempDir dir("selvadur-odbcsys");
  return dir.path();
}
#endif

// The data source `from` of an odbc.ini text renamed `to`, with `key` set
// to `value`: a section to append. Empty when there is no such source or
// key.
std::string CopySection(const std::string& configuration, const std::string& from, const std::string& to,
                        const std::string& key, const std::string& value) {
  const std::string header = "[" + from + "]";
  size_t begin = 0;
  if (configuration.compare(0, header.size(), header) != 0) {
    begin = configuration.find("\n" + header);
    if (begin == std::string::npos) return "";
    ++begin;
  }
  const size_t end = configuration.find("\n[", begin);
  std::string section = "\n[" + to + "]" +
                        configuration.substr(begin + header.size(),
                                             end == std::string::npos ? end : end - begin - header.size() + 1);
  if (section.back() != '\n') section += '\n';
  const size_t at = section.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const size_t value_at = at + key.size() + 2;
  section.replace(value_at, section.find('\n', value_at) - value_at, value);
  return section;
}

// A PostgreSQL catalogue is a fresh database in the test cluster; its name,
// or empty text (and the reason in *error).
std::string NewPostgresDatabase(bool with_schema, std::string* error) {
  PostgresCluster* cluster = PostgresCluster::Instance();
  if (cluster == nullptr || !cluster->Start()) {
    *error = "no PostgreSQL test cluster";
    return "";
  }
  std::string database = cluster->CreateDatabase(with_schema);
  if (database.empty()) *error = "cannot create a PostgreSQL database";
  return database;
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

#ifdef _WIN32

bool CatalogueFixture::Setup(bool with_schema) {
  const char* configuration = std::getenv("ODBCINI");
  const char* templates = std::getenv(kWineCatalogueVariable);
  if (configuration == nullptr || templates == nullptr) {
    error_ = std::string("no ODBC configuration of the run: ODBCINI and ") + kWineCatalogueVariable +
             " are set by testing/windows-test.sh";
    return false;
  }
  odbc_ini_ = ProgramPath(configuration);
  std::string database;
  const char* source = kSqliteTemplateSource;
  if (backend_ == CatalogueBackend::kSqlite) {
    // A catalogue with the schema is a copy of the template; an empty one
    // an empty file.
    std::string bytes;
    if (with_schema) {
      bytes = ReadFileBytes(ProgramPath(std::string(templates) + "/sqlite/kovra.db"));
      if (bytes.empty()) {
        error_ = "no SQLite template catalogue";
        return false;
      }
    }
    if (!WriteFileBytes(dir_.File("kovra.db"), bytes)) {
      error_ = "cannot create the database file";
      return false;
    }
    database = HostPath(dir_.File("kovra.db"));
  } else {
    database = NewPostgresDatabase(with_schema, &error_);
    if (database.empty()) return false;
    source = kPostgresTemplateSource;
    user_ = kCatalogueRole;
    password_ = kCataloguePassword;
  }
  const std::string existing = ReadFileBytes(odbc_ini_);
  const std::string section = CopySection(existing, source, dsn_, "Database", database);
  if (section.empty() || !WriteFileBytes(odbc_ini_, existing + section)) {
    error_ = std::string("cannot add a data source like ") + source + " to " + odbc_ini_;
    return false;
  }
  if (!session_.Connect(dsn_, user_, password_)) {
    error_ = "cannot connect: " + session_.last_error();
    return false;
  }
  return true;
}

#else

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
    std::string database = NewPostgresDatabase(with_schema, &error_);
    if (database.empty()) return false;
    arguments = "postgres " + std::to_string(PostgresCluster::Instance()->port()) + " " + database;
    user_ = kCatalogueRole;
    password_ = kCataloguePassword;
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
  odbc_ini_ = dir_.File("odbc.ini");
  setenv("ODBCSYSINI", system_dir.c_str(), 1);
  setenv("ODBCINI", odbc_ini_.c_str(), 1);
  if (!session_.Connect(dsn_, user_, password_)) {
    error_ = "cannot connect: " + session_.last_error();
    return false;
  }
  return true;
}

#endif

void CatalogueFixture::Configure(CatalogueSettings& settings) const {
  settings = {dsn_, user_, password_};
}

std::string CatalogueFixture::AddSourceVariant(const std::string& suffix, const std::string& key,
                                               const std::string& value) const {
  const std::string configuration = ReadFileBytes(odbc_ini_);
  const std::string name = dsn_ + suffix;
  const std::string section = CopySection(configuration, dsn_, name, key, value);
  if (section.empty()) return "";
  return WriteFileBytes(odbc_ini_, configuration + section) ? name : "";
}

bool CatalogueFixture::Exec(const std::string& sql) { return session_.Exec(sql); }

std::vector<SqlRow> CatalogueFixture::Query(const std::string& sql) { return session_.Query(sql); }

}  // namespace testkit
