// The requests of the FDSN web services this server answers (dataselect 1,
// availability 1): parameters by name or alias, lists, wildcards, times, and
// the POST form of one selection per line.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace fdsnws {

enum class Service { kDataselect, kAvailabilityQuery, kAvailabilityExtent };

// One selection: code patterns (lists; '?' and '*'; "--" the blank
// location) and a window. Empty lists select everything.
struct Selection {
  std::vector<std::string> networks;
  std::vector<std::string> stations;
  std::vector<std::string> locations;
  std::vector<std::string> channels;
  double begin = -1e18;  // epoch seconds; open when not given
  double end = 1e18;
};

struct Request {
  std::vector<Selection> selections;
  int nodata = 204;
  std::string format;  // miniseed; text, json, geocsv or request
  // Availability.
  bool merge_samplerate = false;
  bool merge_overlap = false;
  bool merge_gaps = false;
  double merge_gap_seconds = 0.0;
  long limit = 0;  // rows at most; 0: all
  // Extent: listings by their number of spans, fewest (or most) first,
  // instead of by stream and time.
  bool order_by_span_count = false;
  bool order_descending = false;
  // Dataselect: only continuous traces at least this long (seconds), and
  // of those only each stream's longest.
  double minimum_length = 0.0;
  bool longest_only = false;
};

// At most this many selection lines in one POST body.
constexpr size_t kMostSelectionLines = 1000;

// Where a request was refused: the message for the error body.
struct RequestError {
  std::string message;
  int status = 400;  // 413 for a POST of more than kMostSelectionLines
};

// Reads the query parameters of a GET, in order as sent. A parameter without
// a name ("&&") is ignored; a NUL in a name or value is refused.
bool ParseQuery(Service service, const std::vector<std::pair<std::string, std::string>>& parameters, Request* request,
                RequestError* error);
// Reads a POST body: "key=value" lines, then one "NET STA LOC CHA START END"
// line per selection.
bool ParsePost(Service service, const std::string& body, Request* request, RequestError* error);

// Reads an FDSN time: YYYY-MM-DD, optionally followed by THH:MM:SS with an
// optional fraction of up to six digits and an optional Z (UTC). A day the
// month does not have (2023-02-29, 2023-11-31) is refused.
bool ParseFdsnTime(const std::string& text, double* t);

// True when a code matches one of the patterns (an empty list matches all);
// "--" and "" select the blank location code.
bool MatchesCodes(const std::vector<std::string>& patterns, const std::string& code, bool location);

}  // namespace fdsnws
