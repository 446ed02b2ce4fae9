/*
 * Reads what the test server served, per stream, from its sample files, and checks each FILELIST
 * row against those samples and the bytes of the row's data file. CheckArchive goes through the
 * rows once. For each row it finds the served stretch and first sample index that TBEGIN falls on,
 * compares the stored floats with the served integers, and records the index range the row holds.
 * Afterwards it sorts those ranges per stream to find overlaps. Then it compares each stream's
 * covered sample count with the served count, less the samples before served_from. Problems build
 * up as text lines, and empty text means everything matched.
 */
#include "testing/testkit/archive_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "testing/testkit/temp_dir.h"

namespace testkit {
namespace {

std::string DefaultKey(const std::string& lcode, const std::string& channel) {
  return (lcode == "??" ? std::string() : lcode) + "." + channel;
}

// The index-th 4-byte little-endian float, bytes 4*index to 4*index+3 with the low byte first. The
// caller must make sure that many bytes exist.
float FloatAt(const std::string& bytes, size_t index) {
  uint32_t bits = 0;
  for (int b = 0; b < 4; ++b) bits |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[index * 4 + b])) << (8 * b);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

// Only the sixteen combinations of these four location codes and four channels are tried. Each
// file is a run of "start count sample…" records, and reading stops at the first token that does
// not parse. An opened file makes a stream entry even when it holds no record.
ServedSamples ReadServedSamples(const std::string& directory, const std::string& station) {
  ServedSamples served;
  for (const char* location : {"", "00", "01", "10"}) {
    for (const char* channel : {"BHZ", "BHN", "BHE", "HHZ"}) {
      std::ifstream in(directory + "/" + station + "." + location + "." + channel + ".txt");
      if (!in) continue;
      auto& segments = served[std::string(location) + "." + channel];
      double start;
      size_t count;
      while (in >> start >> count) {
        SampleSegment segment{start, std::vector<int>(count)};
        for (size_t i = 0; i < count; ++i) in >> segment.samples[i];
        segments.push_back(std::move(segment));
      }
    }
  }
  return served;
}

// The column order is the one CheckArchive indexes: row[1] is CH, row[2] LCODE, row[3] CPATH, and
// so on.
std::string ArchiveRowsQuery(const std::string& station) {
  return "select STA,CH,LCODE,CPATH,TBEGIN,TQTY,SPS,FOFF,GAIN,DATATYPE,CREATER from FILELIST where STA='" + station +
         "' order by CH,LCODE,TBEGIN";
}

std::string CheckArchive(const std::vector<SqlRow>& rows, const ServedSamples& served,
                         const ArchiveExpectation& expectation) {
  std::ostringstream problems;
  auto key_of = expectation.served_key != nullptr ? expectation.served_key : DefaultKey;
  std::map<std::string, size_t> covered;
  std::map<std::string, size_t> row_count;
  // Per stream, the samples each row holds: served stretch and first index
  // to one past the last.
  struct Held {
    const SampleSegment* segment;
    size_t first;
    size_t end;
    std::string row;
  };
  std::map<std::string, std::vector<Held>> held;
  // The index of the first sample expected in the archive. For example, served_from 100.0 with a
  // stretch start of 99.5 at 20 Hz gives round(10.0) = 10. It is 0 when the stream has no entry or
  // the time is before the stretch, and at most the stretch's size.
  auto expected_from = [&](const std::string& key, const SampleSegment& s) -> size_t {
    auto from = expectation.served_from.find(key);
    if (from == expectation.served_from.end()) return 0;
    // A time read back from a catalogue may be off by microseconds: the
    // nearest sample is meant.
    const double index = std::round((from->second - s.start) * expectation.sample_rate);
    if (index <= 0.0) return 0;
    return std::min(s.samples.size(), static_cast<size_t>(index));
  };
  for (const SqlRow& row : rows) {
    // A short row ends the whole check, and any problems gathered so far are dropped.
    if (row.size() < 11) return "row with too few columns";
    const std::string key = key_of(row[2], row[1]);
    const double begin = std::stod(row[4]);
    const double length = std::stod(row[5]);
    const double rate = std::stod(row[6]);
    const long offset = std::stol(row[7]);
    std::ostringstream where;
    where << key << " row at " << row[4] << ": ";
    if (rate != expectation.sample_rate) problems << where.str() << "SPS " << row[6] << "\n";
    if (std::stod(row[8]) != 1.0 || row[9] != "3" || row[10] != "Selvadur")
      problems << where.str() << "GAIN/DATATYPE/CREATER " << row[8] << "/" << row[9] << "/" << row[10] << "\n";
    auto stream = served.find(key);
    if (stream == served.end()) {
      problems << where.str() << "no such stream was served\n";
      continue;
    }
    // TQTY is seconds, so for example 60 s at 20 Hz gives 1200 samples.
    const size_t count = static_cast<size_t>(std::llround(length * rate));
    const std::string bytes = ReadFileBytes(expectation.data_dir + "/" + expectation.station + "/" + row[3]);
    // With files_may_be_missing, an empty read skips the size and sample checks, but the row still
    // counts for coverage and overlap.
    const bool compare = !(expectation.files_may_be_missing && bytes.empty());
    if (compare && (offset < 0 || bytes.size() < static_cast<size_t>(offset) + count * 4)) {
      problems << where.str() << "file " << row[3] << " holds " << bytes.size() << " bytes, row needs "
               << offset + count * 4 << "\n";
      continue;
    }
    const SampleSegment* segment = nullptr;
    size_t first = 0;
    // The stretch on which TBEGIN lies within half a sample of some index. For example, begin =
    // start + 0.52 s at 20 Hz gives an index of 10.4, so first is 10.
    for (const SampleSegment& s : stream->second) {
      const double index = (begin - s.start) * rate;
      if (index > -0.5 && index < s.samples.size() - 0.5) {
        segment = &s;
        first = static_cast<size_t>(std::llround(index));
        break;
      }
    }
    if (segment == nullptr || first + count > segment->samples.size()) {
      problems << where.str() << "no served stretch holds " << count << " samples from there\n";
      continue;
    }
    if (first < expected_from(key, *segment)) {
      problems << where.str() << "holds samples from before " << expectation.served_from.at(key) << "\n";
    }
    held[key].push_back({segment, first, first + count, row[4]});
    // Floats are read from index offset/4 + i. Only the first differing sample of a row is
    // reported.
    for (size_t i = 0; compare && i < count; ++i) {
      float stored = FloatAt(bytes, static_cast<size_t>(offset) / 4 + i);
      if (stored != static_cast<float>(segment->samples[first + i])) {
        problems << where.str() << "sample " << i << " is " << stored << ", served "
                 << segment->samples[first + i] << "\n";
        break;
      }
    }
    // Rows with differing samples, or with samples before served_from, still count here.
    covered[key] += count;
    row_count[key] += 1;
  }
  for (auto& [key, rows_held] : held) {
    // Ordered by stretch start, then by first index. For example, ranges [0,1200) and [1150,2400)
    // in one stretch overlap by 50 samples.
    std::sort(rows_held.begin(), rows_held.end(), [](const Held& a, const Held& b) {
      return a.segment != b.segment ? a.segment->start < b.segment->start : a.first < b.first;
    });
    for (size_t i = 1; i < rows_held.size(); ++i) {
      if (rows_held[i].segment == rows_held[i - 1].segment && rows_held[i].first < rows_held[i - 1].end) {
        problems << key << ": rows at " << rows_held[i - 1].row << " and " << rows_held[i].row << " overlap by "
                 << rows_held[i - 1].end - rows_held[i].first << " samples\n";
      }
    }
  }
  // Streams that were served but have no rows get 0 in covered and row_count. Rows for streams
  // that were not served never counted.
  for (const auto& [key, segments] : served) {
    size_t total = 0;
    for (const SampleSegment& s : segments) total += s.samples.size() - expected_from(key, s);
    if (covered[key] != total)
      problems << key << ": rows cover " << covered[key] << " samples, served " << total << "\n";
    if (expectation.one_row_per_stretch && row_count[key] != segments.size())
      problems << key << ": " << row_count[key] << " rows for " << segments.size() << " served stretches\n";
  }
  return problems.str();
}

}  // namespace testkit
