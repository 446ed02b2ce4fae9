// Reading FILELIST back: one query, nothing written.
#include <cstdio>
#include <cstring>
#include <optional>

#include "catalogue/catalogue_db.h"

namespace {

// Every column comes as text, so that NaN, the infinities, a NULL and text
// in a number column arrive as what they are (ParseFileListRow); an
// integer cast in the query would fail the whole query on one such row.
// TBEGIN comes also in two parts, rounded and the rest (FileListTexts).
constexpr const char* kRowsTemplate =
    "select %s,%s,%s,%s,%s,%s,round(%s),%s-round(%s),%s,%s,%s from %s%s order by %s,%s,%s,%s";
constexpr const char* kStationCondition = " where %s=?";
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
  rows->clear();
  if (!connection_.held()) return CatalogueStatus::kConnectionLost;
  using C = FileListColumn;
  auto col = [this](C column) { return names.SqlColumn(column); };
  char condition[kStatementTextBytes] = {};
  if (!station.empty()) std::snprintf(condition, sizeof condition, kStationCondition, col(C::kSta));
  char text[2 * kStatementTextBytes] = {};  // the template, the names and the condition
  std::snprintf(text, sizeof text, kRowsTemplate, col(C::kNindex), col(C::kSta), col(C::kCh), col(C::kLcode),
                col(C::kCpath), col(C::kTbegin), col(C::kTbegin), col(C::kTbegin), col(C::kTbegin), col(C::kTqty),
                col(C::kSps), col(C::kFoff), names.SqlTable(CatalogueTable::kFileList), condition, col(C::kSta),
                col(C::kCh), col(C::kLcode), col(C::kTbegin));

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
