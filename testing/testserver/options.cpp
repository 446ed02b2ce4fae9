/*
 * Reads the command line into ServerOptions through a table that pairs each option name with
 * whether it takes a value and a setter that checks the value. ParseOptions accepts both "--name
 * value" and "--name=value", finds the entry and runs its setter. Several setters write the field
 * before their check, so a rejected value may already be stored, but parsing then stops with an
 * error. Arguments missing from the table are held back and, once every argument has been read,
 * offered to the xfer side only if --protocol is xfer, so --protocol may come after xfer options.
 */
#include "testing/testserver/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <functional>

#include "testing/testserver/live.h"

namespace {

bool ToDouble(const std::string& text, double* value) {
  // Checked here because strtod on "" leaves end at the terminator and would pass as 0.
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(text.c_str(), &end);
  // Trailing text fails ("12x"), and so does an out-of-range value, which sets errno. Leading
  // spaces are skipped by strtod.
  return errno == 0 && *end == '\0';
}

bool ToInt(const std::string& text, int* value) {
  double number = 0.0;
  // Goes through a double, so "1e3" gives 1000 while "2.5" fails because it differs from its int
  // cast.
  if (!ToDouble(text, &number) || number != static_cast<int>(number)) return false;
  *value = static_cast<int>(number);
  return true;
}

std::string Upper(std::string text) {
  // Takes unsigned char because toupper needs values that fit unsigned char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Sets one option from its value; false when the value is not valid.
using Setter = std::function<bool(ServerOptions&, const std::string&)>;

// An entry without a value never consumes the next argument; "--once=x" still hands "x" to its
// setter, which Flag ignores.
struct OptionEntry {
  const char* name;
  bool takes_value;
  Setter set;
};

// Accepts any text, empty included.
Setter Text(std::string ServerOptions::*field) {
  return [field](ServerOptions& o, const std::string& v) {
    o.*field = v;
    return true;
  };
}
// No range check; options whose range matters (--rate, --pace) use their own lambdas.
Setter Number(double ServerOptions::*field) {
  return [field](ServerOptions& o, const std::string& v) { return ToDouble(v, &(o.*field)); };
}
Setter Count(int ServerOptions::*field) {
  // Negatives are rejected, although the field has already been written.
  return [field](ServerOptions& o, const std::string& v) { return ToInt(v, &(o.*field)) && o.*field >= 0; };
}
// Only sets true; no option turns a flag back off.
Setter Flag(bool ServerOptions::*field) {
  return [field](ServerOptions& o, const std::string&) {
    o.*field = true;
    return true;
  };
}

template <typename T>
Setter Choice(T ServerOptions::*field, std::vector<std::pair<std::string, T>> choices) {
  // Matching is exact and case-sensitive: "Sine" is rejected.
  return [field, choices](ServerOptions& o, const std::string& v) {
    for (const auto& [name, value] : choices) {
      if (name == v) {
        o.*field = value;
        return true;
      }
    }
    return false;
  };
}

const std::vector<OptionEntry>& OptionTable() {
  // Built on the first call and reused afterwards.
  static const std::vector<OptionEntry> table = {
      {"--station", true, Text(&ServerOptions::station)},
      {"--network", true, Text(&ServerOptions::network)},
      {"--channels", true,
       [](ServerOptions& o, const std::string& v) {
         o.channels = SplitList(v);
         // "" is rejected, but "BHZ,,BHN" passes with an empty channel in the middle.
         return !v.empty();
       }},
      {"--locations", true,
       [](ServerOptions& o, const std::string& v) {
         // "" gives one blank location code, and "00," gives 00 and the blank code.
         o.locations = SplitList(v);
         return true;
       }},
      {"--rate", true,
       [](ServerOptions& o, const std::string& v) { return ToDouble(v, &o.sample_rate) && o.sample_rate > 0.0; }},
      {"--start", true, Number(&ServerOptions::start)},
      {"--seconds", true, Number(&ServerOptions::seconds)},
      {"--signal", true,
       Choice<SignalKind>(&ServerOptions::signal, {{"sine", SignalKind::kSine},
                                                   {"noise", SignalKind::kNoise},
                                                   {"steps", SignalKind::kSteps},
                                                   {"widths", SignalKind::kWidths}})},
      {"--gap-at", true, Number(&ServerOptions::gap_at)},
      {"--gap-seconds", true, Number(&ServerOptions::gap_seconds)},
      {"--record-length", true,
       [](ServerOptions& o, const std::string& v) {
         int length = 0;
         if (!ToInt(v, &length)) return false;
         o.pack.record_length = length;
         // Stored before the check; only powers of two from 256 to 4096 pass: 512 & 511 is 0,
         // while 768 & 767 is 512.
         return length >= 256 && length <= 4096 && (length & (length - 1)) == 0;
       }},
      {"--encoding", true,
       [](ServerOptions& o, const std::string& v) {
         // SEED data-encoding codes, as used in the records' encoding field.
         static const std::pair<const char*, int> kEncodings[] = {{"steim1", 10}, {"steim2", 11}, {"int16", 1},
                                                                  {"int32", 3},   {"float32", 4}, {"float64", 5}};
         for (const auto& [name, code] : kEncodings) {
           if (v == name) {
             o.pack.encoding = code;
             return true;
           }
         }
         return false;
       }},
      {"--file", true,
       [](ServerOptions& o, const std::string& v) {
         // Repeatable; files keep their command-line order.
         o.files.push_back(v);
         return true;
       }},
      {"--write-samples", true, Text(&ServerOptions::write_samples_dir)},
      {"--write-mseed", true, Text(&ServerOptions::write_mseed_file)},
      {"--protocol", true,
       Choice<Protocol>(&ServerOptions::protocol,
                        {{"seedlink", Protocol::kSeedLink}, {"liss", Protocol::kLiss}, {"xfer", Protocol::kXfer}})},
      {"--port", true, Count(&ServerOptions::port)},
      {"--once", false, Flag(&ServerOptions::once)},
      {"--linger", true, Number(&ServerOptions::linger_seconds)},
      {"--seedlink-silent-time", false, Flag(&ServerOptions::seedlink_silent_time)},
      {"--seedlink-standard", false, Flag(&ServerOptions::seedlink_standard)},
      {"--seedlink-v4", false, Flag(&ServerOptions::seedlink_v4)},
      {"--seedlink-v4-info", false, Flag(&ServerOptions::seedlink_v4_info)},
      {"--hello-organisation", true, Text(&ServerOptions::hello_organisation)},
      {"--error-on", true,
       [](ServerOptions& o, const std::string& v) {
         // Upper-cased, so "--error-on data" refuses DATA.
         o.error_on.push_back(Upper(v));
         return true;
       }},
      {"--late-error-on", true,
       [](ServerOptions& o, const std::string& v) {
         o.late_error_on.push_back(Upper(v));
         return true;
       }},
      {"--close-mid-unit", true, Count(&ServerOptions::close_mid_unit_after)},
      {"--stall-after", true, Count(&ServerOptions::stall_after)},
      {"--slow", true, Count(&ServerOptions::slow_ms)},
      {"--pace", true, [](ServerOptions& o, const std::string& v) { return ToDouble(v, &o.pace) && o.pace > 0.0; }},
      {"--sent-log", true, Text(&ServerOptions::sent_log)},
      {"--info-every", true, Count(&ServerOptions::info_every)},
      {"--live", false, Flag(&ServerOptions::live)},
      {"--live-origin", true, Number(&ServerOptions::live_origin)},
      {"--chunk-samples", true,
       [](ServerOptions& o, const std::string& v) { return ToInt(v, &o.chunk_samples) && o.chunk_samples > 0; }},
      {"--live-faults", true,
       [](ServerOptions& o, const std::string& v) {
         // Cleared so the last --live-faults wins; an empty item, as in "close,,reset", fails as
         // an unknown kind.
         o.live_faults.clear();
         for (const std::string& kind : SplitList(v)) {
           if (kind == "close") {
             o.live_faults.push_back(LiveFault::kClose);
           } else if (kind == "reset") {
             o.live_faults.push_back(LiveFault::kReset);
           } else if (kind == "stall") {
             o.live_faults.push_back(LiveFault::kStall);
           } else {
             return false;
           }
         }
         return true;
       }},
      {"--fault-after", true, Count(&ServerOptions::fault_after)},
      {"--fault-count", true, Count(&ServerOptions::fault_count)},
      {"--fault-at-once", false, Flag(&ServerOptions::fault_at_once)},
      {"--fault-seed", true,
       [](ServerOptions& o, const std::string& v) {
         int seed = 0;
         if (!ToInt(v, &seed)) return false;
         // A negative seed converts modulo 2^64: -1 becomes 2^64 - 1.
         o.fault_seed = static_cast<uint64_t>(seed);
         return true;
       }},
  };
  return table;
}

const OptionEntry* FindOption(const std::string& name) {
  // A linear search that returns the first entry with the name.
  for (const OptionEntry& entry : OptionTable()) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t begin = 0;
  for (;;) {
    size_t comma = text.find(',', begin);
    // Without a comma the rest of the text is taken; "a," gives "a" and "".
    items.push_back(text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
    if (comma == std::string::npos) return items;
    begin = comma + 1;
  }
}

bool ParseOptions(int argc, char** argv, ServerOptions* options, std::string* error) {
  std::vector<std::string> unknown;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    std::string name = argument;
    std::string value;
    bool inline_value = false;
    size_t equals = argument.find('=');
    // Only arguments starting with "--" split at their first '=': "--station=A=B" gives the name
    // --station and the value "A=B".
    if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
      inline_value = true;
    }
    const OptionEntry* entry = FindOption(name);
    if (entry == nullptr) {
      // The whole argument is kept, inline value included.
      unknown.push_back(argument);
      continue;
    }
    if (entry->takes_value && !inline_value) {
      if (i + 1 >= argc) {
        *error = "missing value for " + name;
        return false;
      }
      // The next argument is taken even if it starts with "--": "--station --once" sets the
      // station to "--once".
      value = argv[++i];
    }
    if (!entry->set(*options, value)) {
      *error = "bad value for " + name + ": " + value;
      return false;
    }
  }
  // The xfer side has options of its own; it sees whatever is not ours.
  for (const std::string& argument : unknown) {
    // Each held-back argument is offered on its own, so an xfer value given as a separate word
    // reaches ParseXferOption as its own argument.
    if (options->protocol != Protocol::kXfer || !ParseXferOption(argument, &options->xfer)) {
      *error = "unknown option: " + argument;
      return false;
    }
  }
  return true;
}
