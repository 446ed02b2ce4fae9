// fdsnws-availability from the catalogue rows alone: no file is read.
#pragma once

#include <string>
#include <vector>

#include "catalogue/filelist_rows.h"
#include "tools/fdsnws/fdsn_request.h"

namespace fdsnws {

// A stream's rows with the network code of its station.
struct NetworkRows {
  std::string network;
  std::vector<FileListRow> rows;  // one stream, oldest first
};

// One listed time span of a stream (and rate, unless merged).
struct Span {
  std::string network, station, location, channel;
  double sample_rate = 0.0;
  double begin = 0.0;
  double end = 0.0;  // just after the last sample
};

// The spans of the streams within the request's selections: rows that
// continue one another (same rate unless merge=samplerate, within half a
// sample, or within mergegaps seconds) join; overlapping rows join only with
// merge=overlap. Spans are cut to the selection's window.
// The rows are those SelectStreams hands out: checked already.
std::vector<Span> AvailableSpans(const std::vector<NetworkRows>& streams, const Request& request);

// The answer in the request's format; `extent` lists per stream (and rate)
// its earliest and latest time and its number of spans, else every span.
// `created` is the time of the answer.
std::string FormatAvailability(const std::vector<Span>& spans, const Request& request, bool extent, double created);

}  // namespace fdsnws
