// The three FILELIST statements: their texts, bindings and executions.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "catalogue/catalogue_db.h"
#include "platform/local_time.h"

namespace {

constexpr const char* kDatabaseErrorFormat = "Database error: %s\n";
constexpr const char* kInsertErrorFormat = "Error during creating insert statement: %s";
constexpr const char* kUpdateErrorFormat = "Error during creating update statement: %s";
constexpr const char* kSelectErrorFormat = "Error during creating statement to get FOFF from database: %s";
constexpr const char* kFindErrorFormat = "Error during creating statement to look up a segment: %s";

constexpr const char* kInsertTemplate =
    "insert into %s(%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s) "
    "values (?,?,?,?,1,?,?,3,'Selvadur',?,?,?,?,?)";
// The row to lengthen is named by everything that makes it unique: a re-run
// into the same file, a second logger on the stream or a location listed
// twice can give two rows the same codes, begin and length, never the same
// bytes of the same file.
constexpr const char* kUpdateTemplate =
    "update %s set %s=?,%s=? where %s=? and %s=? and %s=? and %s=? and %s=? and %s=? and %s=?";
constexpr const char* kSelectTemplate =
    "select %s,%s,%s from %s where %s=? and %s=? and %s=? and %s=? order by %s,%s";
constexpr const char* kFindTemplate =
    "select count(*) from %s where %s=? and %s=? and %s=? and %s=? and %s=? and %s=? and %s=?";

// Declared column sizes of the parameters.
constexpr SQLULEN kCodeColumnSize = 8;
constexpr SQLULEN kPathColumnSize = 255;
constexpr SQLULEN kTimestampColumnSize = 19;
// Bytes of one stored sample.
constexpr double kSampleBytes = 4.0;

}  // namespace

struct ParamBinding {
  SQLSMALLINT c_type;
  SQLSMALLINT sql_type;
  SQLULEN column_size;
  SQLPOINTER buffer;
  SQLLEN* indicator;
};

namespace {

using Binding = ParamBinding;

Binding Text(char* buffer, SQLULEN size, SQLLEN* indicator) {
  return {SQL_C_CHAR, SQL_VARCHAR, size, buffer, indicator};
}
Binding Double(double* buffer, SQLLEN* indicator) {
  return {SQL_C_DOUBLE, SQL_DOUBLE, 0, buffer, indicator};
}
Binding Timestamp(SQL_TIMESTAMP_STRUCT* buffer, SQLLEN* indicator) {
  return {SQL_C_TIMESTAMP, SQL_TYPE_TIMESTAMP, kTimestampColumnSize, buffer, indicator};
}
Binding Integer(SQLINTEGER* buffer, SQLLEN* indicator) {
  return {SQL_C_SLONG, SQL_INTEGER, 0, buffer, indicator};
}

// Copies `value` with its terminator into `buffer`; a value that does not
// fit is refused rather than cut, so no row is ever written for a shortened
// code or file name.
template <size_t N>
bool CopyText(std::string_view value, char (&buffer)[N]) {
  if (value.size() >= N) {
    std::printf("Database error: value too long for the catalogue: %.*s\n",
                static_cast<int>(value.size()), value.data());
    std::fflush(stdout);
    return false;
  }
  std::memcpy(buffer, value.data(), value.size());
  buffer[value.size()] = '\0';
  return true;
}

// The load time: local time now, whole seconds.
void SetLoadTime(SQL_TIMESTAMP_STRUCT& stamp) {
  platform::LocalCalendarTime now = platform::LocalTimeNow();
  stamp.year = static_cast<SQLSMALLINT>(now.year);
  stamp.month = static_cast<SQLUSMALLINT>(now.month);
  stamp.day = static_cast<SQLUSMALLINT>(now.day);
  stamp.hour = static_cast<SQLUSMALLINT>(now.hour);
  stamp.minute = static_cast<SQLUSMALLINT>(now.minute);
  stamp.second = static_cast<SQLUSMALLINT>(now.second);
  stamp.fraction = 0;
}

}  // namespace

bool CatalogueDb::Prepare(OdbcHandle& statement, const char* text, const char* error_format,
                          const ParamBinding* bindings, size_t count) {
  if (AllocationFailed(statement.Allocate(SQL_HANDLE_STMT, connection_.get()))) return false;
  if (SQLPrepare(statement.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), SQL_NTS) == SQL_ERROR) {
    PrintDiagnostic(statement.get(), error_format);
    // Without all its statements the connection must not pass for usable.
    statement.Release();
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    const ParamBinding& b = bindings[i];
    SQLBindParameter(statement.get(), static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, b.c_type,
                     b.sql_type, b.column_size, 0, b.buffer, 0, b.indicator);
  }
  return true;
}

bool CatalogueDb::PrepareStatements() {
  using C = FileListColumn;
  auto col = [this](C column) { return names.SqlColumn(column); };
  const char* table = names.SqlTable(CatalogueTable::kFileList);

  std::snprintf(insert_text_.data(), insert_text_.size(), kInsertTemplate, table, col(C::kSta),
                col(C::kTbegin), col(C::kTqty), col(C::kSps), col(C::kGain), col(C::kCpath),
                col(C::kCh), col(C::kDatatype), col(C::kCreater), col(C::kCalib), col(C::kCalper),
                col(C::kLddate), col(C::kFoff), col(C::kLcode));
  InsertParams& in = insert_params_;
  const ParamBinding insert_bindings[] = {
      Text(in.sta, kCodeColumnSize, &in.sta_ind),      Double(&in.tbegin, &in.tbegin_ind),
      Double(&in.tqty, &in.tqty_ind),                  Double(&in.sps, &in.sps_ind),
      Text(in.cpath, kPathColumnSize, &in.cpath_ind),  Text(in.ch, kCodeColumnSize, &in.ch_ind),
      Double(&in.calib, &in.calib_ind),                Double(&in.calper, &in.calper_ind),
      Timestamp(&in.lddate, &in.lddate_ind),           Integer(&in.foff, &in.foff_ind),
      Text(in.lcode, kCodeColumnSize, &in.lcode_ind)};
  if (!Prepare(insert_statement_, insert_text_.data(), kInsertErrorFormat, insert_bindings,
               std::size(insert_bindings))) {
    return false;
  }

  std::snprintf(update_text_.data(), update_text_.size(), kUpdateTemplate, table, col(C::kTqty),
                col(C::kLddate), col(C::kSta), col(C::kCh), col(C::kLcode), col(C::kTbegin),
                col(C::kTqty), col(C::kCpath), col(C::kFoff));
  UpdateParams& up = update_params_;
  const ParamBinding update_bindings[] = {
      Double(&up.new_tqty, &up.new_tqty_ind),         Timestamp(&up.lddate, &up.lddate_ind),
      Text(up.sta, kCodeColumnSize, &up.sta_ind),     Text(up.ch, kCodeColumnSize, &up.ch_ind),
      Text(up.lcode, kCodeColumnSize, &up.lcode_ind), Double(&up.old_tbegin, &up.old_tbegin_ind),
      Double(&up.old_tqty, &up.old_tqty_ind),         Text(up.cpath, kPathColumnSize, &up.cpath_ind),
      Integer(&up.foff, &up.foff_ind)};
  if (!Prepare(update_statement_, update_text_.data(), kUpdateErrorFormat, update_bindings,
               std::size(update_bindings))) {
    return false;
  }

  std::snprintf(select_text_.data(), select_text_.size(), kSelectTemplate, col(C::kFoff),
                col(C::kTqty), col(C::kSps), table, col(C::kSta), col(C::kCh), col(C::kLcode),
                col(C::kCpath), col(C::kLddate), col(C::kTbegin));
  SelectParams& sel = select_params_;
  const ParamBinding select_bindings[] = {
      Text(sel.sta, kCodeColumnSize, &sel.sta_ind), Text(sel.ch, kCodeColumnSize, &sel.ch_ind),
      Text(sel.lcode, kCodeColumnSize, &sel.lcode_ind),
      Text(sel.cpath, kPathColumnSize, &sel.cpath_ind)};
  if (!Prepare(select_statement_, select_text_.data(), kSelectErrorFormat, select_bindings,
               std::size(select_bindings))) {
    return false;
  }
  SQLBindCol(select_statement_.get(), 1, SQL_C_SLONG, &sel.foff, 0, &sel.foff_ind);
  SQLBindCol(select_statement_.get(), 2, SQL_C_DOUBLE, &sel.tqty, 0, &sel.tqty_ind);
  SQLBindCol(select_statement_.get(), 3, SQL_C_DOUBLE, &sel.sps, 0, &sel.sps_ind);

  std::snprintf(find_text_.data(), find_text_.size(), kFindTemplate, table, col(C::kSta), col(C::kCh),
                col(C::kLcode), col(C::kCpath), col(C::kFoff), col(C::kTbegin), col(C::kTqty));
  FindParams& find = find_params_;
  const ParamBinding find_bindings[] = {
      Text(find.sta, kCodeColumnSize, &find.sta_ind),     Text(find.ch, kCodeColumnSize, &find.ch_ind),
      Text(find.lcode, kCodeColumnSize, &find.lcode_ind), Text(find.cpath, kPathColumnSize, &find.cpath_ind),
      Integer(&find.foff, &find.foff_ind),                Double(&find.tbegin, &find.tbegin_ind),
      Double(&find.tqty, &find.tqty_ind)};
  if (!Prepare(find_statement_, find_text_.data(), kFindErrorFormat, find_bindings, std::size(find_bindings))) {
    return false;
  }
  SQLBindCol(find_statement_.get(), 1, SQL_C_SLONG, &find.count, 0, &find.count_ind);
  return true;
}

CatalogueStatus CatalogueDb::InsertSegment(std::string_view station, double begin, double length,
                                           double sample_rate, std::string_view file_name,
                                           std::string_view channel, double calib, double calper,
                                           int32_t offset, std::string_view location) {
  InsertParams& in = insert_params_;
  if (!CopyText(station, in.sta) || !CopyText(file_name, in.cpath) || !CopyText(channel, in.ch) ||
      !CopyText(location, in.lcode)) {
    return CatalogueStatus::kFailed;
  }
  in.tbegin = begin;
  in.tqty = length;
  in.sps = sample_rate;
  in.calib = calib;
  in.calper = calper;
  in.foff = offset;
  SetLoadTime(in.lddate);
  return Execute(insert_statement_);
}

CatalogueStatus CatalogueDb::ExtendSegment(double new_length, std::string_view station,
                                           std::string_view channel, double old_begin,
                                           double old_length, std::string_view location,
                                           std::string_view file_name, int32_t offset) {
  UpdateParams& up = update_params_;
  if (!CopyText(channel, up.ch) || !CopyText(station, up.sta) || !CopyText(location, up.lcode) ||
      !CopyText(file_name, up.cpath)) {
    return CatalogueStatus::kFailed;
  }
  up.new_tqty = new_length;
  up.old_tbegin = old_begin;
  up.old_tqty = old_length;
  up.foff = offset;
  SetLoadTime(up.lddate);
  const CatalogueStatus status = Execute(update_statement_);
  if (status != CatalogueStatus::kOk) return status;
  // A driver may report an update of no row as plain success.
  SQLLEN changed = 0;
  if (!Succeeded(SQLRowCount(update_statement_.get(), &changed))) return CatalogueStatus::kOk;
  if (changed == 0) return CatalogueStatus::kNoRow;
  return changed > 1 ? CatalogueStatus::kManyRows : CatalogueStatus::kOk;
}

CatalogueStatus CatalogueDb::FindSegment(std::string_view station, std::string_view channel,
                                         std::string_view location, std::string_view file_name,
                                         int32_t offset, double begin, double length) {
  FindParams& find = find_params_;
  if (!CopyText(station, find.sta) || !CopyText(channel, find.ch) || !CopyText(location, find.lcode) ||
      !CopyText(file_name, find.cpath)) {
    return CatalogueStatus::kFailed;
  }
  find.foff = offset;
  find.tbegin = begin;
  find.tqty = length;
  const CatalogueStatus status = Execute(find_statement_);
  if (status != CatalogueStatus::kOk) return status;
  find.count = 0;
  const SQLRETURN fetched = SQLFetch(find_statement_.get());
  CatalogueStatus found = find.count > 0 ? CatalogueStatus::kOk : CatalogueStatus::kNoRow;
  if (!Succeeded(fetched)) {
    found = ClassifyFailure(find_statement_.get());
    PrintDiagnostic(find_statement_.get(), kDatabaseErrorFormat);
  }
  SQLCloseCursor(find_statement_.get());
  return found;
}

int32_t CatalogueDb::FetchFileOffset(std::string_view station, std::string_view channel,
                                     std::string_view file_name, std::string_view location) {
  SelectParams& sel = select_params_;
  if (!CopyText(station, sel.sta) || !CopyText(channel, sel.ch) || !CopyText(file_name, sel.cpath) ||
      !CopyText(location, sel.lcode)) {
    return kUnknownOffset;
  }
  if (Execute(select_statement_) != CatalogueStatus::kOk) return kUnknownOffset;
  // The rows come oldest first; the newest one ends where the next segment
  // of the file begins, so read them all and keep the last.
  bool found = false;
  double end = 0.0;
  SQLRETURN fetched;
  while (Succeeded(fetched = SQLFetch(select_statement_.get()))) {
    found = true;
    const double foff = sel.foff_ind == SQL_NULL_DATA ? 0.0 : sel.foff;
    const double sps = sel.sps_ind == SQL_NULL_DATA ? 0.0 : sel.sps;
    const double tqty = sel.tqty_ind == SQL_NULL_DATA ? 0.0 : sel.tqty;
    end = foff + sps * tqty * kSampleBytes;
  }
  const bool fetch_failed = fetched != SQL_NO_DATA;
  if (fetch_failed) PrintDiagnostic(select_statement_.get(), kDatabaseErrorFormat);
  SQLCloseCursor(select_statement_.get());
  if (fetch_failed) return kUnknownOffset;
  if (!found) return kFirstRowOffset;
  if (!std::isfinite(end) || std::fabs(end) >= static_cast<double>(INT64_MAX)) return kUnknownOffset;
  // Truncated toward zero; the low 32 bits are the offset.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(end))));
}
