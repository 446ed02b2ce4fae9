/*
 * Turns FDSN dataselect and availability parameters, sent as GET pairs or as a POST body, into a
 * Request of Selections, or refuses with a message in RequestError. Parser holds the state of one
 * request. Take reads each named parameter, found in kNames by lowercased name and by service, and
 * TakeLine reads each POST selection line. Finish then checks what needs the whole request:
 * unknown names, required times, a default format and end after begin. GET parameters fill one
 * common selection that Finish appends, while each POST line adds its own. ParseFdsnTime and
 * MatchesCodes are also used on their own.
 */
#include "tools/fdsnws/fdsn_request.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>

#include "decode/time_conv.h"
#include "tools/archive_tools/archive_streams.h"

namespace fdsnws {
namespace {

// The longest code pattern taken; codes themselves are shorter.
constexpr size_t kLongestPattern = 16;
// Like an empty pattern, this one selects only the blank location code in MatchesCodes.
constexpr const char* kBlankLocationCode = "--";

// One key for all aliases of a parameter, so that seen_ catches, for example, start and starttime
// given together.
enum class Name {
  kStart, kEnd, kNetwork, kStation, kLocation, kChannel, kQuality, kFormat, kNodata,
  kMerge, kMergeGaps, kLimit, kIncludeRestricted, kOrderBy, kMinimumLength, kLongestOnly,
};

// One spelling of a parameter and the services that offer it; a name the requested service does
// not offer counts as unknown.
struct ParameterName {
  const char* name;
  Name key;
  bool dataselect;
  bool query;   // availability query
  bool extent;  // availability extent
};

// Names are compared after lowercasing, so all are lowercase here. mergegaps is offered only to
// the availability query; minimumlength and longestonly only to dataselect; merge, limit,
// includerestricted and orderby only to availability.
constexpr ParameterName kNames[] = {
    {"starttime", Name::kStart, true, true, true},       {"start", Name::kStart, true, true, true},
    {"endtime", Name::kEnd, true, true, true},           {"end", Name::kEnd, true, true, true},
    {"network", Name::kNetwork, true, true, true},       {"net", Name::kNetwork, true, true, true},
    {"station", Name::kStation, true, true, true},       {"sta", Name::kStation, true, true, true},
    {"location", Name::kLocation, true, true, true},     {"loc", Name::kLocation, true, true, true},
    {"channel", Name::kChannel, true, true, true},       {"cha", Name::kChannel, true, true, true},
    {"quality", Name::kQuality, true, true, true},       {"format", Name::kFormat, true, true, true},
    {"nodata", Name::kNodata, true, true, true},         {"merge", Name::kMerge, false, true, true},
    {"mergegaps", Name::kMergeGaps, false, true, false}, {"limit", Name::kLimit, false, true, true},
    {"includerestricted", Name::kIncludeRestricted, false, true, true},
    {"orderby", Name::kOrderBy, false, true, true},
    {"minimumlength", Name::kMinimumLength, true, false, false},
    {"longestonly", Name::kLongestOnly, true, false, false},
};

bool Offered(const ParameterName& name, Service service) {
  switch (service) {
    case Service::kDataselect:
      return name.dataselect;
    case Service::kAvailabilityQuery:
      return name.query;
    case Service::kAvailabilityExtent:
      return name.extent;
  }
  // Reached only for a Service value outside the three handled.
  return false;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Reads exactly `count` decimal digits from `at`, and fails when the text is too short or any of
// them is not a digit. E.g. ReadDigits("2023-11", 5, 2) gives 11.
bool ReadDigits(const std::string& text, size_t at, size_t count, int* value) {
  if (at + count > text.size()) return false;
  *value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    *value = *value * 10 + (text[i] - '0');
  }
  return true;
}

// A finite number of seconds, 0 or more.
bool ReadSeconds(const std::string& value, double* seconds) {
  char* end = nullptr;
  const double read = std::strtod(value.c_str(), &end);
  // strtod leaves `end` at the first character it did not read, so trailing text fails, as do an
  // empty value, inf, nan and negatives.
  if (value.empty() || *end != '\0' || !std::isfinite(read) || read < 0.0) return false;
  *seconds = read;
  return true;
}

// Splits a comma list into patterns of letters, digits, '?' and '*', plus '-' for locations, each
// at most kLongestPattern long. An empty item is allowed only for locations, where it selects the
// blank code. E.g. "--,00" gives {"--", "00"}.
bool ReadCodes(const std::string& value, bool location, std::vector<std::string>* patterns) {
  patterns->clear();
  std::string item;
  std::istringstream in(value);
  while (std::getline(in, item, ',')) {
    if (item.size() > kLongestPattern) return false;
    for (char c : item) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '?' && c != '*' && !(location && c == '-')) return false;
    }
    if (item.empty() && !location) return false;
    patterns->push_back(item);
  }
  // getline yields no empty item after a final comma, so "ABC," would otherwise pass as {"ABC"}.
  if (!value.empty() && value.back() == ',') return false;
  // An empty value gives an empty list, which MatchesCodes treats as selecting every code.
  return !patterns->empty() || value.empty();
}

// Builds one request into *request_ and *error_: Take and TakeLine in any order, then Finish once.
// Every refusal goes through Refuse, which stores the message and returns false, so "read(...) ||
// Refuse(...)" both records why and returns the result.
class Parser {
 public:
  Parser(Service service, Request* request, RequestError* error) : service_(service), request_(request), error_(error) {}

  // One parameter; unknown names are gathered and refused at the end.
  bool Take(const std::string& raw_name, const std::string& value) {
    // A C string would end at the NUL and read "ABC%00XYZ" as ABC.
    if (raw_name.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
      return Refuse("a parameter holds a NUL character");
    if (raw_name.empty()) return true;  // "&&": nothing was sent
    // Only the lookup uses the lowercased name; messages and the unknown list keep the name as
    // sent.
    const std::string name = Lower(raw_name);
    const ParameterName* known = nullptr;
    // kNames holds each spelling once, so at most one entry matches.
    for (const ParameterName& candidate : kNames) {
      if (name == candidate.name && Offered(candidate, service_)) known = &candidate;
    }
    if (known == nullptr) {
      // Parsing goes on, so that Finish can list every unknown name at once, e.g. "unknown
      // parameters: foo, Bar".
      unknown_.push_back(raw_name);
      return true;
    }
    // Keyed by Name rather than by spelling, so an alias after its full name (start, then
    // starttime) is a repeat.
    if (!seen_.insert(static_cast<int>(known->key)).second) return Refuse("parameter " + raw_name + " given twice");
    switch (known->key) {
      case Name::kStart:
        // Times and codes fill common_, the selection that a GET request ends up with.
        // ParseFdsnTime writes only when it succeeds.
        return ParseFdsnTime(value, &common_.begin) || Refuse("cannot read " + raw_name + "=" + value);
      case Name::kEnd:
        return ParseFdsnTime(value, &common_.end) || Refuse("cannot read " + raw_name + "=" + value);
      case Name::kNetwork:
        return ReadCodes(value, false, &common_.networks) || Refuse("cannot read " + raw_name + "=" + value);
      case Name::kStation:
        return ReadCodes(value, false, &common_.stations) || Refuse("cannot read " + raw_name + "=" + value);
      case Name::kLocation:
        return ReadCodes(value, true, &common_.locations) || Refuse("cannot read " + raw_name + "=" + value);
      case Name::kChannel:
        return ReadCodes(value, false, &common_.channels) || Refuse("cannot read " + raw_name + "=" + value);
      case Name::kQuality:
        // Every sample is archived alike; the quality letters all select it.
        return value == "D" || value == "R" || value == "Q" || value == "M" || value == "B" || value == "*" ||
               Refuse("quality is one of D, R, Q, M, B or *");
      case Name::kFormat:
        return TakeFormat(value);
      case Name::kNodata:
        if (value == "204" || value == "404") {
          // Only "204" or "404" reach here, so atoi reads them exactly.
          request_->nodata = std::atoi(value.c_str());
          return true;
        }
        return Refuse("nodata is 204 or 404");
      case Name::kMerge:
        return TakeMerge(value);
      case Name::kMergeGaps:
        request_->merge_gaps = true;
        return ReadSeconds(value, &request_->merge_gap_seconds) || Refuse("mergegaps is a number of seconds, 0 or more");
      case Name::kLimit: {
        char* end = nullptr;
        // Base 10, and the whole value must be read: "", "10x", "0" and "-3" are refused.
        const long limit = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || limit <= 0) return Refuse("limit is a whole number above 0");
        request_->limit = limit;
        return true;
      }
      case Name::kIncludeRestricted:
        // Nothing is restricted here.
        return value == "true" || value == "false" || Refuse("includerestricted is true or false");
      case Name::kOrderBy:
        return TakeOrder(value);
      case Name::kMinimumLength:
        return ReadSeconds(value, &request_->minimum_length) ||
               Refuse("minimumlength is a number of seconds, 0 or more");
      case Name::kLongestOnly: {
        // Lowercased first, so "TRUE" passes here, while includerestricted takes only lowercase
        // true or false.
        const std::string flag = Lower(value);
        if (flag != "true" && flag != "false") return Refuse("longestonly is true or false");
        request_->longest_only = flag == "true";
        return true;
      }
    }
    return true;
  }

  // A POST selection line: NET STA LOC CHA START END.
  bool TakeLine(const std::string& line) {
    // Checked before the line is read, so the line after the kMostSelectionLines-th is refused
    // with status 413 instead of 400.
    if (request_->selections.size() >= kMostSelectionLines) {
      error_->status = 413;
      return Refuse("a POST holds at most " + std::to_string(kMostSelectionLines) + " selection lines");
    }
    std::istringstream in(line);
    std::string fields[6];
    // Exactly six whitespace-separated fields: fewer fail here, and a seventh fails just below.
    for (std::string& field : fields) {
      if (!(in >> field)) return Refuse("a selection line needs NET STA LOC CHA START END: " + line);
    }
    std::string more;
    if (in >> more) return Refuse("a selection line needs NET STA LOC CHA START END: " + line);
    Selection selection;
    // Each code field is a comma list, as in a GET parameter; "--" selects the blank location.
    if (!ReadCodes(fields[0], false, &selection.networks) || !ReadCodes(fields[1], false, &selection.stations) ||
        !ReadCodes(fields[2], true, &selection.locations) || !ReadCodes(fields[3], false, &selection.channels))
      return Refuse("cannot read the codes of: " + line);
    if (!ParseFdsnTime(fields[4], &selection.begin) || !ParseFdsnTime(fields[5], &selection.end))
      return Refuse("cannot read the times of: " + line);
    request_->selections.push_back(selection);
    return true;
  }

  // Checks in this order: unknown names; for a GET dataselect, both times present; for a POST, at
  // least one selection line; a default format; end after begin for each selection. `from_post`
  // says whether the selections came from TakeLine or are the one common selection.
  bool Finish(bool from_post) {
    if (!unknown_.empty()) {
      std::string names;
      for (const std::string& name : unknown_) names += (names.empty() ? "" : ", ") + name;
      return Refuse("unknown parameter" + std::string(unknown_.size() > 1 ? "s: " : ": ") + names);
    }
    if (!from_post) {
      // Without both times a dataselect request would ask for the whole
      // archive of its streams.
      if (service_ == Service::kDataselect && (!seen_.count(static_cast<int>(Name::kStart)) ||
                                               !seen_.count(static_cast<int>(Name::kEnd))))
        return Refuse("a dataselect request needs both a start and an end time");
      request_->selections.push_back(common_);
    }
    if (from_post && request_->selections.empty()) return Refuse("the POST body holds no selection line");
    // A request with no format gets miniseed for dataselect and text for availability.
    if (request_->format.empty()) request_->format = service_ == Service::kDataselect ? "miniseed" : "text";
    for (const Selection& selection : request_->selections) {
      // Open defaults (-1e18 to 1e18) pass. endtime=2023-11-14 with a start at 22:13:20 that same
      // day is refused, because a bare date reads as midnight.
      if (selection.end <= selection.begin) return Refuse("the end time is not after the start time");
    }
    return true;
  }

  // Public so that ParsePost can refuse a body before any line is taken.
  bool Refuse(const std::string& message) {
    error_->message = message;
    return false;
  }

 private:
  // mseed is stored as miniseed, so later code sees only one spelling.
  bool TakeFormat(const std::string& value) {
    const std::string format = Lower(value);
    if (service_ == Service::kDataselect) {
      if (format == "miniseed" || format == "mseed") {
        request_->format = "miniseed";
        return true;
      }
      return Refuse("format is miniseed");
    }
    if (format == "text" || format == "json" || format == "geocsv" || format == "request") {
      request_->format = format;
      return true;
    }
    return Refuse("format is text, json, geocsv or request");
  }

  // The orders a client may ask of availability; ordering by the number of
  // spans means something only where spans are counted (extent).
  bool TakeOrder(const std::string& value) {
    const std::string order = Lower(value);
    // The default order sets no flag.
    if (order == "nslc_time_quality_samplerate") return true;
    if (service_ == Service::kAvailabilityExtent && (order == "timespancount" || order == "timespancount_desc")) {
      request_->order_by_span_count = true;
      request_->order_descending = order == "timespancount_desc";
      return true;
    }
    if (order == "latestupdate" || order == "latestupdate_desc")
      return Refuse("orderby " + value + " is not offered: the catalogue's update times are not read");
    return Refuse(service_ == Service::kAvailabilityExtent
                      ? "orderby is nslc_time_quality_samplerate, timespancount or timespancount_desc"
                      : "orderby is nslc_time_quality_samplerate");
  }

  // A comma list read item by item: each known item sets its flag, an item may repeat, and any
  // unknown item refuses the whole value.
  bool TakeMerge(const std::string& value) {
    std::istringstream in(value);
    std::string item;
    while (std::getline(in, item, ',')) {
      item = Lower(item);
      if (item == "samplerate") {
        request_->merge_samplerate = true;
      } else if (item == "overlap") {
        request_->merge_overlap = true;
      } else if (item != "quality") {  // one quality here: merged already
        return Refuse("merge takes samplerate, quality and overlap");
      }
    }
    return true;
  }

  Service service_;
  Request* request_;
  RequestError* error_;
  // Filled by GET parameters; each POST line builds its own Selection instead.
  Selection common_;
  // Names as sent, in arrival order, for the message in Finish.
  std::vector<std::string> unknown_;
  // Name keys already taken, stored as int.
  std::set<int> seen_;
};

}  // namespace

// Reads by fixed offsets: the date at 0-9, 'T' at 10, the time at 11-18, an optional fraction
// after the '.' at 19, an optional Z, then nothing more. E.g. "2023-11-14T22:13:20.5Z" gives that
// date, 22:13:20 and a fraction of 0.5, and ends exactly at the text's end.
bool ParseFdsnTime(const std::string& text, double* t) {
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (!ReadDigits(text, 0, 4, &year) || text.size() < 10 || text[4] != '-' || !ReadDigits(text, 5, 2, &month) ||
      text[7] != '-' || !ReadDigits(text, 8, 2, &day))
    return false;
  // The day is bounded by DaysInMonth for that year and month, so 2023-02-29 fails.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  size_t at = 10;
  double fraction = 0.0;
  if (at < text.size() && text[at] == 'T') {
    if (!ReadDigits(text, 11, 2, &hour) || text.size() < 19 || text[13] != ':' || !ReadDigits(text, 14, 2, &minute) ||
        text[16] != ':' || !ReadDigits(text, 17, 2, &second))
      return false;
    // A second of 60 is accepted and passed on to CalendarToEpoch.
    if (hour > 23 || minute > 59 || second > 60) return false;
    at = 19;
    if (at < text.size() && text[at] == '.') {
      size_t digits = 0;
      double scale = 0.1;
      // Each digit counts a tenth as much as the one before, so ".000123" adds 0.000123. No
      // digits, or more than six, refuse the text.
      for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at, ++digits) {
        fraction += (text[at] - '0') * scale;
        scale /= 10.0;
      }
      if (digits == 0 || digits > 6) return false;
    }
  }
  // Z may follow either the date or the time; anything after it refuses the text.
  if (at < text.size() && text[at] == 'Z') ++at;
  if (at != text.size()) return false;
  *t = CalendarToEpoch(year, month, day, hour, minute, second) + fraction;
  // Whole microseconds: the fraction's digits read back exactly.
  *t = std::round(*t * 1e6) / 1e6;
  return true;
}

bool MatchesCodes(const std::vector<std::string>& patterns, const std::string& code, bool location) {
  if (patterns.empty()) return true;
  const std::string shown = location ? archivetools::LocationCode(code) : code;
  for (const std::string& pattern : patterns) {
    // Blank-location patterns never reach MatchesCodePattern; they match only an empty shown code.
    if (location && (pattern.empty() || pattern == kBlankLocationCode)) {
      if (shown.empty()) return true;
    } else if (archivetools::MatchesCodePattern(pattern, shown)) {
      return true;
    }
  }
  return false;
}

// Stops at the first refused parameter. Finish(false) then makes the common selection the
// request's only selection.
bool ParseQuery(Service service, const std::vector<std::pair<std::string, std::string>>& parameters, Request* request,
                RequestError* error) {
  Parser parser(service, request, error);
  for (const auto& [name, value] : parameters) {
    if (!parser.Take(name, value)) return false;
  }
  return parser.Finish(false);
}

// A line is a key=value option when it has an '=' before any space, and a selection line
// otherwise.
bool ParsePost(Service service, const std::string& body, Request* request, RequestError* error) {
  Parser parser(service, request, error);
  if (body.find('\0') != std::string::npos) return parser.Refuse("the POST body holds a NUL character");
  std::istringstream in(body);
  std::string line;
  while (std::getline(in, line)) {
    // Drops the CR of a CRLF line ending, so that values and times do not end in '\r'.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank and whitespace-only lines are skipped.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const size_t equals = line.find('=');
    // find gives npos when there is no space, which is above any index, so "nodata=404" is an
    // option while "XX ABC 00 BHZ ..." is a selection.
    if (equals != std::string::npos && line.find(' ') > equals) {
      if (!parser.Take(line.substr(0, equals), line.substr(equals + 1))) return false;
    } else if (!parser.TakeLine(line)) {
      return false;
    }
  }
  return parser.Finish(true);
}

}  // namespace fdsnws
