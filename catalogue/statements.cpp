// The four FILELIST statements: their texts, bindings and executions.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "catalogue/catalogue_db.h"
#include "platform/local_time.h"
#include "platform/report.h"

namespace {

constexpr const char* kDatabaseErrorFormat = "Database error: %s\n";
constexpr const char* kInsertErrorFormat = "Error during creating insert statement: %s";
constexpr const char* kUpdateErrorFormat = "Error during creating update statement: %s";
constexpr const char* kSelectErrorFormat = "Error during creating statement to get FOFF from database: %s";
constexpr const char* kFindErrorFormat = "Error during creating statement to look up a segment: %s";

constexpr const char* kSelectTemplate =
    "select %s,%s,%s from %s where %s=? and %s=? and %s=? and %s=? order by %s,%s";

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
    platform::ReportFormat("Database error: value too long for the catalogue: %.*s\n", static_cast<int>(value.size()),
                           value.data());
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

// Where a column's value in a row statement comes from: a value of the
// SegmentRow, the load time, an extend's new length, or a literal of the
// statement text.
enum class Value {
  kStation,
  kChannel,
  kLocation,
  kFileName,
  kOffset,
  kBegin,
  kLength,
  kSampleRate,
  kCalib,
  kCalper,
  kLoadTime,
  kNewLength,
  kLiteral,
};

struct ColumnValue {
  FileListColumn column;
  Value value;
  const char* literal = nullptr;
};

using C = FileListColumn;

// The row statements' columns. Each statement's text and its bindings are
// made by one walk over its table, so a placeholder cannot fall out of
// step with its value.
constexpr ColumnValue kInsertColumns[] = {
    {C::kSta, Value::kStation},    {C::kTbegin, Value::kBegin},          {C::kTqty, Value::kLength},
    {C::kSps, Value::kSampleRate}, {C::kGain, Value::kLiteral, "1"},     {C::kCpath, Value::kFileName},
    {C::kCh, Value::kChannel},     {C::kDatatype, Value::kLiteral, "3"}, {C::kCreater, Value::kLiteral, "'Selvadur'"},
    {C::kCalib, Value::kCalib},    {C::kCalper, Value::kCalper},         {C::kLddate, Value::kLoadTime},
    {C::kFoff, Value::kOffset},    {C::kLcode, Value::kLocation},
};
constexpr ColumnValue kExtendSet[] = {{C::kTqty, Value::kNewLength}, {C::kLddate, Value::kLoadTime}};
// The row to lengthen is named by everything that makes it unique: a re-run
// into the same file, a second logger on the stream or a location listed
// twice can give two rows the same codes, begin and length, never the same
// bytes of the same file.
constexpr ColumnValue kExtendWhere[] = {
    {C::kSta, Value::kStation},  {C::kCh, Value::kChannel},  {C::kLcode, Value::kLocation},
    {C::kTbegin, Value::kBegin}, {C::kTqty, Value::kLength}, {C::kCpath, Value::kFileName},
    {C::kFoff, Value::kOffset},
};
constexpr ColumnValue kFindWhere[] = {
    {C::kSta, Value::kStation},    {C::kCh, Value::kChannel},  {C::kLcode, Value::kLocation},
    {C::kCpath, Value::kFileName}, {C::kFoff, Value::kOffset}, {C::kTbegin, Value::kBegin},
    {C::kTqty, Value::kLength},
};

// The buffer `value` is bound to.
Binding BindingOf(Value value, RowParams& p) {
  switch (value) {
    case Value::kStation: return Text(p.sta, kCodeColumnSize, &p.text_ind);
    case Value::kChannel: return Text(p.ch, kCodeColumnSize, &p.text_ind);
    case Value::kLocation: return Text(p.lcode, kCodeColumnSize, &p.text_ind);
    case Value::kFileName: return Text(p.cpath, kPathColumnSize, &p.text_ind);
    case Value::kOffset: return Integer(&p.foff, &p.number_ind);
    case Value::kBegin: return Double(&p.tbegin, &p.number_ind);
    case Value::kLength: return Double(&p.tqty, &p.number_ind);
    case Value::kSampleRate: return Double(&p.sps, &p.number_ind);
    case Value::kCalib: return Double(&p.calib, &p.number_ind);
    case Value::kCalper: return Double(&p.calper, &p.number_ind);
    case Value::kLoadTime: return Timestamp(&p.lddate, &p.number_ind);
    case Value::kNewLength: return Double(&p.new_tqty, &p.number_ind);
    case Value::kLiteral: break;
  }
  return {};
}

// A row statement's text and bindings, written together from its column
// tables.
class RowStatement {
 public:
  RowStatement(const SchemaNames& names, RowParams& params) : names_(names), params_(params) {}

  RowStatement& Add(const char* text) {
    text_ += text;
    return *this;
  }
  RowStatement& Table() { return Add(names_.SqlTable(CatalogueTable::kFileList)); }
  // "c1,c2,..." of the columns.
  RowStatement& Names(std::span<const ColumnValue> columns) {
    for (size_t i = 0; i < columns.size(); ++i) Add(i == 0 ? "" : ",").Add(names_.SqlColumn(columns[i].column));
    return *this;
  }
  // "v1,v2,..." of the columns: "?" bound to its value, or the literal.
  RowStatement& Values(std::span<const ColumnValue> columns) {
    for (size_t i = 0; i < columns.size(); ++i) Add(i == 0 ? "" : ",").Placeholder(columns[i]);
    return *this;
  }
  // "c1=v1<separator>c2=v2..." of the columns.
  RowStatement& Assignments(std::span<const ColumnValue> columns, const char* separator) {
    for (size_t i = 0; i < columns.size(); ++i) {
      Add(i == 0 ? "" : separator).Add(names_.SqlColumn(columns[i].column)).Add("=").Placeholder(columns[i]);
    }
    return *this;
  }

  const std::string& text() const { return text_; }
  const std::vector<Binding>& bindings() const { return bindings_; }

 private:
  RowStatement& Placeholder(const ColumnValue& column) {
    if (column.value == Value::kLiteral) return Add(column.literal);
    bindings_.push_back(BindingOf(column.value, params_));
    return Add("?");
  }

  const SchemaNames& names_;
  RowParams& params_;
  std::string text_;
  std::vector<Binding> bindings_;
};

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
  auto col = [this](C column) { return names.SqlColumn(column); };
  const char* table = names.SqlTable(CatalogueTable::kFileList);
  auto prepare_row_statement = [this](OdbcHandle& statement, const RowStatement& plan,
                                      std::array<char, kStatementTextBytes>& text, const char* error_format) {
    std::snprintf(text.data(), text.size(), "%s", plan.text().c_str());
    return Prepare(statement, text.data(), error_format, plan.bindings().data(), plan.bindings().size());
  };

  RowStatement insert(names, row_params_);
  insert.Add("insert into ").Table().Add("(").Names(kInsertColumns).Add(") values (").Values(kInsertColumns).Add(")");
  if (!prepare_row_statement(insert_statement_, insert, insert_text_, kInsertErrorFormat)) return false;

  RowStatement extend(names, row_params_);
  extend.Add("update ").Table().Add(" set ").Assignments(kExtendSet, ",");
  extend.Add(" where ").Assignments(kExtendWhere, " and ");
  if (!prepare_row_statement(update_statement_, extend, update_text_, kUpdateErrorFormat)) return false;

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

  RowStatement find(names, row_params_);
  find.Add("select count(*) from ").Table().Add(" where ").Assignments(kFindWhere, " and ");
  if (!prepare_row_statement(find_statement_, find, find_text_, kFindErrorFormat)) return false;
  SQLBindCol(find_statement_.get(), 1, SQL_C_SLONG, &row_params_.count, 0, &row_params_.count_ind);
  return true;
}

bool CatalogueDb::BindRow(const SegmentRow& row) {
  RowParams& p = row_params_;
  if (!CopyText(row.station, p.sta) || !CopyText(row.channel, p.ch) || !CopyText(row.location, p.lcode) ||
      !CopyText(row.file_name, p.cpath)) {
    return false;
  }
  p.foff = row.offset;
  p.tbegin = row.begin;
  p.tqty = row.length;
  p.sps = row.sample_rate;
  p.calib = row.calib;
  p.calper = row.calper;
  SetLoadTime(p.lddate);
  return true;
}

CatalogueStatus CatalogueDb::InsertSegment(const SegmentRow& row) {
  if (!BindRow(row)) return CatalogueStatus::kFailed;
  return Execute(insert_statement_);
}

CatalogueStatus CatalogueDb::ExtendSegment(const SegmentRow& row, double new_length) {
  if (!BindRow(row)) return CatalogueStatus::kFailed;
  row_params_.new_tqty = new_length;
  const CatalogueStatus status = Execute(update_statement_);
  if (status != CatalogueStatus::kOk) return status;
  // A driver may report an update of no row as plain success.
  SQLLEN changed = 0;
  if (!Succeeded(SQLRowCount(update_statement_.get(), &changed))) return CatalogueStatus::kOk;
  if (changed == 0) return CatalogueStatus::kNoRow;
  return changed > 1 ? CatalogueStatus::kManyRows : CatalogueStatus::kOk;
}

CatalogueStatus CatalogueDb::FindSegment(const SegmentRow& row) {
  if (!BindRow(row)) return CatalogueStatus::kFailed;
  const CatalogueStatus status = Execute(find_statement_);
  if (status != CatalogueStatus::kOk) return status;
  row_params_.count = 0;
  const SQLRETURN fetched = SQLFetch(find_statement_.get());
  CatalogueStatus found = row_params_.count > 0 ? CatalogueStatus::kOk : CatalogueStatus::kNoRow;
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
