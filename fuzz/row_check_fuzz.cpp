// The row check of the archive tools on rows made of arbitrary column
// texts: it never crashes, and a row it passes can be read without leaving
// its file or its bounds.
#include <stddef.h>
#include <stdint.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalogue/filelist_rows.h"
#include "decode/record_limits.h"
#include "platform/file_names.h"
#include "tools/archive_tools/row_check.h"

namespace {

// Column texts are separated by this byte; a text that is this byte alone
// stands for NULL.
constexpr char kSeparator = '\x1f';
constexpr char kNull = '\x1e';

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first 8 bytes are the file's size (signed: -1 and below for none).
  int64_t file_size = -1;
  if (size >= sizeof file_size) {
    std::memcpy(&file_size, data, sizeof file_size);
    data += sizeof file_size;
    size -= sizeof file_size;
  }
  FileListTexts texts;
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t column = 0, from = 0;
  while (column < texts.size()) {
    const size_t to = text.find(kSeparator, from);
    const std::string field = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
    if (field != std::string(1, kNull)) texts[column] = field;
    ++column;
    if (to == std::string::npos) break;
    from = to + 1;
  }
  const FileListRow row = ParseFileListRow(texts);
  const std::string problem = archivetools::RowProblem(row, file_size);
  (void)archivetools::BadRowLine(row, problem);
  if (!problem.empty()) return 0;
  // A good row: everything a reader will do with it stays in bounds.
  const int64_t count = archivetools::RowSampleCount(row);
  if (!platform::IsPlainFileName(row.file_name) || row.station.empty() || row.channel.empty()) std::abort();
  if (!SampleRateInRange(row.sample_rate) || !TimeInRange(row.begin)) std::abort();
  if (count < 1 || row.offset < 0 || row.offset % 4 != 0 || file_size < 0) std::abort();
  if (count > (file_size - row.offset) / 4) std::abort();
  if (!std::isfinite(row.begin + count / row.sample_rate)) std::abort();
  return 0;
}
