// The catalogue's table and column names, in the letter case the database
// itself uses. Every name starts from its built-in upper-case spelling and
// takes the database's spelling where the two differ only in case, so the
// statements work on databases that fold names either way.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/odbc_api.h"

// The fourteen catalogue tables, in the order of their name records.
enum class CatalogueTable : size_t {
  kFileList,
  kSiteChan,
  kSite,
  kOrigin,
  kNetworks,
  kLastId,
  kIdSens,
  kIdFreq,
  kGeographicRegion,
  kEventList,
  kEarthquake,
  kContReg,
  kCalibration,
  kArrival,
};
constexpr size_t kCatalogueTableCount = 14;
constexpr size_t kCatalogueColumnCount = 151;

// The columns of FILELIST, in slot order.
enum class FileListColumn : size_t {
  kNindex,
  kSta,
  kTbegin,
  kTqty,
  kSps,
  kGain,
  kCpath,
  kComment,
  kDatatype,
  kCh,
  kCreater,
  kLddate,
  kFoff,
  kCalib,
  kCalper,
  kLcode,
};

// Widths of the name slots, terminator included.
constexpr size_t kNameSlotBytes = 16;
constexpr size_t kWideNameSlotBytes = 32;

class SchemaNames {
 public:
  SchemaNames();
  virtual ~SchemaNames() = default;

  // Starts again from the built-in names, then takes the database's spelling
  // of every table and column it reports. Reports nothing: whatever cannot
  // be listed keeps its built-in name.
  void Adapt(SQLHDBC connection);
  // Adapts the column slots of one table from the database's column listing
  // of that table (as its name slot now spells it).
  void AdaptColumns(CatalogueTable table);

  const char* Table(CatalogueTable table) const;
  const char* Column(CatalogueTable table, size_t column) const;
  const char* Column(FileListColumn column) const {
    return Column(CatalogueTable::kFileList, static_cast<size_t>(column));
  }
  size_t ColumnCount(CatalogueTable table) const;

  // The names as statement texts write them: a name the database reported
  // is quoted, so that the database takes exactly its own spelling (a
  // PostgreSQL table made as "FILELIST" is not the filelist an unquoted
  // FILELIST names); a name it did not report stays unquoted, as the
  // built-in names always were.
  const char* SqlTable(CatalogueTable table) const;
  const char* SqlColumn(FileListColumn column) const;

  // Looks a slot up by its built-in names (the table alone when `column` is
  // empty); nullptr when there is no such slot.
  const char* Find(std::string_view table, std::string_view column = {}) const;

  // Not owned: the catalogue's connection, set by Adapt.
  SQLHDBC connection = SQL_NULL_HDBC;

 private:
  // Every slot has room for the widest name; the descriptor table checks at
  // compile time that each built-in name fits the width it is given.
  struct Slot {
    std::array<char, kWideNameSlotBytes> text{};
    // `text`, in double quotes once the database reported it.
    std::array<char, kWideNameSlotBytes + 2> sql{};
  };
  static void SetSql(Slot& slot, bool reported);

  void Reset();
  Slot& TableSlot(CatalogueTable table) { return slots_[TableSlotIndex(table)]; }
  static size_t TableSlotIndex(CatalogueTable table);

  // One slot per table name and per column name, each table's name slot
  // followed by its column slots.
  std::array<Slot, kCatalogueTableCount + kCatalogueColumnCount> slots_;
};
