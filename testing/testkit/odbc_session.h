// A plain ODBC connection for tests: runs SQL against a catalogue and reads
// results back as text, to look at what the logger wrote.
#pragma once

#include <string>
#include <vector>

#include "catalogue/odbc_handle.h"

namespace testkit {

// A NULL column reads as this text.
constexpr const char* kSqlNull = "<null>";

using SqlRow = std::vector<std::string>;

class OdbcSession {
 public:
  OdbcSession() = default;
  ~OdbcSession() = default;
  bool Connect(const std::string& dsn, const std::string& user, const std::string& password);
  // Runs a statement; false (and the database's message in last_error())
  // when it fails.
  bool Exec(const std::string& sql);
  // Every row of a query, columns as text.
  std::vector<SqlRow> Query(const std::string& sql);
  const std::string& last_error() const { return last_error_; }

 private:
  void KeepError(SQLSMALLINT type, SQLHANDLE handle);
  OdbcHandle environment_;
  OdbcHandle connection_;
  std::string last_error_;
};

}  // namespace testkit
