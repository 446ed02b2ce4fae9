/*
 * Answers availability queries from the archive's file-list rows. AvailableSpans clips each
 * stream's rows to every matching selection window, joins a row to the span before it when the two
 * continue within a tolerance, or overlap and the request allows merging overlaps, then sorts the
 * spans by codes, rate and begin and applies the limit. FormatAvailability relies on that order:
 * Group folds neighbouring spans of the same stream, and of the same rate unless rates are merged,
 * into listings. The output is JSON, dataselect request lines, GeoCSV or plain text, with one line
 * per listing for an extent and one per span otherwise.
 */
#include "tools/fdsnws/availability.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include "decode/time_conv.h"
#include "tools/archive_tools/archive_streams.h"
#include "tools/archive_tools/stream_reader.h"

namespace fdsnws {
namespace {

using archivetools::kContinuationIntervals;
// Every sample is archived alike: one quality code.
constexpr const char* kQuality = "D";

std::string Rate(double rate) {
  char text[32];
  // %.10g drops trailing zeros, so 40 prints as "40" and 0.1 as "0.1".
  std::snprintf(text, sizeof text, "%.10g", rate);
  return text;
}

// One line of the answer: a stream (and rate) with its spans.
struct Listing {
  const Span* first = nullptr;
  double earliest = 0.0;
  double latest = 0.0;
  std::vector<const Span*> spans;
};

std::vector<Listing> Group(const std::vector<Span>& spans, const Request& request) {
  std::vector<Listing> listings;
  for (const Span& span : spans) {
    // Only the last listing is compared, so spans of one stream must arrive next to each other, as
    // the sort in AvailableSpans leaves them.
    const bool same = !listings.empty() && listings.back().first->network == span.network &&
                      listings.back().first->station == span.station &&
                      listings.back().first->location == span.location &&
                      listings.back().first->channel == span.channel &&
                      (request.merge_samplerate || listings.back().first->sample_rate == span.sample_rate);
    // A new listing starts with the span's own bounds; later spans widen them through min and max.
    if (!same) listings.push_back({&span, span.begin, span.end, {}});
    Listing& listing = listings.back();
    listing.earliest = std::min(listing.earliest, span.begin);
    listing.latest = std::max(listing.latest, span.end);
    listing.spans.push_back(&span);
  }
  return listings;
}

std::string JsonText(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    // A backslash goes before each quote and each backslash.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::vector<Span> AvailableSpans(const std::vector<NetworkRows>& streams, const Request& request) {
  std::vector<Span> spans;
  for (const NetworkRows& stream : streams) {
    // Station, location and channel are taken from the first row and used for every row of the
    // stream.
    if (stream.rows.empty()) continue;
    const FileListRow& first = stream.rows.front();
    // Each selection is matched on its own, so a row covered by two selections produces spans for
    // both.
    for (const Selection& selection : request.selections) {
      if (!MatchesCodes(selection.networks, stream.network, false) ||
          !MatchesCodes(selection.stations, first.station, false) ||
          !MatchesCodes(selection.locations, first.location, true) ||
          !MatchesCodes(selection.channels, first.channel, false))
        continue;
      // Merging looks back only at spans created for this stream and this selection.
      const size_t stream_first_span = spans.size();
      for (const FileListRow& row : stream.rows) {
        const double rate = row.sample_rate;
        // A row ends after its sample count at its rate; e.g. 4000 samples at 40 Hz starting at t
        // end at t + 100 s.
        const double row_end = row.begin + archivetools::RowSampleCount(row) / rate;
        const double begin = std::max(row.begin, selection.begin);
        const double end = std::min(row_end, selection.end);
        // A row that does not reach into the selection window produces nothing.
        if (end <= begin) continue;
        if (spans.size() > stream_first_span) {
          Span& last = spans.back();
          const bool rate_joins = request.merge_samplerate || last.sample_rate == rate;
          // Joining allows at least kContinuationIntervals sample intervals of gap; when gaps are
          // merged, merge_gap_seconds raises the limit if it is larger.
          const double tolerance = std::max(kContinuationIntervals / rate,
                                            request.merge_gaps ? request.merge_gap_seconds : 0.0);
          // A row continues the last span when it starts no more than the interval slack before
          // its end and no more than the tolerance after it; e.g. last end 100.0 s and begin 100.0
          // s continues.
          const bool continues = begin >= last.end - kContinuationIntervals / rate && begin <= last.end + tolerance;
          // A row starting earlier than that slack overlaps; it joins only when the request merges
          // overlaps, and otherwise it opens a new span.
          const bool overlaps = begin < last.end - kContinuationIntervals / rate;
          if (rate_joins && (continues || (overlaps && request.merge_overlap))) {
            // max keeps the end when the joined row lies wholly inside the span.
            last.end = std::max(last.end, end);
            continue;
          }
        }
        spans.push_back({stream.network, first.station, archivetools::LocationCode(first.location), first.channel,
                         rate, begin, end});
      }
    }
  }
  // The sort is stable, and with merge_samplerate every rate counts as 0, so spans of one stream
  // at different rates stay together, ordered by begin.
  std::stable_sort(spans.begin(), spans.end(), [&](const Span& a, const Span& b) {
    const double rate_a = request.merge_samplerate ? 0.0 : a.sample_rate;
    const double rate_b = request.merge_samplerate ? 0.0 : b.sample_rate;
    return std::tie(a.network, a.station, a.location, a.channel, rate_a, a.begin) <
           std::tie(b.network, b.station, b.location, b.channel, rate_b, b.begin);
  });
  // The limit counts spans, not listings, and cuts after sorting, so the spans kept come first in
  // code and time order.
  if (request.limit > 0 && spans.size() > static_cast<size_t>(request.limit)) spans.resize(request.limit);
  return spans;
}

std::string FormatAvailability(const std::vector<Span>& spans, const Request& request, bool extent, double created) {
  std::vector<Listing> listings = Group(spans, request);
  // Ordering by span count applies only to extents; it is stable, so listings with equal counts
  // keep their code order.
  if (extent && request.order_by_span_count) {
    std::stable_sort(listings.begin(), listings.end(), [&](const Listing& a, const Listing& b) {
      return request.order_descending ? a.spans.size() > b.spans.size() : a.spans.size() < b.spans.size();
    });
  }
  const bool rate = !request.merge_samplerate;
  std::string out;
  if (request.format == "json") {
    out = "{\"created\":" + JsonText(FormatIsoTime(created)) + ",\"version\":1.0,\"datasources\":[";
    for (size_t i = 0; i < listings.size(); ++i) {
      const Listing& listing = listings[i];
      const Span& s = *listing.first;
      out += std::string(i == 0 ? "" : ",") + "{\"network\":" + JsonText(s.network) + ",\"station\":" +
             JsonText(s.station) + ",\"location\":" + JsonText(s.location) + ",\"channel\":" + JsonText(s.channel) +
             ",\"quality\":" + JsonText(kQuality);
      if (rate) out += ",\"samplerate\":" + Rate(s.sample_rate);
      if (extent) {
        out += ",\"earliest\":" + JsonText(FormatIsoTime(listing.earliest)) +
               ",\"latest\":" + JsonText(FormatIsoTime(listing.latest)) +
               ",\"timespanCount\":" + std::to_string(listing.spans.size()) + ",\"restriction\":\"OPEN\"}";
      } else {
        out += ",\"timespans\":[";
        for (size_t j = 0; j < listing.spans.size(); ++j) {
          out += std::string(j == 0 ? "" : ",") + "[" + JsonText(FormatIsoTime(listing.spans[j]->begin)) + "," +
                 JsonText(FormatIsoTime(listing.spans[j]->end)) + "]";
        }
        out += "]}";
      }
    }
    return out + "]}\n";
  }
  if (request.format == "request") {
    // Lines a dataselect POST takes back.
    for (const Span& s : spans) {
      out += s.network + " " + s.station + " " + (s.location.empty() ? "--" : s.location) + " " + s.channel + " " +
             FormatIsoTime(s.begin) + " " + FormatIsoTime(s.end) + "\n";
    }
    return out;
  }
  const bool geocsv = request.format == "geocsv";
  const std::string separator = geocsv ? "|" : " ";
  std::vector<std::string> columns = {"Network", "Station", "Location", "Channel", "Quality"};
  if (rate) columns.push_back("SampleRate");
  columns.insert(columns.end(), {"Earliest", "Latest"});
  if (extent) columns.insert(columns.end(), {"TimeSpans", "Restriction"});
  if (geocsv) {
    std::string units, types;
    for (const std::string& column : columns) {
      const bool time = column == "Earliest" || column == "Latest";
      // Each column gets a unit and a type at the same position, joined by "|" in the same order
      // as the header row.
      units += (units.empty() ? "" : "|") + std::string(column == "SampleRate" ? "hertz" : time ? "ISO_8601" : "unitless");
      types += (types.empty() ? "" : "|") +
               std::string(column == "SampleRate" ? "float" : time ? "datetime" : column == "TimeSpans" ? "integer" : "string");
    }
    out = "#dataset: GeoCSV 2.0\n#delimiter: |\n#field_unit: " + units + "\n#field_type: " + types + "\n";
  } else {
    out = "#";
  }
  for (size_t i = 0; i < columns.size(); ++i) out += (i == 0 ? "" : separator) + columns[i];
  out += "\n";
  auto line = [&](const Span& s, double earliest, double latest, size_t count) {
    std::string text = s.network + separator + s.station + separator +
                       (s.location.empty() && !geocsv ? "--" : s.location) + separator + s.channel + separator + kQuality;
    if (rate) text += separator + Rate(s.sample_rate);
    text += separator + FormatIsoTime(earliest) + separator + FormatIsoTime(latest);
    if (extent) text += separator + std::to_string(count) + separator + "OPEN";
    return text + "\n";
  };
  for (const Listing& listing : listings) {
    if (extent) {
      out += line(*listing.first, listing.earliest, listing.latest, listing.spans.size());
    } else {
      // Without an extent each span gets its own line; the count argument is not printed on these
      // lines.
      for (const Span* span : listing.spans) out += line(*span, span->begin, span->end, 0);
    }
  }
  return out;
}

}  // namespace fdsnws
