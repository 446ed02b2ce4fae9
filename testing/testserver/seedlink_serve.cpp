/*
 * Serves one SeedLink client on a socket: reads command lines, builds requests from them and then
 * streams the held records those requests match. Until a STATION command is accepted the session
 * fills a single implicit request and DATA, FETCH or TIME start streaming at once; after STATION,
 * each station has its own request and streaming waits for END. SLPROTO 4.0 switches to the
 * SeedLink 4 command set, where stations and streams are '*' patterns and packets carry a binary
 * header. Stream builds all packets in advance with their ready times and hands them to SendUnits,
 * or hands the matching to ServeLive when the server is live. Options can refuse named commands at
 * once or only on the command that follows.
 */
#include "testing/testserver/seedlink_serve.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>

#include "testing/testserver/connection.h"
#include "testing/testserver/host.h"
#include "testing/testserver/live.h"

namespace {

constexpr char kOk[] = "OK\r\n";
constexpr char kError[] = "ERROR\r\n";
constexpr char kStreamEnd[] = "END";
// SeedLink 3 sequence numbers wrap at this value so they always fit the six hex digits of the
// packet header.
constexpr unsigned kSequenceModulus = 0x1000000;  // six hex digits
constexpr int kTimeFields = 6;
// Year, month and day at least; hour, minute and second may be left out.
constexpr int kMinTimeFields = 3;
constexpr int kYearBase = 1900;
constexpr size_t kChannelSelectorLength = 3;            // CCC
constexpr size_t kLocationChannelSelectorLength = 5;    // LLCCC
constexpr size_t kLocationLength = 2;
// Written in a selector, this stands for the blank location.
constexpr char kBlankLocation[] = "--";
constexpr char kDataRecordType = 'D';
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr char kV4HelloVersion[] = "SeedLink v4.0 (selvadur test server) :: SLPROTO:4.0 SLPROTO:3.1\r\n";
constexpr char kV4Protocol[] = "4.0";
constexpr char kV4Signature[] = "SE";
constexpr char kV4DataSubformat = 'D';
constexpr char kV4InfoFormat = 'J';
constexpr char kV4InfoSubformat = 'I';
constexpr char kV4InfoPayload[] = "{\"software\":\"selvadur test server\"}";
constexpr char kV4AllData[] = "ALL";

// '*' any run of characters, '?' any one; letters equal ignoring case.
bool GlobMatch(const std::string& pattern, const std::string& text, size_t p = 0, size_t t = 0) {
  for (; p < pattern.size(); ++p, ++t) {
    if (pattern[p] == '*') {
      // '*' tries every split of the remaining text, the empty one included: "B*Z" matches "BZ"
      // and "BHZ".
      for (size_t rest = t; rest <= text.size(); ++rest) {
        if (GlobMatch(pattern, text, p + 1, rest)) return true;
      }
      return false;
    }
    if (t >= text.size()) return false;
    if (pattern[p] != '?' && std::toupper(static_cast<unsigned char>(pattern[p])) !=
                                 std::toupper(static_cast<unsigned char>(text[t])))
      return false;
  }
  // The whole text must be used up; a pattern that ends early does not match.
  return t == text.size();
}

// A SeedLink 4 stream name "LOC_B_S_SS" of a record whose channel has one
// character per part.
std::string V4StreamName(const PackedRecord& record) {
  // Location "00" with channel "BHZ" gives "00_B_H_Z"; a blank location gives "_B_H_Z".
  std::string name = record.location;
  for (char c : record.channel) name += std::string("_") + c;
  return name;
}

// Epoch seconds of a UTC calendar time.
double UtcEpoch(int year, int month, int day, int hour, int minute, double second) {
  tm calendar{};
  calendar.tm_year = year - kYearBase;
  calendar.tm_mon = month - 1;
  calendar.tm_mday = day;
  calendar.tm_hour = hour;
  calendar.tm_min = minute;
  // Seconds stay out of the calendar struct so their fraction survives.
  return static_cast<double>(host::UtcToEpoch(&calendar)) + second;
}

// "YYYY-MM-DDThh:mm:ss[.frac][Z]" as epoch seconds.
bool ParseIsoTime(const std::string& text, double* epoch) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double second = 0.0;
  int consumed = 0;
  // All six fields are required; %n records how many characters were read.
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%lf%n", &year, &month, &day, &hour, &minute, &second, &consumed) != 6)
    return false;
  const std::string rest = text.substr(static_cast<size_t>(consumed));
  // Only a trailing "Z" may follow the seconds.
  if (!rest.empty() && rest != "Z") return false;
  *epoch = UtcEpoch(year, month, day, hour, minute, second);
  return true;
}

void AppendLittleEndian(std::string& out, uint64_t value, int width) {
  // Least significant byte first: 0x0102 with width 2 gives the bytes 0x02 0x01.
  for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A SeedLink 4 packet: header, station identifier, payload.
std::string V4Packet(char format, char subformat, uint64_t sequence, const std::string& station_id,
                     const std::string& payload) {
  // Signature, format and subformat characters, payload length in 4 bytes, sequence in 8 bytes and
  // station identifier length in 1 byte, all little-endian, then identifier and payload.
  std::string packet = kV4Signature;
  packet += format;
  packet += subformat;
  AppendLittleEndian(packet, payload.size(), 4);
  AppendLittleEndian(packet, sequence, 8);
  AppendLittleEndian(packet, station_id.size(), 1);
  return packet + station_id + payload;
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Same length, each character equal ignoring case or matched by '?'.
bool WildcardMatch(const std::string& pattern, const std::string& text) {
  // Unlike GlobMatch there is no '*': lengths must be equal.
  if (pattern.size() != text.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && std::toupper(static_cast<unsigned char>(pattern[i])) !=
                                 std::toupper(static_cast<unsigned char>(text[i])))
      return false;
  }
  return true;
}

// One SELECT argument: [!][LL]CCC[.T].
struct Selector {
  bool negated = false;
  std::string location;  // pattern of two characters; empty: any location
  std::string channel;
  char type = kDataRecordType;

  // "!00BH?.D" gives a negated selector with location "00", channel "BH?" and type D.
  bool Parse(std::string text) {
    if (!text.empty() && text[0] == '!') {
      negated = true;
      text.erase(0, 1);
    }
    size_t dot = text.find('.');
    if (dot != std::string::npos) {
      // A type must be exactly one character after the dot.
      if (text.size() != dot + 2) return false;
      type = static_cast<char>(std::toupper(static_cast<unsigned char>(text[dot + 1])));
      text.erase(dot);
    }
    // Five characters are location plus channel; otherwise only a three-character channel is
    // accepted.
    if (text.size() == kLocationChannelSelectorLength) {
      location = text.substr(0, kLocationLength);
      channel = text.substr(kLocationLength);
      return true;
    }
    channel = text;
    return text.size() == kChannelSelectorLength;
  }

  bool Matches(const PackedRecord& record) const {
    // Only selectors of the data type can match; any other type matches no record.
    if (type != kDataRecordType || !WildcardMatch(channel, record.channel)) return false;
    if (location.empty()) return true;
    if (location == kBlankLocation) return record.location.empty();
    // Locations shorter than two characters are padded with spaces: "0" is compared as "0 ".
    std::string padded = record.location;
    padded.resize(kLocationLength, ' ');
    return WildcardMatch(location, padded);
  }
};

// What one STATION command, or a session without any, asks for.
struct Request {
  bool any_station = true;  // no STATION command: every station
  std::string station;
  std::string network;  // empty: any network
  std::vector<Selector> selectors;
  int64_t after_sequence = -1;
  double begin = -kInfinity;
  double end = kInfinity;
  bool end_marker = false;  // send END after the last packet
  bool has_action = false;  // DATA, FETCH or TIME given for the station
  // SeedLink 4: station and network are patterns with '*', and the
  // selectors are "LOC_B_S_SS" patterns.
  bool v4 = false;
  std::vector<std::string> v4_selectors;

  bool Matches(const PackedRecord& record, int64_t sequence) const {
    // A record passes only past the sequence asked after and when it overlaps [begin, end): one
    // starting exactly at end or ending exactly at begin is left out.
    if (sequence <= after_sequence || record.start_time >= end || record.end_time <= begin) return false;
    if (v4) {
      if (!GlobMatch(station, record.station) || !GlobMatch(network, record.network)) return false;
      const std::string name = V4StreamName(record);
      // No selectors means every stream of the matching stations.
      return v4_selectors.empty() || std::any_of(v4_selectors.begin(), v4_selectors.end(), [&](const std::string& p) {
               // The blank location may be written "--".
               return GlobMatch(p, name) || (p.rfind("--_", 0) == 0 && record.location.empty() &&
                                             GlobMatch(p.substr(2), name));
             });
    }
    // SeedLink 3: a matching negated selector vetoes the record, and when positive selectors exist
    // one of them must match; "BH?" with "!BHN" takes BHZ, refuses BHN and leaves out LHZ.
    if (!any_station && !WildcardMatch(station, record.station)) return false;
    if (!network.empty() && !WildcardMatch(network, record.network)) return false;
    bool any_positive = false;
    bool chosen = false;
    for (const Selector& s : selectors) {
      if (s.negated) {
        if (s.Matches(record)) return false;
      } else {
        any_positive = true;
        chosen = chosen || s.Matches(record);
      }
    }
    return chosen || !any_positive;
  }
};

// Holds references to the records and options, which must outlive the session; ServeSeedLinkClient
// runs it to the end within one call.
class Session {
 public:
  Session(int fd, const std::vector<PackedRecord>& records, const ServerOptions& options)
      : fd_(fd), records_(records), options_(options) {}

  // Reads lines until a handler asks to stream or close or the input ends; only streaming skips
  // the plain close without lingering.
  void Run() {
    LineReader reader(fd_);
    std::string line;
    Next next = Next::kContinue;
    while (next == Next::kContinue && reader.Next(&line)) next = Handle(line);
    if (next == Next::kStream) {
      Stream();
      return;
    }
    FinishClient(fd_, 0.0);
  }

 private:
  enum class Next { kContinue, kStream, kClose };
  using Handler = Next (Session::*)(const std::vector<std::string>&);

  Next Handle(const std::string& line) {
    // Arguments are split on whitespace and the keyword is compared in upper case.
    std::istringstream words(line);
    std::vector<std::string> args;
    std::string word;
    while (words >> word) args.push_back(word);
    if (args.empty()) return Next::kContinue;
    std::string keyword = Upper(args[0]);
    args.erase(args.begin());
    // A refusal held back is sent before the answer to the next command.
    if (late_refusal_ && !SendText(fd_, v4_ ? "ERROR ARGUMENTS refused late on request\r\n" : kError))
      return Next::kClose;
    late_refusal_ = false;
    // Commands in error_on are refused at once; those in late_error_on get no reply now and an
    // ERROR ahead of the next command's reply.
    if (std::find(options_.error_on.begin(), options_.error_on.end(), keyword) != options_.error_on.end())
      return v4_ ? V4Error("UNEXPECTED", "refused on request") : Reply(false);
    if (std::find(options_.late_error_on.begin(), options_.late_error_on.end(), keyword) !=
        options_.late_error_on.end()) {
      late_refusal_ = true;
      return Next::kContinue;
    }
    static const std::pair<const char*, Handler> kCommands[] = {
        {"HELLO", &Session::Hello}, {"STATION", &Session::Station}, {"SELECT", &Session::Select},
        {"DATA", &Session::Data},   {"FETCH", &Session::Fetch},     {"TIME", &Session::Time},
        {"END", &Session::End},     {"BYE", &Session::Bye},         {"SLPROTO", &Session::Slproto},
    };
    // This table has no FETCH or TIME, so in SeedLink 4 those get an UNSUPPORTED error.
    static const std::pair<const char*, Handler> kV4Commands[] = {
        {"HELLO", &Session::Hello},         {"STATION", &Session::V4Station}, {"SELECT", &Session::V4Select},
        {"DATA", &Session::V4Data},         {"END", &Session::End},           {"BYE", &Session::Bye},
        {"USERAGENT", &Session::UserAgent}, {"SLPROTO", &Session::Slproto},
    };
    if (v4_) {
      for (const auto& [name, handler] : kV4Commands) {
        if (keyword == name) return (this->*handler)(args);
      }
      return V4Error("UNSUPPORTED", "Unrecognized command: " + keyword);
    }
    for (const auto& [name, handler] : kCommands) {
      if (keyword == name) return (this->*handler)(args);
    }
    // An unknown SeedLink 3 command gets a plain ERROR.
    return Reply(false);
  }

  Next V4Error(const std::string& code, const std::string& text) {
    return SendText(fd_, "ERROR " + code + " " + text + "\r\n") ? Next::kContinue : Next::kClose;
  }

  // SLPROTO 4.0 switches to SeedLink 4, where the server offers it.
  Next Slproto(const std::vector<std::string>& args) {
    // A server without SeedLink 4 refuses SLPROTO with a plain ERROR, in the SeedLink 3 form.
    if (!options_.seedlink_v4) return Reply(false);
    if (args.size() != 1 || args[0] != kV4Protocol) return V4Error("UNSUPPORTED", "unsupported protocol version");
    v4_ = true;
    return Reply(true);
  }

  Next UserAgent(const std::vector<std::string>&) { return Reply(true); }

  Next V4Station(const std::vector<std::string>& args) {
    // Exactly one argument, split at its first '_': "XX_AB*" gives network "XX" and station
    // pattern "AB*".
    const size_t separator = args.size() == 1 ? args[0].find('_') : std::string::npos;
    if (separator == std::string::npos) return V4Error("ARGUMENTS", "STATION needs NET_STA");
    Request request;
    request.v4 = true;
    request.any_station = false;
    request.network = Upper(args[0].substr(0, separator));
    request.station = Upper(args[0].substr(separator + 1));
    // Unlike the SeedLink 3 STATION, the patterns are not checked against the held records and a
    // repeated station adds another request.
    multi_station_ = true;
    requests_.push_back(request);
    current_ = requests_.size() - 1;
    return Reply(true);
  }

  Next V4Select(const std::vector<std::string>& args) {
    if (args.empty()) return V4Error("ARGUMENTS", "empty SELECT is not allowed in v4");
    // Selectors attach to the request of the latest STATION.
    if (!multi_station_) return V4Error("ARGUMENTS", "SELECT before STATION");
    for (std::string pattern : args) {
      // A ":3" suffix asks for miniSEED 3; records are served as held.
      const size_t colon = pattern.find(':');
      if (colon != std::string::npos) pattern.erase(colon);
      Current().v4_selectors.push_back(Upper(pattern));
    }
    return Reply(true);
  }

  // DATA [ALL|seq [begin [end]]].
  Next V4Data(const std::vector<std::string>& args) {
    if (!multi_station_) return V4Error("ARGUMENTS", "DATA before STATION");
    if (args.size() > 3) return V4Error("ARGUMENTS", "too many arguments");
    Request& request = Current();
    if (args.empty()) {
      // Only what enters the ring later: none of the records held.
      request.after_sequence = static_cast<int64_t>(records_.size());
    } else if (args[0] != kV4AllData) {
      char* end = nullptr;
      // SeedLink 4 sequences are decimal; records with an index up to and including it are
      // skipped.
      request.after_sequence = std::strtoll(args[0].c_str(), &end, 10);
      if (*end != '\0') return V4Error("ARGUMENTS", "Invalid sequence number");
    }
    if (args.size() >= 2 && !ParseIsoTime(args[1], &request.begin))
      return V4Error("ARGUMENTS", "Error parsing start time");
    if (args.size() == 3) {
      if (!ParseIsoTime(args[2], &request.end)) return V4Error("ARGUMENTS", "Error parsing end time");
      // An end time also asks for END after the last packet.
      request.end_marker = true;
    }
    request.has_action = true;
    return Reply(true);
  }

  Next Reply(bool ok) {
    // Any failed send closes the session.
    return SendText(fd_, ok ? kOk : kError) ? Next::kContinue : Next::kClose;
  }

  // The request that SELECT, DATA, FETCH and TIME change.
  Request& Current() { return multi_station_ ? requests_[current_] : uni_station_; }

  // Two lines: the version line, then the organisation.
  Next Hello(const std::vector<std::string>&) {
    bool sent = SendText(fd_, options_.seedlink_v4 ? kV4HelloVersion : kSeedLinkHelloVersion) &&
                SendText(fd_, options_.hello_organisation + "\r\n");
    return sent ? Next::kContinue : Next::kClose;
  }

  // A station named again is the same station: its selectors add up and
  // its latest action command wins.
  Next Station(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) return Reply(false);
    Request request;
    request.any_station = false;
    request.station = Upper(args[0]);
    if (args.size() == 2) request.network = Upper(args[1]);
    // A station that matches no held record is refused; a fresh request has no selectors or time
    // limits, so any record of that station and network counts.
    bool known = std::any_of(records_.begin(), records_.end(),
                             [&](const PackedRecord& r) { return request.Matches(r, 0); });
    if (!known) return Reply(false);
    multi_station_ = true;
    auto same = std::find_if(requests_.begin(), requests_.end(), [&](const Request& r) {
      // Station and network must both be equal, so the same station with and without a network are
      // separate requests.
      return r.station == request.station && r.network == request.network;
    });
    if (same == requests_.end()) same = requests_.insert(requests_.end(), request);
    current_ = static_cast<size_t>(same - requests_.begin());
    return Reply(true);
  }

  Next Select(const std::vector<std::string>& args) {
    // One selector per SELECT; an empty SELECT clears the current request's selectors.
    if (args.size() > 1) return Reply(false);
    if (args.empty()) {
      Current().selectors.clear();
      return Reply(true);
    }
    Selector selector;
    if (!selector.Parse(args[0])) return Reply(false);
    Current().selectors.push_back(selector);
    return Reply(true);
  }

  // DATA [sequence [begin]]: resume after a sequence number, from a time.
  Next StartRequest(const std::vector<std::string>& args, bool end_marker) {
    if (args.size() > 2) return Reply(false);
    Request& request = Current();
    if (!args.empty()) {
      char* end = nullptr;
      // SeedLink 3 sequences are hexadecimal: "00001A" skips records up to index 26.
      request.after_sequence = std::strtoll(args[0].c_str(), &end, 16);
      if (*end != '\0') return Reply(false);
    }
    if (args.size() == 2 && !ParseSeedLinkTime(args[1], &request.begin)) return Reply(false);
    // Without a sequence, streaming starts with the next packet that
    // enters the ring: none of the records held.
    if (options_.seedlink_standard && multi_station_ && args.empty())
      request.after_sequence = static_cast<int64_t>(records_.size());
    request.has_action = true;
    // FETCH's end marker stays set once any FETCH for the request asked for it.
    request.end_marker = request.end_marker || end_marker;
    // Without STATION the stream starts at once with no OK; after STATION the reply is OK and
    // streaming waits for END.
    return multi_station_ ? Reply(true) : Next::kStream;
  }
  Next Data(const std::vector<std::string>& args) { return StartRequest(args, false); }
  Next Fetch(const std::vector<std::string>& args) { return StartRequest(args, true); }

  Next Time(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) return Reply(false);
    Request& request = Current();
    // TIME is an action command of its own: after the station's DATA it is
    // ignored, without a reply.
    if (options_.seedlink_standard && multi_station_ && request.has_action) return Next::kContinue;
    request.has_action = true;
    if (!ParseSeedLinkTime(args[0], &request.begin)) return Reply(false);
    // An end time asks for END after the last packet.
    if (args.size() == 2) {
      if (!ParseSeedLinkTime(args[1], &request.end)) return Reply(false);
      request.end_marker = true;
    }
    // Without STATION, TIME starts the stream at once with no reply.
    if (!multi_station_) return Next::kStream;
    // Some servers take TIME after DATA as the start of the stream and say
    // nothing; clients must cope with that.
    if (options_.seedlink_silent_time) return Next::kStream;
    return Reply(true);
  }

  Next End(const std::vector<std::string>&) {
    // END is only valid after at least one STATION was accepted.
    if (!multi_station_) return Reply(false);
    return Next::kStream;
  }

  Next Bye(const std::vector<std::string>&) { return Next::kClose; }

  // Whether a live record is one that `context` (the session's requests)
  // asks for; live records are always newer than any sequence asked after.
  static bool LiveWanted(const PackedRecord& record, const void* context) {
    const auto& requests = *static_cast<const std::vector<Request>*>(context);
    // The largest sequence makes after_sequence never exclude a live record.
    return std::any_of(requests.begin(), requests.end(),
                       [&](const Request& r) { return r.Matches(record, std::numeric_limits<int64_t>::max()); });
  }

  void StreamLive(const std::vector<Request>& requests) {
    // The connections of one server share one schedule of faults.
    static LiveFaults faults(options_);
    // The earliest finite begin of all requests; infinity when none gave a time.
    double begin = kInfinity;
    for (const Request& r : requests) {
      if (std::isfinite(r.begin)) begin = std::min(begin, r.begin);
    }
    ServeLive(fd_, options_, begin, true, &Session::LiveWanted, &requests, faults);
  }

  void Stream() {
    // Without STATION the single implicit request is the only one.
    std::vector<Request> requests = multi_station_ ? requests_ : std::vector<Request>{uni_station_};
    if (options_.live) {
      StreamLive(requests);
      return;
    }
    std::vector<std::string> units;
    std::vector<double> ready_times;
    size_t data_units = 0;
    bool end_marker = false;
    for (size_t i = 0; i < records_.size(); ++i) {
      // The sequence of a record is its index in the held list, wrapped for the SeedLink 3 header;
      // SeedLink 4 packets use the index unwrapped.
      const int64_t sequence = static_cast<int64_t>(i % kSequenceModulus);
      bool wanted = std::any_of(requests.begin(), requests.end(),
                                [&](const Request& r) { return r.Matches(records_[i], sequence); });
      if (!wanted) continue;
      if (v4_) {
        const PackedRecord& record = records_[i];
        const std::string payload(record.bytes.begin(), record.bytes.end());
        // The payload is the record's bytes unchanged, labelled with its own format version and a
        // "NET_STA" station identifier.
        const char format = record.format_version == 3 ? '3' : '2';
        units.push_back(V4Packet(format, kV4DataSubformat, i, record.network + "_" + record.station, payload));
        // Each unit carries its record's end time as its ready time for SendUnits.
        ready_times.push_back(record.end_time);
        // An info packet with the same sequence follows every data packet when asked for.
        if (options_.seedlink_v4_info) {
          units.push_back(V4Packet(kV4InfoFormat, kV4InfoSubformat, i, "", kV4InfoPayload));
          ready_times.push_back(record.end_time);
        }
        continue;
      }
      // Room for "SL", six hex digits and the terminating NUL.
      char header[sizeof "SL000000"];
      std::snprintf(header, sizeof header, "SL%06X", static_cast<unsigned>(sequence));
      std::string unit(header);
      unit.append(reinterpret_cast<const char*>(records_[i].bytes.data()), records_[i].bytes.size());
      units.push_back(std::move(unit));
      ready_times.push_back(records_[i].end_time);
      ++data_units;
      // An info packet follows every info_every-th data packet: with 3, after the third, sixth and
      // so on.
      if (options_.info_every > 0 && data_units % static_cast<size_t>(options_.info_every) == 0) {
        units.push_back(SeedLinkInfoPacket(records_[i]));
        ready_times.push_back(records_[i].end_time);
      }
    }
    // END is sent if any request asked for it, and only when all units went out.
    for (const Request& r : requests) end_marker = end_marker || r.end_marker;
    StreamOutcome outcome = SendUnits(fd_, units, ready_times, options_);
    if (outcome == StreamOutcome::kAllSent && end_marker) SendText(fd_, kStreamEnd);
    // The client lingers only after a complete stream; otherwise it is closed at once.
    FinishClient(fd_, outcome == StreamOutcome::kAllSent ? options_.linger_seconds : 0.0);
  }

  int fd_;
  const std::vector<PackedRecord>& records_;
  const ServerOptions& options_;
  // Set by the first accepted STATION; from then on requests live in requests_ with current_ as
  // the one being changed, otherwise in uni_station_.
  bool multi_station_ = false;
  // Set by a late_error_on command; Handle sends the held ERROR before the next command's reply.
  bool late_refusal_ = false;
  bool v4_ = false;
  std::vector<Request> requests_;
  size_t current_ = 0;
  Request uni_station_;
};

}  // namespace

// Parses "year,month,day[,hour,minute,second]" separated by commas; three fields give midnight of
// that day.
bool ParseSeedLinkTime(const std::string& text, double* epoch) {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0;
  double second = 0.0;
  int consumed = 0;
  int fields = std::sscanf(text.c_str(), "%d,%d,%d,%d,%d,%lf%n", &year, &month, &day, &hour, &minute, &second,
                           &consumed);
  if (fields < kMinTimeFields) return false;
  // Trailing text is only rejected when all six fields were read; with fewer fields whatever
  // stopped the scan is ignored.
  if (fields == kTimeFields && static_cast<size_t>(consumed) != text.size()) return false;
  *epoch = UtcEpoch(year, month, day, hour, minute, second);
  return true;
}

// One session per connection, run to its end within this call.
void ServeSeedLinkClient(int fd, const std::vector<PackedRecord>& records, const ServerOptions& options) {
  Session(fd, records, options).Run();
}
