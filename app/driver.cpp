#include "app/driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/archive_settings.h"
#include "app/config_keys.h"
#include "app/help.h"
#include "app/resume.h"
#include "app/run_clock.h"
#include "app/settings.h"
#include "app/status_line.h"
#include "app/unit_decoder.h"
#include "archive/file_name.h"
#include "archive/group_commit.h"
#include "archive/segment_writer.h"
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

void PrintConnectedToServer(const ServerSettings& server) {
  std::printf("Connected to server: %s (%s)\n", server.host.c_str(), server.type.c_str());
}

// Whether the data received reach the end of the requested window: a
// server that then closes the connection has served it.
bool WindowServed(const Settings& settings, const StreamTable& table) {
  const double end = ParseTimeString(settings.server.window_end);
  for (const ChannelStreams& channel : table.channels) {
    for (const StreamBuffer& stream : channel.streams) {
      if (stream.received_end > 0.0 && stream.received_end >= end) return true;
    }
  }
  return false;
}

// The exit status of a window run whose link ended with `result`.
int WindowEndStatus(const Settings& settings, const StreamTable& table, const LinkResult& result) {
  switch (result.reason) {
    case LinkReason::kStopped:
    case LinkReason::kEndOfData:
      return kExitNormal;
    case LinkReason::kServerClosed:
      return WindowServed(settings, table) ? kExitNormal : kExitLinkLost;
    default:
      return kExitLinkLost;
  }
}

// Before the link is opened again, each stream keeps what it has: a block
// before the end of its last received sample is skipped, one that
// straddles it is cut (the same cut as a resume from the catalogue), and
// the request begins at the earliest of these ends, so the server sends
// what the outage held back. A stream that has received nothing yet asks
// from `first_begin`, the begin of the run's first request: records that
// reached the server during the pause are asked for too, never "from now"
// again. Answers the begin asked from.
double ResumeFromReceived(StreamTable& table, ServerLink& link, double first_begin) {
  double earliest = 0.0;
  for (ChannelStreams& channel : table.channels) {
    for (StreamBuffer& stream : channel.streams) {
      const double end = stream.received_end > 0.0 ? stream.received_end : first_begin;
      if (stream.received_end > 0.0) stream.registered_end = std::max(stream.registered_end, stream.received_end);
      if (earliest == 0.0 || end < earliest) earliest = end;
    }
  }
  // The request's text holds whole seconds: its begin lies at or before the
  // earliest end.
  if (earliest <= 0.0) return 0.0;
  const std::string begin = FormatTimeString(earliest);
  link.RequestFrom(begin);
  return ParseTimeString(begin);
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
LinkResult Reconnect(const Settings& settings, StreamTable& table, ServerLink& link, platform::Clock& clock,
                     double first_begin, int* pause_seconds) {
  for (;;) {
    std::printf("Opening the link to %s again in %d s\n", link.endpoint().c_str(), *pause_seconds);
    std::fflush(stdout);
    platform::NotifyStatus("Link to " + link.endpoint() + " lost: opening it again in " +
                           std::to_string(*pause_seconds) + " s");
    if (!Pause(clock, *pause_seconds)) return LinkResult::Ended(LinkReason::kStopped);
    *pause_seconds = std::min(*pause_seconds * 2, settings.reconnect_seconds);
    const double begin = ResumeFromReceived(table, link, first_begin);
    // LISS asks for nothing: its server sends what comes.
    if (settings.server.kind != ServerKind::kLiss && begin > 0.0)
      std::printf("The link to %s is opened again from %s\n", link.endpoint().c_str(), FormatIsoTime(begin).c_str());
    LinkResult opened = link.Open();
    if (opened.ok()) {
      PrintConnectedToServer(settings.server);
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
// them is dropped. Finished segments go to the writer beside this loop
// (archive/segment_writer.h), which owns the catalogue meanwhile; their
// rows are committed in groups (archive/group_commit.h): before the link
// waits (its clock sees to that), a second after a group's first
// registration, and at the end. Returns the exit status.
int Acquire(const Settings& settings, StreamTable& table, ServerLink& link, CatalogueDb& catalogue,
            SegmentWriter& writer, RunClock& run_clock, platform::Clock& clock, double first_begin) {
  // Large: the decoded block is refilled for every record, never copied.
  auto block = std::make_unique<DataBlock>();
  UnitDecoder decoder(settings.server.kind, table);
  std::unique_ptr<StatusLine> status;
  if (settings.status_seconds > 0) status = std::make_unique<StatusLine>(clock, settings.status_seconds);
  // A live run's status line shows a silent station too.
  if (settings.live) run_clock.ReportSilence(status.get(), &table);
  run_clock.KeepWatchdog(platform::WatchdogPeriodSeconds());
  run_clock.FlushHeldAfter(settings.flush_seconds, &table, &writer);
  int64_t received = 0;
  int pause_seconds = kFirstReconnectSeconds;
  LinkResult result;
  for (;;) {
    int64_t received_on_link = 0;
    while ((result = link.ReceiveNext()).ok()) {
      ++received;
      ++received_on_link;
      if (status != nullptr) status->UnitReceived(table);
      if (decoder.DecodeRecord(link, *block)) {
        // The table hands its segments to the writer, which alone uses the
        // catalogue meanwhile.
        table.BufferBlock(*block, catalogue);
#if SELVADUR_LATENCY_PROBE
        platform::MarkUnitBuffered(reinterpret_cast<const char*>(link.record_buffer.data()),
                                   static_cast<size_t>(link.record_size));
#endif
      }
      // After the buffering: a sample's wait in memory counts from here.
      run_clock.Tick();
      if (writer.CommitDue(clock.Now())) writer.Commit();
    }
    if (!settings.live || result.reason == LinkReason::kStopped || result.refused()) break;
    // Data flowed since the last loss: the link was sound, the next pause
    // starts short again.
    if (received_on_link > 0) pause_seconds = kFirstReconnectSeconds;
    std::fputs(LinkResultText(result).c_str(), stdout);
    result = Reconnect(settings, table, link, run_clock, first_begin, &pause_seconds);
    if (!result.ok()) break;
  }
  run_clock.ReportSilence(nullptr, nullptr);
  run_clock.FlushHeldAfter(0.0, nullptr, nullptr);
  writer.Finish(table);
  // A run that ends with nothing archived and no word would look like a
  // quiet station.
  if (received == 0) std::fputs(kNothingReceivedNotice, stdout);
  // A refusal is a configuration problem whenever it comes in a live run.
  if (settings.live && result.refused()) {
    std::fputs(LinkResultText(result).c_str(), stdout);
    return kExitFailedStart;
  }
  const int exit_status = settings.live ? kExitNormal : WindowEndStatus(settings, table, result);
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

  // The link holds the xfer station table and the stream table the stream
  // buffers, several hundred kilobytes each: none of these objects lives on
  // the stack.
  auto loaded = std::make_unique<Settings>();
  if (!LoadSettings(argc, argv, clock, *loaded)) return kExitFailedStart;
  const Settings& settings = *loaded;
  const std::unique_ptr<StreamTable> table = MakeStreamTable(settings);
  auto catalogue = std::make_unique<CatalogueDb>(settings.catalogue, clock);

  if (!catalogue->Connect()) {
    std::printf("Cannot connect to database: %s (%s): %s\n", settings.catalogue.data_source.c_str(),
                settings.catalogue.user.c_str(), catalogue->connect_failure().c_str());
    return kExitFailedStart;
  }
  std::printf("Connected to database: %s (%s)\n", settings.catalogue.data_source.c_str(),
              settings.catalogue.user.c_str());
  // The one change to the settings after loading, before the link that
  // asks for the window is made.
  if (settings.resume_from_catalogue && !ResumeFromCatalogue(*table, loaded->server, *catalogue))
    return kExitFailedStart;
  // Nothing is taken from the server that could not be written.
  std::string unwritable;
  if (!ProveStationDirectoryWritable(settings.streams.data_dir, settings.streams.station, &unwritable)) {
    std::printf("Cannot write in the data directory: %s\n", unwritable.c_str());
    return kExitFailedStart;
  }

  // From here to its Finish the catalogue is the writer's.
  SegmentWriter writer(*table, *catalogue);
  table->segment_writer = &writer;
  // The link waits on a clock that has the waiting registrations committed
  // first.
  CommitBeforeWaitClock commit_clock(clock, writer);
  RunClock link_clock(commit_clock);
  auto link = std::make_unique<ServerLink>(settings.server, settings.streams, link_clock);

  platform::InstallStopHandlers();
  // What the first request asks from, "from now" as the moment it is made.
  const double first_begin =
      settings.server.window_begin.empty() ? clock.Now() : ParseTimeString(settings.server.window_begin);
  const LinkResult opened = link->Open();
  int exit_status = kExitNormal;
  if (opened.ok()) {
    PrintConnectedToServer(settings.server);
    platform::NotifyReady("Receiving from " + link->endpoint());
    exit_status = Acquire(settings, *table, *link, *catalogue, writer, link_clock, clock, first_begin);
  } else if (opened.reason != LinkReason::kStopped) {
    // A start that fails ends here; only an operator's stop during the
    // opening finishes as a run does.
    std::fputs(LinkResultText(opened).c_str(), stdout);
    return kExitFailedStart;
  }
  writer.Finish(*table);
  table->segment_writer = nullptr;
  catalogue->Disconnect();
  link->Close();
  table->ReportStreamEnds();
  std::printf("finished...\n");
  std::fflush(stdout);
  platform::WaitForKey();
  return exit_status;
}
