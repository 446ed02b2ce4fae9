// Reading FILELIST back: one query, nothing written.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "catalogue/catalogue_db.h"
#include "decode/record_limits.h"

namespace {

// Every column comes as text, so that NaN, the infinities, a NULL and text
// in a number column arrive as what they are (ParseFileListRow); an
// integer cast in the query would fail the whole query on one such row.
// TBEGIN comes also in two parts, rounded and the rest (FileListTexts).
constexpr const char* kRowsTemplate =
    "select %s,%s,%s,%s,%s,%s,round(%s),%s-round(%s),%s,%s,%s from %s where 1=1%s%s order by %s,%s,%s,%s";
constexpr const char* kStationCondition = " and %s=?";
// The window, and the rows whose times no window can place. Both
// databases sort NaN (PostgreSQL) and text (SQLite) above every number, so
// "TBEGIN >= end of the years" takes them; SQLite stores a NaN as NULL. A
// NULL, NaN or infinite TQTY makes the end no number the window can
// exclude: "is not true" keeps such a row.
constexpr const char* kWindowCondition =
    " and (%s is null or %s<? or %s>=? or (%s<=? and (%s+%s<=? and %s>-1e300) is not true))";
// Bounds bound to the statement stay finite numbers, which every driver
// passes on.
constexpr double kLargestBound = 1e300;
constexpr SQLULEN kCodeColumnSize = 8;
// Room for any value of FILELIST a sound row holds (CPATH is the widest),
// terminator included. A longer one is cut and marked.
constexpr SQLLEN kTextColumnBytes = 1024;
constexpr const char* kCutMark = "...";

// Reads column `column` of the current row as text; nullopt for NULL.
bool ReadText(SQLHSTMT statement, SQLUSMALLINT column, std::optional<std::string>* text) {
  char buffer[kTextColumnBytes] = {};
  SQLLEN indicator = 0;
  if (!Succeeded(SQLGetData(statement, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator))) return false;
  if (indicator == SQL_NULL_DATA) {
    text->reset();
    return true;
  }
  text->emplace(buffer);
  if (indicator == SQL_NO_TOTAL || indicator >= kTextColumnBytes) text->value() += kCutMark;
  return true;
}

}  // namespace

CatalogueStatus CatalogueDb::ReadFileList(std::string_view station, std::vector<FileListRow>* rows) {
  return ReadFileList(station, -HUGE_VAL, HUGE_VAL, rows);
}

CatalogueStatus CatalogueDb::ReadFileList(std::string_view station, double begin, double end,
                                          std::vector<FileListRow>* rows) {
  rows->clear();
  if (!connection_.held()) return CatalogueStatus::kConnectionLost;
  using C = FileListColumn;
  auto col = [this](C column) { return names.SqlColumn(column); };
  char condition[kStatementTextBytes] = {};
  if (!station.empty()) std::snprintf(condition, sizeof condition, kStationCondition, col(C::kSta));
  const bool windowed = begin > -HUGE_VAL || end < HUGE_VAL;
  char window[kStatementTextBytes] = {};
  if (windowed) {
    std::snprintf(window, sizeof window, kWindowCondition, col(C::kTbegin), col(C::kTbegin), col(C::kTbegin),
                  col(C::kTbegin), col(C::kTbegin), col(C::kTqty), col(C::kTqty));
  }
  char text[3 * kStatementTextBytes] = {};  // the template, the names and the conditions
  std::snprintf(text, sizeof text, kRowsTemplate, col(C::kNindex), col(C::kSta), col(C::kCh), col(C::kLcode),
                col(C::kCpath), col(C::kTbegin), col(C::kTbegin), col(C::kTbegin), col(C::kTbegin), col(C::kTqty),
                col(C::kSps), col(C::kFoff), names.SqlTable(CatalogueTable::kFileList), condition, window,
                col(C::kSta), col(C::kCh), col(C::kLcode), col(C::kTbegin));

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
  // Times no row of the years can hold, the end and the begin.
  double bounds[4] = {kEarliestTime, kEndOfLatestYear, std::clamp(end, -kLargestBound, kLargestBound),
                      std::clamp(begin, -kLargestBound, kLargestBound)};
  if (windowed) {
    SQLUSMALLINT parameter = station.empty() ? 1 : 2;
    for (double& bound : bounds) {
      SQLBindParameter(statement.get(), parameter++, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &bound, 0,
                       nullptr);
    }
  }
  if (!Succeeded(SQLExecute(statement.get()))) {
    const CatalogueStatus failure = ClassifyFailure(statement.get());
    PrintDiagnostic(statement.get(), "Database error: %s\n");
    return failure;
  }
  SQLRETURN fetched;
  while (Succeeded(fetched = SQLFetch(statement.get()))) {
    FileListTexts texts;
    bool read = true;
    for (size_t i = 0; i < texts.size() && read; ++i) {
      read = ReadText(statement.get(), static_cast<SQLUSMALLINT>(i + 1), &texts[i]);
    }
    if (!read) {
      fetched = SQL_ERROR;
      break;
    }
    rows->push_back(ParseFileListRow(texts));
  }
  if (fetched != SQL_NO_DATA) {
    PrintDiagnostic(statement.get(), "Database error: %s\n");
    return CatalogueStatus::kFailed;
  }
  NoteAnswer();
  return CatalogueStatus::kOk;
}
