#include "app/driver.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/archive_settings.h"
#include "app/config_keys.h"
#include "app/help.h"
#include "app/resume.h"
#include "app/settings.h"
#include "app/status_line.h"
#include "app/unit_decoder.h"
#include "archive/flush.h"
#include "archive/group_commit.h"
#include "archive/registration_queue.h"
#include "catalogue/catalogue_db.h"
#include "decode/data_block.h"
#include "link/server_link.h"
#include "platform/clock.h"
#include "platform/console.h"
#if SELVADUR_LATENCY_PROBE
#include "platform/latency_probe.h"
#endif

namespace {

constexpr char kNothingReceivedNotice[] = "No record was received from the server.\n";

// Moves records from the link into the stream buffers until the link ends;
// everything still held is then written and registered. After an
// operator's stop the link hands out the units it has already received and
// then reports its end, so that none of them is dropped. The flushes' rows
// are committed in groups (archive/group_commit.h): before the link waits
// (its clock sees to that), a second after a group's first registration,
// and at the end.
void Acquire(const Settings& settings, StreamTable& table, ServerLink& link, CatalogueDb& catalogue,
             platform::Clock& clock) {
  // Large: the decoded block is refilled for every record, never copied.
  auto block = std::make_unique<DataBlock>();
  UnitDecoder decoder(settings.server.kind, table);
  std::unique_ptr<StatusLine> status;
  if (settings.status_seconds > 0) status = std::make_unique<StatusLine>(clock, settings.status_seconds);
  platform::InstallStopHandlers();
  table.flush_state.group_commit = true;
  int64_t received = 0;
  while (link.ReceiveNext() == 0) {
    ++received;
    if (status != nullptr) status->UnitReceived(table);
    if (decoder.DecodeRecord(link, *block)) {
      table.BufferBlock(*block, catalogue);
#if SELVADUR_LATENCY_PROBE
      platform::MarkUnitBuffered(reinterpret_cast<const char*>(link.record_buffer.data()),
                                 static_cast<size_t>(link.record_size));
#endif
    }
    if (CommitDue(table, clock.Now())) CommitRegistrations(catalogue, table);
  }
  FlushAllSegments(catalogue, table);
  // A run that ends with nothing archived and no word would look like a
  // quiet station.
  if (received == 0) std::fputs(kNothingReceivedNotice, stdout);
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

  if (!catalogue->Connect()) return kExitFailedStart;
  std::printf("Connected to database: %s (%s)\n", settings.catalogue.data_source.c_str(),
              settings.catalogue.user.c_str());
  // The one change to the settings after loading, before the link that
  // asks for the window is made.
  if (settings.resume_from_catalogue && !ResumeFromCatalogue(*table, loaded->server, *catalogue))
    return kExitFailedStart;

  // The link waits on a clock that commits the waiting registrations first.
  CommitBeforeWaitClock link_clock(clock, *catalogue, *table);
  auto link = std::make_unique<ServerLink>(settings.server, settings.streams, link_clock);
  if (!link->Open()) return kExitFailedStart;
  std::printf("Connected to server: %s (%s)\n", settings.server.host.c_str(), settings.server.type.c_str());

  Acquire(settings, *table, *link, *catalogue, clock);
  catalogue->Disconnect();
  link->Close();
  std::printf("finished...\n");
  std::fflush(stdout);
  platform::WaitForKey();
  return kExitNormal;
}
