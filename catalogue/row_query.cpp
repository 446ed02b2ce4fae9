// Reading FILELIST back: one query, nothing written.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalogue/catalogue_db.h"

namespace {

// TBEGIN comes in two parts, whole seconds and the rest: a driver that
// fetches doubles with 15 significant digits (SQLite's) would otherwise
// round a begin near 1.7e9 s to 10 microseconds.
constexpr const char* kRowsTemplate =
    "select %s,%s,%s,%s,cast(%s as bigint),%s-cast(%s as bigint),%s,%s,%s from %s%s order by %s,%s,%s,%s";
constexpr const char* kStationCondition = " where %s=?";
constexpr SQLULEN kCodeColumnSize = 8;
// Room for any text column of FILELIST (CPATH is the widest), terminator
// included.
constexpr SQLLEN kTextColumnBytes = 1024;

// Reads column `column` of the current row as text; a NULL reads as empty.
bool ReadText(SQLHSTMT statement, SQLUSMALLINT column, std::string* text) {
  char buffer[kTextColumnBytes] = {};
  SQLLEN indicator = 0;
  if (!Succeeded(SQLGetData(statement, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator))) return false;
  text->assign(indicator == SQL_NULL_DATA ? "" : buffer);
  return true;
}

bool ReadDouble(SQLHSTMT statement, SQLUSMALLINT column, double* value) {
  SQLLEN indicator = 0;
  if (!Succeeded(SQLGetData(statement, column, SQL_C_DOUBLE, value, 0, &indicator))) return false;
  if (indicator == SQL_NULL_DATA) *value = 0.0;
  return true;
}

}  // namespace

CatalogueStatus CatalogueDb::ReadFileList(std::string_view station, std::vector<FileListRow>* rows) {
  rows->clear();
  if (!connection_.held()) return CatalogueStatus::kConnectionLost;
  using C = FileListColumn;
  auto col = [this](C column) { return names.Column(column); };
  char condition[kStatementTextBytes] = {};
  if (!station.empty()) std::snprintf(condition, sizeof condition, kStationCondition, col(C::kSta));
  char text[kStatementTextBytes] = {};
  std::snprintf(text, sizeof text, kRowsTemplate, col(C::kSta), col(C::kCh), col(C::kLcode), col(C::kCpath),
                col(C::kTbegin), col(C::kTbegin), col(C::kTbegin), col(C::kTqty), col(C::kSps), col(C::kFoff), names.Table(CatalogueTable::kFileList),
                condition, col(C::kSta), col(C::kCh), col(C::kLcode), col(C::kTbegin));

  OdbcHandle statement;
  if (AllocationFailed(statement.Allocate(SQL_HANDLE_STMT, connection_.get()))) return CatalogueStatus::kFailed;
  if (SQLPrepare(statement.get(), reinterpret_cast<SQLCHAR*>(text), SQL_NTS) == SQL_ERROR) {
    PrintDiagnostic(statement.get(), "Database error: %s\n");
    return ClassifyFailure(statement.get());
  }
  char station_code[kCodeBufferBytes] = {};
  SQLLEN station_indicator = SQL_NTS;
  if (!station.empty()) {
    if (station.size() >= sizeof station_code) return CatalogueStatus::kNoRow;
    std::memcpy(station_code, station.data(), station.size());
    SQLBindParameter(statement.get(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kCodeColumnSize, 0, station_code,
                     0, &station_indicator);
  }
  if (!Succeeded(SQLExecute(statement.get()))) {
    const CatalogueStatus failure = ClassifyFailure(statement.get());
    PrintDiagnostic(statement.get(), "Database error: %s\n");
    return failure;
  }
  SQLRETURN fetched;
  while (Succeeded(fetched = SQLFetch(statement.get()))) {
    FileListRow row;
    std::string whole_seconds, offset;
    double rest = 0.0;
    if (!ReadText(statement.get(), 1, &row.station) || !ReadText(statement.get(), 2, &row.channel) ||
        !ReadText(statement.get(), 3, &row.location) || !ReadText(statement.get(), 4, &row.file_name) ||
        !ReadText(statement.get(), 5, &whole_seconds) || !ReadDouble(statement.get(), 6, &rest) ||
        !ReadDouble(statement.get(), 7, &row.length) || !ReadDouble(statement.get(), 8, &row.sample_rate) ||
        !ReadText(statement.get(), 9, &offset)) {
      fetched = SQL_ERROR;
      break;
    }
    row.begin = static_cast<double>(std::strtoll(whole_seconds.c_str(), nullptr, 10)) + rest;
    row.offset = std::strtoll(offset.c_str(), nullptr, 10);
    rows->push_back(std::move(row));
  }
  if (fetched != SQL_NO_DATA) {
    PrintDiagnostic(statement.get(), "Database error: %s\n");
    return CatalogueStatus::kFailed;
  }
  NoteAnswer();
  return CatalogueStatus::kOk;
}
