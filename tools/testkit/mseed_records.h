// Builds miniSEED records with libmseed, for tests that need real records
// from an independent encoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

constexpr size_t kPackedRecordSize = 512;
using MiniSeedRecord = std::array<uint8_t, kPackedRecordSize>;

// Packs `samples` into 512-byte big-endian Steim-2 records (libmseed's
// msr_pack, flushed, so the last record may be partly filled). Codes are
// written blank-padded; an empty `loc` gives a blank location. The first
// record starts at `start_epoch` (microsecond resolution), later ones follow
// at `sample_rate`. Empty when libmseed refuses the input.
std::vector<MiniSeedRecord> PackSteim2Records(const std::string& net, const std::string& sta,
                                              const std::string& loc, const std::string& chan,
                                              double start_epoch, double sample_rate,
                                              const std::vector<int32_t>& samples);

// The record's samples as libmseed itself decodes them (msr_unpack with
// data); empty when libmseed cannot unpack the record.
std::vector<int32_t> UnpackSamples(const MiniSeedRecord& record);

}  // namespace testkit
