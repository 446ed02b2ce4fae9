// Checks an archive against what the test server sent: every FILELIST row
// must point at exactly the samples the server encoded for that stretch, and
// together the rows must cover every sample once.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testing/testkit/odbc_session.h"

namespace testkit {

struct SampleSegment {
  double start = 0.0;
  std::vector<int> samples;
};

// Streams by "LOC.CHAN" (LOC empty for the blank code), as the test server's
// --write-samples files give them.
using ServedSamples = std::map<std::string, std::vector<SampleSegment>>;

ServedSamples ReadServedSamples(const std::string& directory, const std::string& station);

struct ArchiveExpectation {
  std::string station;
  std::string data_dir;
  double sample_rate = 0.0;
  // Stream key of the served samples ("LOC.CHAN") for a row's LCODE and CH;
  // the default maps the configured "??" to the blank code.
  std::string (*served_key)(const std::string& lcode, const std::string& channel) = nullptr;
  // False after restarts: a stretch may then be split over several rows,
  // which must still not overlap.
  bool one_row_per_stretch = true;
  // Per stream key: served samples before this time are not expected in
  // the archive (and no row may hold them).
  std::map<std::string, double> served_from = {};
  // Rows whose file is gone still count for the coverage; their samples
  // cannot be compared.
  bool files_may_be_missing = false;
};

// Compares the FILELIST rows of `rows` (columns STA, CH, LCODE, CPATH,
// TBEGIN, TQTY, SPS, FOFF, GAIN, DATATYPE, CREATER, in that order) with the
// files and the served samples. Empty when everything matches, else a
// description of the first differences.
std::string CheckArchive(const std::vector<SqlRow>& rows, const ServedSamples& served,
                         const ArchiveExpectation& expectation);

// The query that yields the rows CheckArchive reads.
std::string ArchiveRowsQuery(const std::string& station);

}  // namespace testkit
