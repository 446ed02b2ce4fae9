// Command-line options of the test data server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/testserver/records.h"
#include "testing/testserver/xfer_serve.h"

enum class Protocol { kSeedLink, kLiss, kXfer };
enum class SignalKind { kSine, kNoise, kSteps, kWidths };
enum class LiveFault;

// Default listening port: the usual SeedLink port.
constexpr int kDefaultPort = 18000;
// A fixed default start keeps generated data the same from run to run.
constexpr double kDefaultStartEpoch = 1700000000.0;
constexpr double kDefaultSampleRate = 100.0;
constexpr double kDefaultSeconds = 60.0;

struct ServerOptions {
  // Synthetic data.
  std::string station = "TEST";
  std::string network = "XX";
  std::vector<std::string> channels{"BHZ"};
  std::vector<std::string> locations{""};  // "" is the blank location code
  double sample_rate = kDefaultSampleRate;
  double start = kDefaultStartEpoch;
  double seconds = kDefaultSeconds;
  SignalKind signal = SignalKind::kSine;
  double gap_at = -1.0;  // seconds after start; negative: no gap
  double gap_seconds = 0.0;
  // How synthetic series are packed (--record-length, --encoding).
  PackLayout pack;
  // Records read from miniSEED files instead of synthetic data.
  std::vector<std::string> files;

  // Outputs besides serving.
  std::string write_samples_dir;
  std::string write_mseed_file;

  // Serving.
  Protocol protocol = Protocol::kSeedLink;
  int port = kDefaultPort;
  bool once = false;
  double linger_seconds = 0.0;
  bool seedlink_silent_time = false;
  // Behave as deployed SeedLink servers do: TIME is a station's action
  // command in place of DATA (a TIME after DATA gets no reply and changes
  // nothing), DATA streams only what enters the ring later (none of the
  // served records), and "END" follows the last packet of a TIME window.
  bool seedlink_standard = false;
  // Offer SeedLink 4 besides 3 in HELLO and speak it after SLPROTO 4.0.
  bool seedlink_v4 = false;
  // SeedLink 4: an INFO packet after every data packet.
  bool seedlink_v4_info = false;
  // Second line of the HELLO reply (the operator's free text).
  std::string hello_organisation = "test";
  std::vector<std::string> error_on;  // commands answered with ERROR, upper case
  // Commands answered with ERROR only once the client has sent its next
  // command, so the refusal reaches it late.
  std::vector<std::string> late_error_on;

  // Faults (negative: off).
  int close_mid_unit_after = -1;
  int stall_after = -1;
  int slow_ms = 0;
  // Sends each unit when its last sample would have been recorded, the
  // data's time running this many times faster than real time (0: off).
  double pace = 0.0;

  // INFO packets ("SLINFO" headers): one after every this many data
  // packets (0: none). An "INFO" command is always answered with one.
  int info_every = 0;

  // Live data (SeedLink and LISS): records made as the data's clock passes
  // their end, without end (live.h).
  bool live = false;
  // Wall-clock epoch at which the data's clock reads `start` (0: when the
  // server started). A restarted server given the same origin goes on with
  // the same data.
  double live_origin = 0.0;
  int chunk_samples = 100;
  // Faults of live connections, in turn: close, reset, stall.
  std::vector<LiveFault> live_faults;
  int fault_after = 0;
  int fault_count = 0;
  // The first fault comes before the first unit (--fault-at-once).
  bool fault_at_once = false;
  uint64_t fault_seed = 1;

  // Measurement: where to log when each unit went out (empty: nowhere).
  std::string sent_log;

  XferServeOptions xfer;
};

// Reads argv into `options`. False with `error` set when an argument is
// neither ours nor, for the xfer protocol, one the xfer side takes.
bool ParseOptions(int argc, char** argv, ServerOptions* options, std::string* error);

// Splits "a,b,,c" at commas, keeping empty items.
std::vector<std::string> SplitList(const std::string& text);
