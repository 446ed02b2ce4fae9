/*
 * Keeps one name slot for each catalogue table and column. Each slot starts from the built-in
 * upper-case name in the descriptor table and is then rewritten to the database's own spelling.
 * Adapt resets every slot and lists the database's tables through ODBC, matching them against the
 * table slots. It then lists each table's columns under that table's current spelling and matches
 * them against its column slots. A slot that takes a reported spelling also gets a double-quoted
 * SQL form, and the accessors find a table's slots by summing the column counts of the tables
 * before it.
 */
#include "catalogue/schema_names.h"

#include <cstring>
#include <span>

#include "catalogue/odbc_handle.h"
#include "decode/ascii.h"
#include "platform/odbc_api.h"

namespace {

// A listed name arrives in a buffer of this size; a longer one is cut and
// then matches no slot.
constexpr size_t kListedNameBytes = 64;
// Result columns of the ODBC catalogue functions that carry the names.
constexpr SQLUSMALLINT kTablesNameColumn = 3;   // SQLTables: TABLE_NAME
constexpr SQLUSMALLINT kColumnsNameColumn = 4;  // SQLColumns: COLUMN_NAME

// Column names of each table, in the order their slots take. For FILELIST this must be the order
// FileListColumn numbers, because SqlColumn indexes it directly, yet the assertion below checks
// only the count.
constexpr const char* kFileList[] = {"NINDEX", "STA",  "TBEGIN",  "TQTY",  "SPS",    "GAIN",
                                     "CPATH",  "COMMENT", "DATATYPE", "CH", "CREATER", "LDDATE",
                                     "FOFF",   "CALIB", "CALPER",  "LCODE"};
constexpr const char* kSiteChan[] = {"NINDEX", "STA", "CHAN", "NGROUP", "CHANINDEX",
                                     "EDEPTH", "LAT", "LON",  "SPS",    "HANG",
                                     "VANG",   "DESCR", "CALIBFILE", "LDDATE", "LCODE"};
constexpr const char* kSite[] = {"NINDEX", "STA",    "NGROUPS", "ELEV",  "LAT",   "LON",
                                 "DESCR",  "LDDATE", "DNORTH",  "DEAST", "REFSTA"};
constexpr const char* kOrigin[] = {"EVENTID", "LAT",  "LON",     "EDEPTH", "ORIGINTIME",
                                   "RMS",     "DH",   "DZ",      "COMMENT", "LDDATE",
                                   "ORID",    "MB",   "MBUNC",   "MS",     "MSUNC"};
constexpr const char* kNetworks[] = {"NINDEX", "NETNAME", "NETTYPE", "NETLIST", "LDDATE"};
constexpr const char* kLastId[] = {"KEYNAME", "KEYVALUE", "LDDATE"};
constexpr const char* kIdSens[] = {"ID_SENS", "SENS_UNITS", "CALIB_UNITS"};
constexpr const char* kIdFreq[] = {"ID_FREQ", "FREQ_UNITS"};
constexpr const char* kGeographicRegion[] = {"COD2", "REGION", "NAME", "COMMENT"};
constexpr const char* kEventList[] = {"NINDEX", "STA", "TBEGIN", "EVENT_TYPE", "LDDATE"};
constexpr const char* kEarthquake[] = {"N",   "NINYEAR", "REGION", "DATE_IDC", "DS",   "LAT",
                                       "LON", "DEPTH",   "MS",     "MPV",      "I0",   "COM",
                                       "FEEL", "RTIME",  "NSTA",   "NMB",      "NMS",  "NCSEM"};
constexpr const char* kContReg[] = {"LAT1", "LON1", "LAT2", "LON2", "NAME", "EPN"};
constexpr const char* kCalibration[] = {"NETWORK", "LOCATION", "STA",  "CHAN",    "STARTDATE",
                                        "ENDDATE", "SENS",     "ID_SENS", "FREQ", "ID_FREQ",
                                        "SAC",     "FAP",      "LDDATE"};
constexpr const char* kArrival[] = {
    "NINDEX",  "FLAG",   "EVENTID", "NUMB",     "STA",      "CHAN",  "IPHASE", "ITIME",  "DELTIM",
    "AZIMUTH", "SLOW",   "EMA",     "RECT",     "FM",       "IM_EM", "PER",    "RESIDUALS",
    "AMPL",    "LDDATE", "WGT",     "ARID",     "MS",       "MB",    "AMPTIME", "DIST",  "CODA",
    "REGCLASS", "MCODA", "MPSP",    "MPLP",     "CHANTYPE", "REMARK", "AFILTYPE", "PFILTYPE",
    "MWA"};

// name_width is the width the table name is checked against at compile time. GEOGRAPHIC_REGION has
// 17 letters and so needs the wide width, while every column is checked against kNameSlotBytes.
struct TableDescriptor {
  const char* name;
  size_t name_width;
  std::span<const char* const> columns;
};

// The one description of the catalogue's tables; everything else about the
// name slots is derived from it.
constexpr TableDescriptor kTables[kCatalogueTableCount] = {
    {"FILELIST", kNameSlotBytes, kFileList},
    {"SITECHAN", kNameSlotBytes, kSiteChan},
    {"SITE", kNameSlotBytes, kSite},
    {"ORIGIN", kNameSlotBytes, kOrigin},
    {"NETWORKS", kNameSlotBytes, kNetworks},
    {"LASTID", kNameSlotBytes, kLastId},
    {"ID_SENS", kNameSlotBytes, kIdSens},
    {"ID_FREQ", kNameSlotBytes, kIdFreq},
    {"GEOGRAPHIC_REGION", kWideNameSlotBytes, kGeographicRegion},
    {"EVENTLIST", kNameSlotBytes, kEventList},
    {"EARTHQUAKE", kNameSlotBytes, kEarthquake},
    {"CONTREG", kNameSlotBytes, kContReg},
    {"CALIBRATION", kNameSlotBytes, kCalibration},
    {"ARRIVAL", kNameSlotBytes, kArrival},
};

// Sums the column lists so that the assertion below ties the descriptor table to
// kCatalogueColumnCount, which sizes slots_. A list that grows or shrinks without the count then
// fails to compile.
constexpr size_t CountColumns() {
  size_t total = 0;
  for (const TableDescriptor& table : kTables) total += table.columns.size();
  return total;
}
static_assert(CountColumns() == kCatalogueColumnCount, "the descriptor table lost a column");
static_assert(std::size(kFileList) == static_cast<size_t>(FileListColumn::kLcode) + 1);

// Lengths are compared with >= because each slot also holds the terminator: a 15-letter column
// fits a 16-byte slot, a 16-letter one does not.
constexpr bool NamesFitTheirSlots() {
  for (const TableDescriptor& table : kTables) {
    if (std::char_traits<char>::length(table.name) >= table.name_width) return false;
    for (const char* column : table.columns) {
      if (std::char_traits<char>::length(column) >= kNameSlotBytes) return false;
    }
  }
  return true;
}
static_assert(NamesFitTheirSlots(), "a built-in name does not fit its slot");

// Indexes kTables by the enum's value, so the rows of kTables must stay in the order of
// CatalogueTable. TableSlotIndex and Reset rely on the same order.
const TableDescriptor& Descriptor(CatalogueTable table) {
  return kTables[static_cast<size_t>(table)];
}

// Runs one catalogue listing on a statement of its own and hands every name
// of result column `column` to `take`. False when no statement could be made
// or the listing was refused; a failing fetch just ends the rows.
template <typename List, typename Take>
bool ForEachListedName(SQLHDBC connection, SQLUSMALLINT column, List list, Take take) {
  // The handle frees the statement on every return below, the early ones included.
  OdbcHandle statement;
  if (AllocationFailed(statement.Allocate(SQL_HANDLE_STMT, connection))) return false;
  // Only SQL_ERROR counts as a refusal; any other result goes on to binding and fetching.
  if (list(statement.get()) == SQL_ERROR) return false;
  char name[kListedNameBytes] = {};
  SQLLEN indicator = 0;
  // The column is bound once, after the listing has made the result set, so each SQLFetch writes
  // the next name into this buffer. A name longer than 63 bytes arrives cut.
  SQLBindCol(statement.get(), column, SQL_C_CHAR, name, sizeof name, &indicator);
  while (Succeeded(SQLFetch(statement.get()))) {
    // NULL names are skipped. The callback sees the buffer that the next fetch overwrites, so it
    // must copy whatever it keeps.
    if (indicator != SQL_NULL_DATA) take(name);
  }
  SQLCloseCursor(statement.get());
  return true;
}

}  // namespace

// Slots hold the built-in names from construction on, so the accessors work before any Adapt.
SchemaNames::SchemaNames() { Reset(); }

// Rebuilds the SQL form from the current text. The whole array is zeroed first so that no bytes of
// a longer earlier form remain.
void SchemaNames::SetSql(Slot& slot, bool reported) {
  slot.sql.fill('\0');
  if (!reported) {
    std::strcpy(slot.sql.data(), slot.text.data());
    return;
  }
  // A reported name equals a built-in one apart from case: letters, digits
  // and underscores only, so the quotes need no escaping.
  slot.sql[0] = '"';
  std::strcpy(slot.sql.data() + 1, slot.text.data());
  std::strcat(slot.sql.data(), "\"");
}

// Each table takes one slot for its name plus one per column, so its name slot sits after all
// slots of the tables before it: FILELIST at 0, SITECHAN at 1 + 16 = 17, SITE at 17 + 1 + 15 = 33.
size_t SchemaNames::TableSlotIndex(CatalogueTable table) {
  size_t index = 0;
  for (size_t i = 0; i < static_cast<size_t>(table); ++i) index += 1 + kTables[i].columns.size();
  return index;
}

// Walks the descriptor table in the same order as TableSlotIndex, so the slot index runs through a
// table name, its columns, then the next name. Every SQL form becomes the unquoted text.
void SchemaNames::Reset() {
  size_t index = 0;
  for (const TableDescriptor& table : kTables) {
    auto fill = [&](const char* name) {
      Slot& slot = slots_[index++];
      slot.text.fill('\0');
      std::strcpy(slot.text.data(), name);
      SetSql(slot, false);
    };
    fill(table.name);
    for (const char* column : table.columns) fill(column);
  }
}

namespace {

// The matching rule: the first slot of the group whose current text equals
// the listed name in upper case takes the listed spelling. Comparing with the
// current text means a slot that already took a lower-case spelling is not
// taken again by a later duplicate. `slot_at(i)` gives the i-th slot of the
// group.
template <typename SlotAt, typename Mark>
void MatchName(const char* listed, size_t count, SlotAt slot_at, Mark mark) {
  // The upper-case copy is cut to 63 bytes, so a listed name longer than that cannot equal any
  // slot text, which holds at most 31 letters.
  char upper[kListedNameBytes] = {};
  for (size_t i = 0; i + 1 < sizeof upper && listed[i] != '\0'; ++i) upper[i] = AsciiUpper(listed[i]);
  for (size_t i = 0; i < count; ++i) {
    auto& text = slot_at(i).text;
    // Example: the listing gives FileList, which upper-cases to FILELIST and so equals the
    // FILELIST slot. The slot's text becomes FileList and its SQL form becomes FileList in double
    // quotes.
    if (std::strcmp(upper, text.data()) == 0) {
      // Equal apart from case, so the listed spelling has the slot's length.
      std::strcpy(text.data(), listed);
      mark(slot_at(i));
      return;
    }
  }
}

}  // namespace

void SchemaNames::Adapt(SQLHDBC connection_handle) {
  // Kept for AdaptColumns, which lists columns on the same connection.
  connection = connection_handle;
  // Starts from the built-in names because matching compares with a slot's current text. Without
  // the reset, a slot still holding an earlier connection's lower-case spelling would no longer
  // equal the upper-cased listing, and a table dropped since then would keep its old spelling.
  Reset();
  bool listed = ForEachListedName(
      connection, kTablesNameColumn,
      [](SQLHSTMT statement) {
        // SQLTables takes a non-const SQLCHAR pointer, hence a writable static array rather than a
        // literal.
        static char kTableType[] = "'TABLE'";
        return SQLTables(statement, nullptr, 0, nullptr, 0, nullptr, 0,
                         reinterpret_cast<SQLCHAR*>(kTableType), SQL_NTS);
      },
      [this](const char* name) {
        MatchName(
            name, kCatalogueTableCount,
            [this](size_t t) -> Slot& { return TableSlot(static_cast<CatalogueTable>(t)); },
            [](Slot& slot) { SetSql(slot, true); });
      });
  // When the table listing was refused, no columns are listed either, and every slot keeps its
  // built-in name.
  if (!listed) return;
  // Runs only after all tables are matched, because each column listing asks for the table by its
  // slot's current spelling. A table the listing did not report is asked for under its built-in
  // name.
  for (size_t t = 0; t < kCatalogueTableCount; ++t) AdaptColumns(static_cast<CatalogueTable>(t));
}

void SchemaNames::AdaptColumns(CatalogueTable table) {
  const size_t first = TableSlotIndex(table);
  Slot* columns = slots_.data() + first + 1;
  const size_t count = Descriptor(table).columns.size();
  // Read from the slot's text, so the adapted spelling is what reaches SQLColumns.
  SQLCHAR* table_name = reinterpret_cast<SQLCHAR*>(slots_[first].text.data());
  ForEachListedName(
      connection, kColumnsNameColumn,
      [table_name](SQLHSTMT statement) {
        return SQLColumns(statement, nullptr, 0, nullptr, 0, table_name, SQL_NTS, nullptr, 0);
      },
      [columns, count](const char* name) {
        MatchName(
            name, count, [columns](size_t c) -> Slot& { return columns[c]; },
            [](Slot& slot) { SetSql(slot, true); });
      });
}

// Returns the current text, built-in or adapted. The pointer stays valid as long as this object
// does, but what it points to changes on the next Adapt.
const char* SchemaNames::Table(CatalogueTable table) const {
  return slots_[TableSlotIndex(table)].text.data();
}

const char* SchemaNames::Column(CatalogueTable table, size_t column) const {
  // A column past the table's count gives nullptr: SITE has 11 columns, so index 11 gives nullptr.
  if (column >= Descriptor(table).columns.size()) return nullptr;
  return slots_[TableSlotIndex(table) + 1 + column].text.data();
}

const char* SchemaNames::SqlTable(CatalogueTable table) const {
  return slots_[TableSlotIndex(table)].sql.data();
}

// There is no range check here, because every FileListColumn value is below FILELIST's 16 columns,
// which the assertion on kFileList's size holds.
const char* SchemaNames::SqlColumn(FileListColumn column) const {
  return slots_[TableSlotIndex(CatalogueTable::kFileList) + 1 + static_cast<size_t>(column)].sql.data();
}

size_t SchemaNames::ColumnCount(CatalogueTable table) const { return Descriptor(table).columns.size(); }

// Matches against the built-in names, never the adapted ones, so a lookup finds the same slot
// whatever the database's spelling. The result is the slot's current text.
const char* SchemaNames::Find(std::string_view table, std::string_view column) const {
  for (size_t t = 0; t < kCatalogueTableCount; ++t) {
    const TableDescriptor& descriptor = kTables[t];
    if (table != descriptor.name) continue;
    if (column.empty()) return Table(static_cast<CatalogueTable>(t));
    for (size_t c = 0; c < descriptor.columns.size(); ++c) {
      if (column == descriptor.columns[c]) return Column(static_cast<CatalogueTable>(t), c);
    }
    // A known table with an unknown column ends the search, since no table name appears twice in
    // kTables.
    return nullptr;
  }
  return nullptr;
}
