#include "app/driver.h"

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
#include "app/status_line.h"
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
}

// Copies the settings the catalogue keeps for itself.
void CopyCatalogueSettings(const AcquisitionConfig& config, CatalogueDb& catalogue) {
  catalogue.data_source = config.data_source;
  catalogue.user = config.user;
  catalogue.password = config.password;
}

// Moves records from the link into the stream buffers until the link ends;
// everything still held is then written and registered. After an
// operator's stop the link hands out the units it has already received and
// then reports its end, so that none of them is dropped. The flushes' rows
// are committed in groups (archive/group_commit.h): before the link waits
// (its clock sees to that), a second after a group's first registration,
// and at the end.
void Acquire(AcquisitionConfig& config, ServerLink& link, CatalogueDb& catalogue, platform::Clock& clock) {
  // Large: the decoded block is refilled for every record, never copied.
  auto block = std::make_unique<DataBlock>();
  std::unique_ptr<StatusLine> status;
  if (config.status_seconds > 0) status = std::make_unique<StatusLine>(clock, config.status_seconds);
  platform::InstallStopHandlers();
  config.flush_state.group_commit = true;
  int64_t received = 0;
  while (link.ReceiveNext() == 0) {
    ++received;
    if (status != nullptr) status->UnitReceived(config);
    if (config.DecodeRecord(link, *block)) {
      config.BufferBlock(*block, catalogue);
#if SELVADUR_LATENCY_PROBE
      platform::MarkUnitBuffered(reinterpret_cast<const char*>(link.record_buffer.data()),
                                 static_cast<size_t>(link.record_size));
#endif
    }
    if (CommitDue(config, clock.Now())) CommitRegistrations(catalogue, config);
  }
  FlushAllSegments(catalogue, config);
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

  // The link holds the xfer station table, several hundred kilobytes: none
  // of these objects lives on the stack.
  auto config = std::make_unique<AcquisitionConfig>();
  auto catalogue = std::make_unique<CatalogueDb>(clock);
  // The link waits on a clock that commits the waiting registrations first.
  CommitBeforeWaitClock link_clock(clock, *catalogue, *config);
  auto link = std::make_unique<ServerLink>(link_clock);

  if (!config->Load(argc, argv, clock)) return kExitFailedStart;
  CopyCatalogueSettings(*config, *catalogue);

  if (!catalogue->Connect()) return kExitFailedStart;
  std::printf("Connected to database: %s (%s)\n", catalogue->data_source.c_str(), catalogue->user.c_str());
  if (config->resume_from_catalogue && !ResumeFromCatalogue(*config, *catalogue)) return kExitFailedStart;
  CopyLinkSettings(*config, *link);

  if (!link->Open()) return kExitFailedStart;
  std::printf("Connected to server: %s (%s)\n", link->server_host.c_str(), link->server_type.c_str());

  Acquire(*config, *link, *catalogue, clock);
  catalogue->Disconnect();
  link->Close();
  std::printf("finished...\n");
  std::fflush(stdout);
  platform::WaitForKey();
  return kExitNormal;
}
