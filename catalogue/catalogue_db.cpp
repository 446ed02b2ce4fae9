#include "catalogue/catalogue_db.h"
#include "platform/report.h"

#include <cstdio>
#include <cstring>

namespace {

// What a failed statement means, by its SQLSTATE (SQLite: by its own
// error number). Everything not listed here can pass (another session's
// lock, a lock wait or statement given up, a server out of disk or memory,
// a server that turned read-only after a failover, a permission or a table
// an administrator can mend), so the statement is tried again later.
//
// The connection itself is gone: class 08 (connection exception) and the
// server's shutdown notices.
constexpr const char* kConnectionStatePrefix = "08";
constexpr const char* kServerShutdownStates[] = {"57P01", "57P02", "57P03"};
// Never succeeds with these values: class 22 (data exception) and class 23
// (a rule of the table, such as a check, refuses the row).
constexpr const char* kRefusedStatePrefixes[] = {"22", "23"};
// SQLite's numbers for the same, in the low byte of its extended codes:
// SQLITE_TOOBIG, SQLITE_CONSTRAINT (a trigger's abort included),
// SQLITE_MISMATCH, SQLITE_RANGE.
constexpr SQLINTEGER kSqliteRefusals[] = {18, 19, 20, 25};
constexpr SQLINTEGER kSqlitePrimaryCodeMask = 0xFF;
constexpr const char* kSqliteDbmsName = "SQLite";
constexpr SQLSMALLINT kDbmsNameBytes = 64;
constexpr size_t kSqlStateBytes = 6;
constexpr size_t kDiagnosticBytes = 1024;

// A query that needs the database itself to answer.
constexpr const char* kRoundTripQuery = "select 1";

// The session settings that make a connection read-only. The ODBC access
// mode alone is not enough: the PostgreSQL driver ignores it and the SQLite
// driver has no read-only option; these are the databases' own.
constexpr const char* kSqliteReadOnly = "PRAGMA query_only = 1";
constexpr const char* kPostgresReadOnly = "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY";

}  // namespace

CatalogueDb::~CatalogueDb() { Disconnect(); }

bool CatalogueDb::Connect() {
  Disconnect();
  connect_failure_.clear();
  if (AllocationFailed(environment_.Allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE))) {
    connect_failure_ = "the ODBC driver manager gave no environment";
    return false;
  }
  SQLSetEnvAttr(environment_.get(), SQL_ATTR_ODBC_VERSION,
                reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(SQL_OV_ODBC3)), SQL_IS_INTEGER);
  if (AllocationFailed(connection_.Allocate(SQL_HANDLE_DBC, environment_.get()))) {
    connect_failure_ = DiagnosticText(SQL_HANDLE_ENV, environment_.get());
    return false;
  }
  // SQLConnect only reads its texts; its prototype is not const.
  auto text = [](const std::string& value) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(value.c_str())); };
  SQLRETURN connected = SQLConnect(connection_.get(), text(settings_.data_source), SQL_NTS, text(settings_.user),
                                   SQL_NTS, text(settings_.password), SQL_NTS);
  if (!Succeeded(connected)) {
    connect_failure_ = DiagnosticText(SQL_HANDLE_DBC, connection_.get());
    return false;
  }
  SQLCHAR dbms[kDbmsNameBytes] = {};
  SQLSMALLINT dbms_length = 0;
  sqlite_ = Succeeded(SQLGetInfo(connection_.get(), SQL_DBMS_NAME, dbms, sizeof dbms, &dbms_length)) &&
            std::strcmp(reinterpret_cast<const char*>(dbms), kSqliteDbmsName) == 0;
  if (settings_.read_only && !MakeReadOnly()) return false;
  names.Adapt(connection_.get());
  if (!PrepareStatements()) {
    connect_failure_ = "the catalogue statements could not be prepared";
    return false;
  }
  NoteAnswer();
  return true;
}

bool CatalogueDb::MakeReadOnly() {
  // Only a hint to the driver: its answer is not relied on.
  SQLSetConnectAttr(connection_.get(), SQL_ATTR_ACCESS_MODE,
                    reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(SQL_MODE_READ_ONLY)), SQL_IS_UINTEGER);
  OdbcHandle statement;
  if (AllocationFailed(statement.Allocate(SQL_HANDLE_STMT, connection_.get()))) {
    connect_failure_ = DiagnosticText(SQL_HANDLE_DBC, connection_.get());
    return false;
  }
  const char* setting = sqlite_ ? kSqliteReadOnly : kPostgresReadOnly;
  if (!Succeeded(SQLExecDirect(statement.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(setting)), SQL_NTS))) {
    connect_failure_ = "the connection could not be made read-only: " + DiagnosticText(SQL_HANDLE_STMT, statement.get());
    return false;
  }
  return true;
}

std::string CatalogueDb::DiagnosticText(SQLSMALLINT handle_type, SQLHANDLE handle) const {
  SQLCHAR message[kDiagnosticBytes] = {};
  SQLCHAR state[kSqlStateBytes] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!Succeeded(SQLGetDiagRec(handle_type, handle, 1, state, &native, message, sizeof message, &length))) {
    return "the driver gave no reason";
  }
  std::string text = "SQLSTATE " + std::string(reinterpret_cast<const char*>(state)) + ": " +
                     reinterpret_cast<const char*>(message);
  // One line: drivers end their texts with line ends, some put them inside.
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // A driver may echo what it was given; the password never goes further.
  const std::string& password = settings_.password;
  if (!password.empty()) {
    for (size_t at = text.find(password); at != std::string::npos; at = text.find(password, at)) {
      text.replace(at, password.size(), "***");
    }
  }
  return text;
}

void CatalogueDb::Disconnect() {
  answered_ = false;
  insert_statement_.Release();
  update_statement_.Release();
  select_statement_.Release();
  find_statement_.Release();
  connection_.Release();
  environment_.Release();
}

bool CatalogueDb::IsConnected() {
  answered_ = false;
  if (!connection_.held() || !insert_statement_.held() || !update_statement_.held() ||
      !select_statement_.held() || !find_statement_.held()) {
    return false;
  }
  OdbcHandle probe;
  if (AllocationFailed(probe.Allocate(SQL_HANDLE_STMT, connection_.get()))) return false;
  SQLRETURN listed = SQLGetTypeInfo(probe.get(), SQL_ALL_TYPES);
  if (listed == SQL_ERROR || listed == SQL_INVALID_HANDLE) return false;
  SQLFreeStmt(probe.get(), SQL_CLOSE);
  // Some drivers answer the type listing from a cache of their own, so only
  // a query the database must answer shows a server that has gone away.
  if (!Succeeded(SQLExecDirect(probe.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(kRoundTripQuery)),
                               SQL_NTS))) {
    return false;
  }
  NoteAnswer();
  return true;
}

bool CatalogueDb::CheckConnection() {
  // A clock set back makes the last answer look new: it is not trusted then.
  const double age = clock_.Now() - answered_at_;
  if (answered_ && connection_.held() && age >= 0.0 && age < kTrustedAnswerSeconds) return true;
  return IsConnected();
}

void CatalogueDb::PrintDiagnostic(SQLHSTMT statement, const char* format) {
  PrintDiagnosticOf(SQL_HANDLE_STMT, statement, format);
}

void CatalogueDb::PrintDiagnosticOf(SQLSMALLINT handle_type, SQLHANDLE handle, const char* format) {
  SQLCHAR message[kDiagnosticBytes] = {};
  SQLCHAR state[kSqlStateBytes] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(handle_type, handle, 1, state, &native, message, sizeof message, &length);
  platform::ReportFormat(format, reinterpret_cast<const char*>(message));
}

namespace {

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool IsOneOf(const char* state, const auto& states) {
  for (const char* known : states) {
    if (std::strcmp(state, known) == 0) return true;
  }
  return false;
}

}  // namespace

CatalogueStatus CatalogueDb::ClassifyFailure(SQLHSTMT statement) const {
  return ClassifyFailureOf(SQL_HANDLE_STMT, statement);
}

CatalogueStatus CatalogueDb::ClassifyFailureOf(SQLSMALLINT handle_type, SQLHANDLE handle) const {
  SQLCHAR state[kSqlStateBytes] = {};
  SQLCHAR message[kDiagnosticBytes] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  // Without a diagnostic nothing says the statement cannot succeed.
  if (!Succeeded(SQLGetDiagRec(handle_type, handle, 1, state, &native, message, sizeof message, &length)))
    return CatalogueStatus::kBusy;
  const char* code = reinterpret_cast<const char*>(state);
  if (StartsWith(code, kConnectionStatePrefix) || IsOneOf(code, kServerShutdownStates))
    return CatalogueStatus::kConnectionLost;
  for (const char* prefix : kRefusedStatePrefixes) {
    if (StartsWith(code, prefix)) return CatalogueStatus::kFailed;
  }
  if (sqlite_) {
    const SQLINTEGER primary = native & kSqlitePrimaryCodeMask;
    for (SQLINTEGER refusal : kSqliteRefusals) {
      if (primary == refusal) return CatalogueStatus::kFailed;
    }
  }
  return CatalogueStatus::kBusy;
}

CatalogueStatus CatalogueDb::Execute(OdbcHandle& statement) {
  if (!statement.held()) return CatalogueStatus::kConnectionLost;
  SQLRETURN result = SQLExecute(statement.get());
  if (Succeeded(result)) {
    NoteAnswer();
    return CatalogueStatus::kOk;
  }
  const CatalogueStatus failure =
      result == SQL_NO_DATA ? CatalogueStatus::kNoRow : ClassifyFailure(statement.get());
  PrintDiagnostic(statement.get(), "Database error: %s\n");
  if (failure == CatalogueStatus::kNoRow) {
    NoteAnswer();
  } else {
    // A refusal may hide a lost connection: the next check asks.
    answered_ = false;
  }
  return failure;
}
