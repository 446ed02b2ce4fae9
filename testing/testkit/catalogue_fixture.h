// A fresh catalogue for one test, on SQLite (a file in a temp directory) or
// PostgreSQL (a new database in the shared test cluster), reached through
// the real ODBC driver manager with a data source of its own. The ODBC configuration is
// written into the fixture's own directory and selected with ODBCSYSINI and
// ODBCINI, so the machine's files are never used. (Under Wine the
// configuration is the one testing/windows-test.sh starts the run with, and
// each fixture adds its data source there.)
#pragma once

#include <string>
#include <vector>

#include "testing/testkit/odbc_session.h"
#include "testing/testkit/temp_dir.h"

struct CatalogueSettings;

namespace testkit {

enum class CatalogueBackend { kSqlite, kPostgres };

// "Sqlite" / "Postgres", for parameterized test names.
const char* BackendName(CatalogueBackend backend);

class CatalogueFixture {
 public:
  // With the catalogue schema, or with no table at all.
  explicit CatalogueFixture(CatalogueBackend backend, bool with_schema = true);
  ~CatalogueFixture() = default;

  // False when the catalogue could not be made (see error()).
  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }

  // Points the logger's catalogue settings at this catalogue.
  void Configure(CatalogueSettings& settings) const;

  // Adds to the fixture's ODBC configuration a data source like its own but
  // with `key` set to `value`, named after the fixture's with `suffix`
  // (the driver manager keeps what it read of a data source for the life
  // of the process, so a variant needs a name of its own). Its name, or
  // empty text when the key is not in the data source.
  std::string AddSourceVariant(const std::string& suffix, const std::string& key, const std::string& value) const;

  // Connects the fixture's own session again (after a server restart).
  bool Reconnect() { return session_.Connect(dsn_, user_, password_); }
  // SQL on a connection of the fixture's own.
  bool Exec(const std::string& sql);
  std::vector<SqlRow> Query(const std::string& sql);
  OdbcSession& session() { return session_; }

  CatalogueBackend backend() const { return backend_; }
  const std::string& dsn() const { return dsn_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const TempDir& dir() const { return dir_; }

 private:
  bool Setup(bool with_schema);

  CatalogueBackend backend_;
  TempDir dir_;
  std::string dsn_;
  std::string user_;
  std::string password_;
  std::string odbc_ini_;  // the configuration file that holds dsn_
  OdbcSession session_;
  bool ready_ = false;
  std::string error_;
};

}  // namespace testkit
