#include "app/driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/acquisition_config.h"
#include "app/archive_settings.h"
#include "app/config_keys.h"
#include "app/help.h"
#include "app/resume.h"
#include "app/run_clock.h"
#include "app/status_line.h"
#include "archive/file_name.h"
#include "archive/flush.h"
#include "archive/group_commit.h"
#include "archive/registration_queue.h"
#include "catalogue/catalogue_db.h"
#include "decode/data_block.h"
#include "decode/time_conv.h"
#include "link/server_link.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/service_notify.h"
#if SELVADUR_LATENCY_PROBE
#include "platform/latency_probe.h"
#endif

namespace {

constexpr char kNothingReceivedNotice[] = "No record was received from the server.\n";

// Copies the settings the link keeps for itself.
void CopyLinkSettings(const AcquisitionConfig& config, ServerLink& link) {
  link.station = config.station;
  link.network = config.network;
  link.seedlink_dialogue = config.seedlink_dialogue;
  link.window_begin = config.window_begin;
  link.window_end = config.window_end;
  link.channel_codes.clear();
  link.channel_locations.clear();
  for (const ChannelConfig& channel : config.channels) {
    link.channel_codes.push_back(channel.code);
    std::vector<std::string> locations;
    for (const StreamBuffer& stream : channel.streams) locations.push_back(stream.location);
    link.channel_locations.push_back(std::move(locations));
  }
  link.server_type = config.server_type;
  link.server_host = config.server_host;
  link.port = config.port;
  link.receive_limit_seconds = config.net_timeout_seconds;
  link.keepalive_seconds = config.keepalive_seconds;
}

// Copies the settings the catalogue keeps for itself.
void CopyCatalogueSettings(const AcquisitionConfig& config, CatalogueDb& catalogue) {
  catalogue.data_source = config.data_source;
  catalogue.user = config.user;
  catalogue.password = config.password;
}

void PrintConnectedToServer(const ServerLink& link) {
  std::printf("Connected to server: %s (%s)\n", link.server_host.c_str(), link.server_type.c_str());
}

// Whether the data received reach the end of the requested window: a
// server that then closes the connection has served it.
bool WindowServed(const AcquisitionConfig& config) {
  const double end = ParseTimeString(config.window_end);
  for (const ChannelConfig& channel : config.channels) {
    for (const StreamBuffer& stream : channel.streams) {
      if (stream.received_end > 0.0 && stream.received_end >= end) return true;
    }
  }
  return false;
}

// The exit status of a window run whose link ended with `result`.
int WindowEndStatus(const AcquisitionConfig& config, const LinkResult& result) {
  switch (result.reason) {
    case LinkReason::kStopped:
    case LinkReason::kEndOfData:
      return kExitNormal;
    case LinkReason::kServerClosed:
      return WindowServed(config) ? kExitNormal : kExitLinkLost;
    default:
      return kExitLinkLost;
  }
}

// Before the link is opened again, each stream keeps what it has: a block
// before the end of its last received sample is skipped, one that
// straddles it is cut (the same cut as a resume from the catalogue), and
// the request begins at the earliest of these ends, so the server sends
// what the outage held back.
void ResumeFromReceived(AcquisitionConfig& config, ServerLink& link) {
  double earliest = 0.0;
  for (ChannelConfig& channel : config.channels) {
    for (StreamBuffer& stream : channel.streams) {
      if (stream.received_end <= 0.0) continue;
      stream.registered_end = std::max(stream.registered_end, stream.received_end);
      if (earliest == 0.0 || stream.received_end < earliest) earliest = stream.received_end;
    }
  }
  // The request's text holds whole seconds: its begin lies at or before the
  // earliest end.
  if (earliest > 0.0) link.window_begin = FormatTimeString(earliest);
}

// Waits `seconds` on the clock (registrations waiting are committed
// meanwhile); false when the operator stops the run.
bool Pause(platform::Clock& clock, int seconds) {
  const double until = clock.Now() + seconds;
  for (;;) {
    const double left = until - clock.Now();
    if (left <= 0.0) return true;
    const int wait_ms = static_cast<int>(std::ceil(left * platform::kMillisecondsPerSecond));
    if (clock.WaitReadable(-1, wait_ms) == platform::WaitResult::kStopped || platform::StopRequested()) return false;
  }
}

// Opens a lost live link again: pauses of kFirstReconnectSeconds doubling
// up to RECONNECT between attempts, until the link is ready, the server
// refuses the request or the operator stops the run. `pause_seconds` is
// the next pause, kept across losses until data flows again.
LinkResult Reconnect(AcquisitionConfig& config, ServerLink& link, platform::Clock& clock, int* pause_seconds) {
  for (;;) {
    std::printf("Opening the link to %s again in %d s\n", link.endpoint().c_str(), *pause_seconds);
    std::fflush(stdout);
    platform::NotifyStatus("Link to " + link.endpoint() + " lost: opening it again in " +
                           std::to_string(*pause_seconds) + " s");
    if (!Pause(clock, *pause_seconds)) return LinkResult::Ended(LinkReason::kStopped);
    *pause_seconds = std::min(*pause_seconds * 2, config.reconnect_seconds);
    ResumeFromReceived(config, link);
    LinkResult opened = link.Open();
    if (opened.ok()) {
      PrintConnectedToServer(link);
      platform::NotifyStatus("Receiving from " + link.endpoint());
      return opened;
    }
    if (opened.reason == LinkReason::kStopped || opened.refused()) return opened;
    std::fputs(LinkResultText(opened).c_str(), stdout);
  }
}

// Moves records from the link into the stream buffers until the link ends
// (a live run opens a lost link again); everything still held is then
// written and registered. After an operator's stop the link hands out the
// units it has already received and then reports its end, so that none of
// them is dropped. The flushes' rows are committed in groups
// (archive/group_commit.h): before the link waits (its clock sees to
// that), a second after a group's first registration, and at the end.
// Returns the exit status.
int Acquire(AcquisitionConfig& config, ServerLink& link, CatalogueDb& catalogue, RunClock& run_clock,
            platform::Clock& clock) {
  // Large: the decoded block is refilled for every record, never copied.
  auto block = std::make_unique<DataBlock>();
  std::unique_ptr<StatusLine> status;
  if (config.status_seconds > 0) status = std::make_unique<StatusLine>(clock, config.status_seconds);
  // A live run's status line shows a silent station too.
  if (config.live) run_clock.ReportSilence(status.get(), &config);
  run_clock.KeepWatchdog(platform::WatchdogPeriodSeconds());
  config.flush_state.group_commit = true;
  int64_t received = 0;
  int pause_seconds = kFirstReconnectSeconds;
  LinkResult result;
  for (;;) {
    int64_t received_on_link = 0;
    while ((result = link.ReceiveNext()).ok()) {
      ++received;
      ++received_on_link;
      if (status != nullptr) status->UnitReceived(config);
      run_clock.Tick();
      if (config.DecodeRecord(link, *block)) {
        config.BufferBlock(*block, catalogue);
#if SELVADUR_LATENCY_PROBE
        platform::MarkUnitBuffered(reinterpret_cast<const char*>(link.record_buffer.data()),
                                   static_cast<size_t>(link.record_size));
#endif
      }
      if (CommitDue(config, clock.Now())) CommitRegistrations(catalogue, config);
    }
    if (!config.live || result.reason == LinkReason::kStopped || result.refused()) break;
    // Data flowed since the last loss: the link was sound, the next pause
    // starts short again.
    if (received_on_link > 0) pause_seconds = kFirstReconnectSeconds;
    std::fputs(LinkResultText(result).c_str(), stdout);
    result = Reconnect(config, link, run_clock, &pause_seconds);
    if (!result.ok()) break;
  }
  run_clock.ReportSilence(nullptr, nullptr);
  FlushAllSegments(catalogue, config);
  // A run that ends with nothing archived and no word would look like a
  // quiet station.
  if (received == 0) std::fputs(kNothingReceivedNotice, stdout);
  // A refusal is a configuration problem whenever it comes in a live run.
  if (config.live && result.refused()) {
    std::fputs(LinkResultText(result).c_str(), stdout);
    return kExitFailedStart;
  }
  const int exit_status = config.live ? kExitNormal : WindowEndStatus(config, result);
  if (exit_status != kExitNormal) std::fputs(LinkResultText(result).c_str(), stdout);
  return exit_status;
}

}  // namespace

int RunLogger(int argc, char** argv) {
  // A password on the command line is readable by every user of the
  // machine in the process list for as long as it stays in argv: the run
  // works from a copy and the original is overwritten at once.
  const ArgumentsWithPasswordHidden arguments(argc, argv);
  return RunLogger(arguments.argc(), arguments.argv(), platform::SystemClock());
}

int RunLogger(int argc, const char* const* argv, platform::Clock& clock) {
  // Messages must reach an operator's console or log at once.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (WantsHelp(argc, argv)) {
    PrintHelp();
    return kExitNormal;
  }

  // The link holds the xfer station table, several hundred kilobytes: none
  // of these objects lives on the stack.
  auto config = std::make_unique<AcquisitionConfig>();
  auto catalogue = std::make_unique<CatalogueDb>(clock);
  // The link waits on a clock that commits the waiting registrations first.
  CommitBeforeWaitClock commit_clock(clock, *catalogue, *config);
  RunClock link_clock(commit_clock);
  auto link = std::make_unique<ServerLink>(link_clock);

  if (!config->Load(argc, argv, clock)) return kExitFailedStart;
  CopyCatalogueSettings(*config, *catalogue);

  if (!catalogue->Connect()) {
    std::printf("Cannot connect to database: %s (%s): %s\n", catalogue->data_source.c_str(),
                catalogue->user.c_str(), catalogue->connect_failure().c_str());
    return kExitFailedStart;
  }
  std::printf("Connected to database: %s (%s)\n", catalogue->data_source.c_str(), catalogue->user.c_str());
  if (config->resume_from_catalogue && !ResumeFromCatalogue(*config, *catalogue)) return kExitFailedStart;
  CopyLinkSettings(*config, *link);
  // Nothing is taken from the server that could not be written.
  std::string unwritable;
  if (!ProveStationDirectoryWritable(config->data_dir, config->station, &unwritable)) {
    std::printf("Cannot write in the data directory: %s\n", unwritable.c_str());
    return kExitFailedStart;
  }

  platform::InstallStopHandlers();
  const LinkResult opened = link->Open();
  int exit_status = kExitNormal;
  if (opened.ok()) {
    PrintConnectedToServer(*link);
    platform::NotifyReady("Receiving from " + link->endpoint());
    exit_status = Acquire(*config, *link, *catalogue, link_clock, clock);
  } else if (opened.reason != LinkReason::kStopped) {
    // A start that fails ends here; only an operator's stop during the
    // opening finishes as a run does.
    std::fputs(LinkResultText(opened).c_str(), stdout);
    return kExitFailedStart;
  }
  catalogue->Disconnect();
  link->Close();
  std::printf("finished...\n");
  std::fflush(stdout);
  platform::WaitForKey();
  return exit_status;
}
