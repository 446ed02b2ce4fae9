// Writing stretches of samples as miniSEED 2 records with libmseed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/archive_tools/archive_streams.h"

namespace extract {

enum class Encoding { kFloat32, kSteim2 };

struct RecordCodes {
  std::string network;
  std::string station;
  std::string location;  // blank: empty
  std::string channel;
};

// Called with the number of samples packed so far (progress display).
using PackProgress = void (*)(int64_t packed, void* context);

// Packs `stretch` into records of `record_length` bytes (big-endian, quality
// D) and appends them to `out`. False, with a message in `error`, when
// libmseed refuses the data or the file cannot take the records. Steim-2
// needs whole-number samples within the 32-bit range.
bool WriteStretch(const RecordCodes& codes, const archivetools::Stretch& stretch, Encoding encoding,
                  int record_length, std::FILE* out, PackProgress progress, void* progress_context,
                  std::string* error);

// True when every sample is a whole number Steim-2 can carry.
bool AllWholeNumbers(const archivetools::Stretch& stretch);

}  // namespace extract
