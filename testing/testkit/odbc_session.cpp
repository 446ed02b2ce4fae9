/*
 * Wraps an ODBC connection for tests. Connect sets up the environment and connection handles, and
 * Exec and Query each run one statement on a fresh statement handle. Any failure leaves the first
 * diagnostic record's state and message in last_error_.
 */
#include "testing/testkit/odbc_session.h"

#include <cstdint>

namespace testkit {

namespace {
constexpr size_t kMessageBytes = 1024;
constexpr size_t kValueBytes = 4096;
}  // namespace

void OdbcSession::KeepError(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {};
  SQLCHAR message[kMessageBytes] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  // Only the first diagnostic record is read; state holds the five-character SQLSTATE plus its
  // terminator.
  SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
  last_error_ = std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
}

bool OdbcSession::Connect(const std::string& dsn, const std::string& user, const std::string& password) {
  // Dropping any earlier connection first lets the same session connect again.
  connection_.Release();
  if (AllocationFailed(environment_.Allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE))) return false;
  // ODBC 3 behaviour is set on the environment before the connection handle is allocated from it.
  SQLSetEnvAttr(environment_.get(), SQL_ATTR_ODBC_VERSION,
                reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(SQL_OV_ODBC3)), SQL_IS_INTEGER);
  if (AllocationFailed(connection_.Allocate(SQL_HANDLE_DBC, environment_.get()))) return false;
  // These are copies because SQLConnect takes non-const SQLCHAR pointers.
  std::string d = dsn, u = user, p = password;
  SQLRETURN r = SQLConnect(connection_.get(), reinterpret_cast<SQLCHAR*>(d.data()), SQL_NTS,
                           reinterpret_cast<SQLCHAR*>(u.data()), SQL_NTS,
                           reinterpret_cast<SQLCHAR*>(p.data()), SQL_NTS);
  if (!Succeeded(r)) {
    KeepError(SQL_HANDLE_DBC, connection_.get());
    return false;
  }
  return true;
}

bool OdbcSession::Exec(const std::string& sql) {
  OdbcHandle statement;
  if (AllocationFailed(statement.Allocate(SQL_HANDLE_STMT, connection_.get()))) return false;
  std::string text = sql;
  SQLRETURN r = SQLExecDirect(statement.get(), reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
  // SQL_NO_DATA, as from a statement that touches no rows, still counts as success.
  if (Succeeded(r) || r == SQL_NO_DATA) return true;
  KeepError(SQL_HANDLE_STMT, statement.get());
  return false;
}

std::vector<SqlRow> OdbcSession::Query(const std::string& sql) {
  std::vector<SqlRow> rows;
  OdbcHandle statement;
  if (AllocationFailed(statement.Allocate(SQL_HANDLE_STMT, connection_.get()))) return rows;
  std::string text = sql;
  if (!Succeeded(SQLExecDirect(statement.get(), reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS))) {
    KeepError(SQL_HANDLE_STMT, statement.get());
    return rows;
  }
  SQLSMALLINT columns = 0;
  SQLNumResultCols(statement.get(), &columns);
  // Rows are fetched until SQLFetch stops succeeding, so an error partway through ends the result
  // quietly, keeping the rows read so far.
  while (Succeeded(SQLFetch(statement.get()))) {
    SqlRow row;
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      char value[kValueBytes] = {};
      SQLLEN indicator = 0;
      // Each column comes back as text through a 4096-byte buffer, so a longer value arrives cut
      // short; SQL NULL becomes kSqlNull.
      SQLGetData(statement.get(), c, SQL_C_CHAR, value, sizeof value, &indicator);
      row.push_back(indicator == SQL_NULL_DATA ? kSqlNull : value);
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace testkit
