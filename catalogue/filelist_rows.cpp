#include "catalogue/filelist_rows.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

constexpr const char* kColumnNames[kFileListTextCount] = {
    "NINDEX", "STA", "CH", "LCODE", "CPATH", "TBEGIN", "TBEGIN", "TBEGIN", "TQTY", "SPS", "FOFF",
};
// Whole numbers up to 2^53 are exact in a double; no offset or index of a
// real archive comes near.
constexpr double kLargestWholeNumber = 9007199254740992.0;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The whole text as one number: blanks around it allowed, nothing else.
bool ReadNumber(const std::string& text, double* value) {
  const char* begin = text.c_str();
  while (IsSpace(*begin)) ++begin;
  if (*begin == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const double read = std::strtod(begin, &end);
  if (end == begin) return false;
  while (IsSpace(*end)) ++end;
  if (*end != '\0') return false;
  // ERANGE on overflow gives the infinity, which is what the text means;
  // on underflow the nearest double is as good.
  *value = read;
  return true;
}

// Notes the first column that could not be read.
void Unreadable(FileListRow* row, size_t column, const std::string& why) {
  if (row->unreadable.empty()) row->unreadable = std::string(kColumnNames[column]) + " " + why;
}

std::string Quoted(const std::string& text) {
  constexpr size_t kShown = 40;
  return "'" + (text.size() > kShown ? text.substr(0, kShown) + "..." : text) + "'";
}

void TakeText(const FileListTexts& texts, size_t column, std::string* text, FileListRow* row) {
  if (!texts[column]) {
    Unreadable(row, column, "is NULL");
    return;
  }
  *text = *texts[column];
}

bool TakeNumber(const FileListTexts& texts, size_t column, double* value, FileListRow* row) {
  if (!texts[column]) {
    Unreadable(row, column, "is NULL");
    return false;
  }
  if (!ReadNumber(*texts[column], value)) {
    Unreadable(row, column, Quoted(*texts[column]) + " is not a number");
    return false;
  }
  return true;
}

void TakeWholeNumber(const FileListTexts& texts, size_t column, int64_t* value, FileListRow* row) {
  double number = 0.0;
  if (!TakeNumber(texts, column, &number, row)) return;
  if (!(std::fabs(number) <= kLargestWholeNumber) || number != std::floor(number)) {
    Unreadable(row, column, *texts[column] + " is not a whole number");
    return;
  }
  *value = static_cast<int64_t>(number);
}

}  // namespace

FileListRow ParseFileListRow(const FileListTexts& texts) {
  FileListRow row;
  TakeWholeNumber(texts, kTextNindex, &row.index, &row);
  TakeText(texts, kTextSta, &row.station, &row);
  TakeText(texts, kTextCh, &row.channel, &row);
  TakeText(texts, kTextLcode, &row.location, &row);
  TakeText(texts, kTextCpath, &row.file_name, &row);
  if (TakeNumber(texts, kTextTbegin, &row.begin, &row) && std::isfinite(row.begin)) {
    // The two parts carry the digits a driver may round off the whole.
    double whole = 0.0, rest = 0.0;
    if (texts[kTextTbeginWhole] && texts[kTextTbeginRest] && ReadNumber(*texts[kTextTbeginWhole], &whole) &&
        ReadNumber(*texts[kTextTbeginRest], &rest) && std::isfinite(whole + rest)) {
      row.begin = whole + rest;
    }
  }
  TakeNumber(texts, kTextTqty, &row.length, &row);
  TakeNumber(texts, kTextSps, &row.sample_rate, &row);
  TakeWholeNumber(texts, kTextFoff, &row.offset, &row);
  return row;
}
