// FILELIST rows as the archive tools read them back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// One registered stretch of a stream: `length` seconds of samples at
// `sample_rate` from `begin` (epoch seconds), stored from byte `offset` of
// the file `file_name` in the station's directory. Values arrive as the
// catalogue holds them (NaN and the infinities included); only the row
// check of the archive tools says whether they can be read.
struct FileListRow {
  int64_t index = 0;  // NINDEX
  std::string station;
  std::string channel;
  std::string location;  // as registered: "??" for the blank code
  std::string file_name;
  double begin = 0.0;
  double length = 0.0;
  double sample_rate = 0.0;
  int64_t offset = 0;
  // The first column whose value could not be taken as its type, with the
  // reason ("FOFF is NULL", "FOFF 1.5 is not a whole number"); empty when
  // every column was read.
  std::string unreadable;
};

// The columns of one row as the database gives them, as text (nullopt for
// NULL), in this order. TBEGIN comes three ways: as it is, rounded to whole
// seconds and as the rest; a driver that fetches doubles with 15
// significant digits (SQLite's) keeps the microseconds of the two parts.
enum FileListText : size_t {
  kTextNindex,
  kTextSta,
  kTextCh,
  kTextLcode,
  kTextCpath,
  kTextTbegin,
  kTextTbeginWhole,
  kTextTbeginRest,
  kTextTqty,
  kTextSps,
  kTextFoff,
  kFileListTextCount,
};
using FileListTexts = std::array<std::optional<std::string>, kFileListTextCount>;

// The row those texts make. Numbers are read whole or not at all: "NaN",
// "Infinity" and "Inf" (either sign) read as such; a NULL, a text that is no
// number or an FOFF or NINDEX that is not a whole number fills
// `unreadable`.
FileListRow ParseFileListRow(const FileListTexts& texts);
