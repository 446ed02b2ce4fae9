// Parameters of the FDSN requests, and the availability spans and formats
// from hand-made rows.
#include "tools/fdsnws/fdsn_request.h"

#include <gtest/gtest.h>

#include "testing/testkit/filelist_row.h"
#include "tools/fdsnws/availability.h"

namespace fdsnws {
namespace {

using Parameters = std::vector<std::pair<std::string, std::string>>;

TEST(FdsnRequest, NamesAliasesListsAndTimes) {
  Request request;
  RequestError error;
  ASSERT_TRUE(ParseQuery(Service::kDataselect,
                         {{"net", "XX,G*"}, {"STA", "A?C"}, {"location", "--,00"}, {"cha", "BH?"},
                          {"start", "2023-11-14T22:13:20.5Z"}, {"endtime", "2023-11-14"}, {"nodata", "404"}},
                         &request, &error) == false);
  // The refusal comes from Finish, after every parameter has been taken.
  EXPECT_EQ(error.message, "the end time is not after the start time");

  // Only the request is reset; error keeps the earlier message, which the next ASSERT shows only
  // if it fails.
  request = {};
  ASSERT_TRUE(ParseQuery(Service::kDataselect,
                         {{"net", "XX,G*"}, {"STA", "A?C"}, {"location", "--,00"}, {"cha", "BH?"},
                          {"start", "2023-11-14T22:13:20.5Z"}, {"endtime", "2023-11-15"}, {"nodata", "404"}},
                         &request, &error))
      << error.message;
  ASSERT_EQ(request.selections.size(), 1u);
  const Selection& s = request.selections[0];
  EXPECT_EQ(s.networks, (std::vector<std::string>{"XX", "G*"}));
  // The .5 fraction survives rounding to whole microseconds exactly.
  EXPECT_EQ(s.begin, 1700000000.5);
  EXPECT_EQ(s.end, 1700006400.0);
  EXPECT_EQ(request.nodata, 404);
  EXPECT_EQ(request.format, "miniseed");
  EXPECT_TRUE(MatchesCodes(s.locations, "??", true));  // the archive's blank code
  EXPECT_TRUE(MatchesCodes(s.locations, "00", true));
  EXPECT_FALSE(MatchesCodes(s.locations, "10", true));
  EXPECT_FALSE(MatchesCodes({"??"}, "??", true));  // two characters, not the blank code
  EXPECT_TRUE(MatchesCodes({"*"}, "??", true));
  EXPECT_TRUE(MatchesCodes(s.stations, "abc", false));

  // Each text, whether ParseFdsnTime accepts it, and the value expected. Refused: seven fraction
  // digits, a time without seconds, month 13, a word, and a '.' with no digits.
  const struct {
    const char* text;
    bool read;
    double t;
  } times[] = {
      {"2023-11-14T22:13:20", true, 1700000000.0},  {"2023-11-14T22:13:20.000123Z", true, 1700000000.000123},
      {"2023-11-14T22:13:20.1234567", false, 0},     {"2023-11-14T22:13", false, 0},
      {"2023-13-01", false, 0},                       {"yesterday", false, 0},
      {"2023-11-14T22:13:20.Z", false, 0},
  };
  for (const auto& c : times) {
    double t = 0;
    EXPECT_EQ(ParseFdsnTime(c.text, &t), c.read) << c.text;
    if (c.read) {
      // .000123 has no exact binary form, so the value is compared within a few units in the last
      // place.
      EXPECT_DOUBLE_EQ(t, c.t) << c.text;
    }
  }
}

// Each row is refused with exactly its message. Unknown names keep their case as sent; merge is
// not offered to dataselect nor mergegaps to extent, so both count as unknown. "ABC," fails on its
// trailing comma and 25:00:00 on its hour.
TEST(FdsnRequest, RefusalsSayWhatIsWrong) {
  const struct {
    Service service;
    Parameters parameters;
    const char* message;
  } cases[] = {
      {Service::kDataselect, {{"sta", "ABC"}, {"foo", "1"}, {"Bar", ""}}, "unknown parameters: foo, Bar"},
      {Service::kDataselect, {{"merge", "samplerate"}}, "unknown parameter: merge"},
      {Service::kAvailabilityExtent, {{"mergegaps", "1"}}, "unknown parameter: mergegaps"},
      {Service::kDataselect, {{"start", "2023-11-14"}, {"starttime", "2023-11-14"}}, "parameter starttime given twice"},
      {Service::kDataselect, {{"nodata", "500"}}, "nodata is 204 or 404"},
      {Service::kDataselect, {{"format", "sac"}}, "format is miniseed"},
      {Service::kAvailabilityQuery, {{"format", "xml"}}, "format is text, json, geocsv or request"},
      {Service::kAvailabilityQuery, {{"mergegaps", "-1"}}, "mergegaps is a number of seconds, 0 or more"},
      {Service::kDataselect, {{"cha", "BH;Z"}}, "cannot read cha=BH;Z"},
      {Service::kDataselect, {{"sta", "ABC,"}}, "cannot read sta=ABC,"},
      {Service::kDataselect, {{"start", "2023-11-14T25:00:00"}}, "cannot read start=2023-11-14T25:00:00"},
  };
  for (const auto& c : cases) {
    Request request;
    RequestError error;
    // A fresh Request and RequestError each case, so no message carries over.
    EXPECT_FALSE(ParseQuery(c.service, c.parameters, &request, &error)) << c.message;
    EXPECT_EQ(error.message, c.message);
  }
}

// The body mixes CRLF and LF and has a blank line. quality and nodata are options and the last two
// lines are selections. Then five bodies are refused: an empty one, options only, five fields,
// seven fields, and an unknown option.
TEST(FdsnRequest, PostTakesOptionsAndSelectionLines) {
  Request request;
  RequestError error;
  ASSERT_TRUE(ParsePost(Service::kDataselect,
                        "quality=B\r\nnodata=404\n\nXX ABC 00 BHZ 2023-11-14T22:13:20 2023-11-14T22:14:20\n"
                        "XX ABC -- BH? 2023-11-14T22:15:00.25 2023-11-14T22:16:00\n",
                        &request, &error))
      << error.message;
  ASSERT_EQ(request.selections.size(), 2u);
  EXPECT_EQ(request.nodata, 404);
  EXPECT_EQ(request.selections[1].locations, std::vector<std::string>{"--"});
  // 22:15:00.25 is 100.25 s after the 22:13:20 start of the earlier test.
  EXPECT_EQ(request.selections[1].begin, 1700000100.25);
  for (const char* body : {"", "nodata=404\n", "XX ABC 00 BHZ 2023-11-14T22:13:20\n",
                           "XX ABC 00 BHZ 2023-11-14T22:13:20 2023-11-14T22:14:20 extra\n", "foo=1\n"}) {
    Request refused;
    EXPECT_FALSE(ParsePost(Service::kDataselect, body, &refused, &error)) << body;
  }
}

// One stream at 10 sps: rows continuing at 0-10 s and 10-20 s, a gap, 25-30
// s, then the rate changes to 20 sps for 30-40 s; a second stream overlaps
// itself.
std::vector<NetworkRows> GapAndRateChange() {
  auto row = [](const char* channel, double begin, double length, double rate) {
    FileListRow r = testkit::TenSpsRow(channel, "??", begin, length, 0, "f");
    r.sample_rate = rate;
    return r;
  };
  return {{"XX", {row("BHZ", 0, 10, 10), row("BHZ", 10, 10, 10), row("BHZ", 25, 5, 10), row("BHZ", 30, 10, 20)}},
          {"XX", {row("HHZ", 0, 10, 10), row("HHZ", 5, 10, 10)}}};
}

// Parses for the query or the extent service, then formats the spans of GapAndRateChange with a
// creation time of 86400 s, which is why the JSON says created 1970-01-02.
std::string Answer(const Parameters& parameters, bool extent) {
  Request request;
  RequestError error;
  EXPECT_TRUE(ParseQuery(extent ? Service::kAvailabilityExtent : Service::kAvailabilityQuery, parameters, &request,
                         &error))
      << error.message;
  return FormatAvailability(AvailableSpans(GapAndRateChange(), request), request, extent, 86400.0);
}

// At 10 sps the 0-10 and 10-20 rows join, and 20-25 is a gap. merge=samplerate also joins 25-30
// with the 20 sps 30-40 row. Adding mergegaps=5 bridges the gap, and start=5 cuts the front. With
// end=27, extent reports 0-27 over 2 spans. A network with no rows gives only the header.
TEST(Availability, SpansFromRowsWithAGapAndARateChange) {
  const std::string t0 = "1970-01-01T00:00:";
  const struct {
    Parameters parameters;
    bool extent;
    std::string answer;
  } cases[] = {
      {{{"cha", "BHZ"}},
       false,
       "#Network Station Location Channel Quality SampleRate Earliest Latest\n"
       "XX ABC -- BHZ D 10 " + t0 + "00.000000Z " + t0 + "20.000000Z\n"
       "XX ABC -- BHZ D 10 " + t0 + "25.000000Z " + t0 + "30.000000Z\n"
       "XX ABC -- BHZ D 20 " + t0 + "30.000000Z " + t0 + "40.000000Z\n"},
      {{{"cha", "BHZ"}, {"merge", "samplerate"}},
       false,
       "#Network Station Location Channel Quality Earliest Latest\n"
       "XX ABC -- BHZ D " + t0 + "00.000000Z " + t0 + "20.000000Z\n"
       "XX ABC -- BHZ D " + t0 + "25.000000Z " + t0 + "40.000000Z\n"},
      {{{"cha", "BHZ"}, {"merge", "samplerate"}, {"mergegaps", "5"}, {"start", "1970-01-01T00:00:05"}},
       false,
       "#Network Station Location Channel Quality Earliest Latest\n"
       "XX ABC -- BHZ D " + t0 + "05.000000Z " + t0 + "40.000000Z\n"},
      {{{"cha", "BHZ"}, {"format", "geocsv"}, {"end", "1970-01-01T00:00:27"}},
       true,
       "#dataset: GeoCSV 2.0\n#delimiter: |\n"
       "#field_unit: unitless|unitless|unitless|unitless|unitless|hertz|ISO_8601|ISO_8601|unitless|unitless\n"
       "#field_type: string|string|string|string|string|float|datetime|datetime|integer|string\n"
       "Network|Station|Location|Channel|Quality|SampleRate|Earliest|Latest|TimeSpans|Restriction\n"
       "XX|ABC||BHZ|D|10|" + t0 + "00.000000Z|" + t0 + "27.000000Z|2|OPEN\n"},
      // Overlapping rows stay apart unless merge=overlap.
      {{{"cha", "HHZ"}, {"format", "json"}},
       false,
       "{\"created\":\"1970-01-02T00:00:00.000000Z\",\"version\":1.0,\"datasources\":[{\"network\":\"XX\","
       "\"station\":\"ABC\",\"location\":\"\",\"channel\":\"HHZ\",\"quality\":\"D\",\"samplerate\":10,\"timespans\":"
       "[[\"" + t0 + "00.000000Z\",\"" + t0 + "10.000000Z\"],[\"" + t0 + "05.000000Z\",\"" + t0 + "15.000000Z\"]]}]}\n"},
      {{{"cha", "HHZ"}, {"merge", "overlap"}, {"format", "request"}},
       false,
       "XX ABC -- HHZ " + t0 + "00.000000Z " + t0 + "15.000000Z\n"},
      {{{"net", "GE"}}, false, "#Network Station Location Channel Quality SampleRate Earliest Latest\n"},
  };
  // The first parameter's value labels any failing case.
  for (const auto& c : cases) EXPECT_EQ(Answer(c.parameters, c.extent), c.answer) << c.parameters[0].second;
}

}  // namespace
}  // namespace fdsnws
