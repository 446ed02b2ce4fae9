// The settings of one run and the tree of channels and stream buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/config_keys.h"
#include "archive/flush_state.h"
#include "archive/stream_buffer.h"
#include "link/seedlink_dialogue.h"
#include "decode/data_block.h"
#include "link/server_kind.h"
#include "link/server_link.h"

namespace platform {
class Clock;
}
class CatalogueDb;
class ServerLink;

class ChannelConfig {
 public:
  virtual ~ChannelConfig() = default;
  std::string code;
  std::vector<StreamBuffer> streams;
};

class AcquisitionConfig {
 public:
  AcquisitionConfig();
  virtual ~AcquisitionConfig() = default;

  // Fills the configuration from the command line (argv[0] included, it
  // matches nothing), the program INI file and the system INI file. False
  // only when no gr= argument was given. `clock` supplies "now" for the
  // default window.
  bool Load(int argc, const char* const* argv, platform::Clock& clock);
  // The two steps by which Load builds the tree of channels and stream
  // buffers. AddChannel appends channel `code` with one stream buffer per
  // code of `locations`, in their order ("??" stands for the blank code);
  // BeginStreamsAt starts every stream buffer's window at `begin` (epoch
  // seconds).
  void AddChannel(const std::string& code, const std::vector<std::string>& locations);
  void BeginStreamsAt(double begin);

  // Turns a received miniSEED record (a SeedLink packet for "seed", a bare
  // record otherwise) of `length` bytes into `block`; false, without
  // touching the block, when the unit is too short for a fixed header after
  // its SeedLink header, when the record is of another station, of another
  // network than a configured one, or of a channel and location code that
  // no stream buffer takes, or when ReadMiniSeedHeader or
  // DecodeMiniSeedRecord (decode/miniseed.h) refuses it. A record of a
  // configured stream that cannot be read, or whose frames hold fewer
  // samples than it claims, is told of once per stream, problem and run; a
  // miniSEED 3 record of the station whose source identifier has no SEED
  // form, once per identifier.
  bool ParseMiniSeedRecord(const uint8_t* record, size_t length, DataBlock& block) const;

  // Whether some stream buffer takes blocks of `channel` and `location`.
  bool TakesStream(std::string_view channel, std::string_view location) const;
  // Calls visit(channel_config, stream) for every stream buffer that takes
  // blocks of `channel` and `location`, in configuration order.
  template <typename Visit>
  void ForEachStream(std::string_view channel, std::string_view location, Visit visit) {
    VisitStreams(channels, channel, location, visit);
  }

  // Converts the link's received unit into `block` by server kind and names
  // the files of streams that have none yet. True when the block is to be
  // stored.
  bool DecodeRecord(ServerLink& link, DataBlock& block);
  void NameStreamFiles(const DataBlock& block);
  // Appends the block to every matching stream buffer, flushing segments
  // that end.
  void BufferBlock(const DataBlock& block, CatalogueDb& catalogue);

  std::string station;
  // Network code of the station; empty: any network.
  std::string network;
  SeedLinkDialogue seedlink_dialogue = SeedLinkDialogue::kClassic;
  std::string server_host;
  std::string server_type;
  int32_t port = 0;
  std::string window_begin;
  std::string window_end;
  std::string ini_path;
  std::string data_source;
  std::string user;
  std::string password;
  std::string data_dir;
  std::vector<ChannelConfig> channels;
  // RESUME=catalogue (resume=catalogue) and no tw= given: the window
  // begins where the catalogue's rows of the configured streams end.
  bool resume_from_catalogue = false;
  // STATUS: seconds between status lines; 0 for none.
  int status_seconds = 0;
  // LIVE=yes (live=yes): the request has no end, a lost link is opened
  // again, and each stream's file ends at UTC midnight.
  bool live = false;
  // RECONNECT: the longest pause, in seconds, before a lost live link is
  // opened again.
  int reconnect_seconds = kDefaultReconnectSeconds;
  // NETTIMEOUT: seconds without a whole unit after which the link counts
  // as lost.
  int net_timeout_seconds = kRecordWaitLimitSeconds;
  // KEEPALIVE: seconds of silence after which a SeedLink server is asked
  // "INFO ID"; 0: never.
  int keepalive_seconds = 0;
  // Each stream's file ends at UTC midnight (live runs).
  bool day_files = false;

  FlushState flush_state;

 private:
  // Prints a notice about the records of one stream, once per run.
  void NoticeOnce(const std::string& stream, const std::string& text) const;
  // "STA CHAN_LOC" of a stream in the notices, "??" for the blank location.
  std::string StreamNotice(std::string_view channel, std::string_view location) const;
  // Streams ("station channel_location") and problems already told of.
  mutable std::set<std::string> notices_;
  // Prints, once per identifier, that records of the station whose miniSEED
  // 3 source identifier has no SEED form are not archived.
  void NoticeIdentifierOnce(std::string_view identifier) const;
  static constexpr size_t kMostIdentifierNotices = 64;
  mutable std::set<std::string, std::less<>> identifier_notices_;
  // Without `network`: the network of the first record of a configured
  // stream, which the run then archives alone.
  mutable std::optional<std::string> first_network_;

  // The one answer to "does this configuration take this channel and
  // location?": the channel code equal ignoring case, the location as
  // MatchesLocation says.
  template <typename Channels, typename Visit>
  static void VisitStreams(Channels& channels, std::string_view channel, std::string_view location,
                           Visit& visit) {
    for (auto& configured : channels) {
      if (!EqualCodes(configured.code, channel)) continue;
      for (auto& stream : configured.streams) {
        if (MatchesLocation(stream.location, location)) visit(configured, stream);
      }
    }
  }
};
