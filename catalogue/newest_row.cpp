// The newest FILELIST row of a stream, where a resumed run begins.
#include <cstdio>
#include <cstring>

#include "catalogue/catalogue_db.h"

namespace {

// Rows of a stream, the one that ends last first. Names in order: TBEGIN,
// TQTY, SPS, FOFF, CPATH, FILELIST, STA, CH, LCODE, TBEGIN, TQTY.
constexpr const char* kNewestRowTemplate =
    "select %s,%s,%s,%s,%s from %s where %s=? and %s=? and %s=? order by %s+%s desc";
// Printed with the driver's diagnostic when preparing the query fails.
constexpr const char* kNewestRowErrorFormat = "Error during creating statement to get the newest row: %s\n";
// Column size given to SQLBindParameter for each of the three code parameters.
constexpr SQLULEN kCodeColumnSize = 8;

// ODBC reads bound parameters and writes bound columns through these addresses during execute and
// fetch, so one instance must outlive both. The code indicators are SQL_NTS because the buffers
// are NUL-terminated; the column indicators receive SQL_NULL_DATA for a NULL.
struct NewestRowParams {
  char sta[kCodeBufferBytes] = {};
  char ch[kCodeBufferBytes] = {};
  char lcode[kCodeBufferBytes] = {};
  double tbegin = 0.0;
  double tqty = 0.0;
  double sps = 0.0;
  SQLINTEGER foff = 0;
  char cpath[kPathBufferBytes] = {};
  SQLLEN sta_ind = SQL_NTS, ch_ind = SQL_NTS, lcode_ind = SQL_NTS, tbegin_ind = 0, tqty_ind = 0, sps_ind = 0,
         foff_ind = 0, cpath_ind = 0;
};

// Copies with a terminator, so a buffer of N bytes takes at most N - 1 characters; for example, a
// 4-byte buffer takes "ABC" but refuses "ABCD".
template <size_t N>
bool CopyCode(std::string_view value, char (&buffer)[N]) {
  if (value.size() >= N) return false;
  std::memcpy(buffer, value.data(), value.size());
  buffer[value.size()] = '\0';
  return true;
}

}  // namespace

// Resets the row first, so every early return leaves found false and the other fields at their
// defaults.
CatalogueStatus CatalogueDb::FetchNewestRow(std::string_view station, std::string_view channel,
                                            std::string_view location, NewestRow* row) {
  *row = NewestRow();
  NewestRowParams p;
  // A code too long for the catalogue's columns can have no row.
  if (!CopyCode(station, p.sta) || !CopyCode(channel, p.ch) || !CopyCode(location, p.lcode)) {
    // The code check comes before the connection check, so a code that is too long returns kOk
    // even while disconnected.
    return CatalogueStatus::kOk;
  }
  if (!connection_.held()) return CatalogueStatus::kConnectionLost;

  using C = FileListColumn;
  // Table and column names come from the catalogue's name mapping, so the text is built per object
  // rather than fixed.
  auto col = [this](C column) { return names.SqlColumn(column); };
  char text[kStatementTextBytes];
  // Ordered by TBEGIN+TQTY descending, so the first fetched row is the one whose end is latest;
  // only that row is read.
  std::snprintf(text, sizeof text, kNewestRowTemplate, col(C::kTbegin), col(C::kTqty), col(C::kSps),
                col(C::kFoff), col(C::kCpath), names.SqlTable(CatalogueTable::kFileList), col(C::kSta),
                col(C::kCh), col(C::kLcode), col(C::kTbegin), col(C::kTqty));

  OdbcHandle statement;
  // Failing to allocate a statement handle on the connection is reported as a lost connection.
  if (AllocationFailed(statement.Allocate(SQL_HANDLE_STMT, connection_.get()))) {
    return CatalogueStatus::kConnectionLost;
  }
  if (SQLPrepare(statement.get(), reinterpret_cast<SQLCHAR*>(text), SQL_NTS) == SQL_ERROR) {
    PrintDiagnostic(statement.get(), kNewestRowErrorFormat);
    return ClassifyFailure(statement.get());
  }
  SQLHSTMT h = statement.get();
  SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kCodeColumnSize, 0, p.sta, 0, &p.sta_ind);
  SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kCodeColumnSize, 0, p.ch, 0, &p.ch_ind);
  SQLBindParameter(h, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kCodeColumnSize, 0, p.lcode, 0, &p.lcode_ind);
  SQLBindCol(h, 1, SQL_C_DOUBLE, &p.tbegin, 0, &p.tbegin_ind);
  SQLBindCol(h, 2, SQL_C_DOUBLE, &p.tqty, 0, &p.tqty_ind);
  SQLBindCol(h, 3, SQL_C_DOUBLE, &p.sps, 0, &p.sps_ind);
  SQLBindCol(h, 4, SQL_C_SLONG, &p.foff, 0, &p.foff_ind);
  SQLBindCol(h, 5, SQL_C_CHAR, p.cpath, sizeof p.cpath, &p.cpath_ind);

  const CatalogueStatus executed = Execute(statement);
  if (executed != CatalogueStatus::kOk) return executed;
  const SQLRETURN fetched = SQLFetch(h);
  // No matching row is not an error: kOk with found still false.
  if (fetched == SQL_NO_DATA) return CatalogueStatus::kOk;
  if (!Succeeded(fetched)) {
    const CatalogueStatus failure = ClassifyFailure(h);
    PrintDiagnostic(h, "Database error: %s\n");
    return failure;
  }
  // A row without a begin or a length marks no end.
  if (p.tbegin_ind == SQL_NULL_DATA || p.tqty_ind == SQL_NULL_DATA) return CatalogueStatus::kOk;
  row->found = true;
  row->begin = p.tbegin;
  row->length = p.tqty;
  // A NULL rate or offset becomes 0, and a NULL CPATH leaves file_name empty.
  row->sample_rate = p.sps_ind == SQL_NULL_DATA ? 0.0 : p.sps;
  row->offset = p.foff_ind == SQL_NULL_DATA ? 0 : p.foff;
  if (p.cpath_ind != SQL_NULL_DATA) row->file_name = p.cpath;
  return CatalogueStatus::kOk;
}
