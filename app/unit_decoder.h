// Turning what the link received into decoded blocks of the run's streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "archive/stream_table.h"
#include "decode/data_block.h"
#include "link/server_kind.h"

class ServerLink;

class UnitDecoder {
 public:
  // Decodes the units of a `kind` server for the streams of `table`, which
  // must outlive the decoder.
  UnitDecoder(ServerKind kind, StreamTable& table) : kind_(kind), table_(table) {}

  // Turns a received miniSEED record (a SeedLink packet for a SeedLink
  // server, a bare record otherwise) of `length` bytes into `block`; false,
  // without touching the block, when the unit is too short for a fixed
  // header after its SeedLink header, when the record is of another
  // station, of another network than a configured one, or of a channel and
  // location code that no stream buffer takes, or when ReadMiniSeedHeader
  // or DecodeMiniSeedRecord (decode/miniseed.h) refuses it. A record of a
  // configured stream that cannot be read, whose frames hold fewer samples
  // than it claims, or whose last sample is not the one its frames record,
  // is told of once per stream, problem and run.
  bool ParseMiniSeedRecord(const uint8_t* record, size_t length, DataBlock& block) const;

  // Converts the link's received unit into `block` by server kind and names
  // the files of streams that have none yet. True when the block is to be
  // stored.
  bool DecodeRecord(ServerLink& link, DataBlock& block);

 private:
  // Prints a notice about the records of one stream, once per run.
  void NoticeOnce(const std::string& stream, const std::string& text) const;
  // "STA CHAN_LOC" of a stream in the notices, "??" for the blank location.
  std::string StreamNotice(std::string_view channel, std::string_view location) const;

  const ServerKind kind_;
  StreamTable& table_;
  // Streams ("station channel_location") and problems already told of.
  mutable std::set<std::string> notices_;
  // Prints, once per identifier and for at most kMostIdentifierNotices of
  // them, that records of a source identifier without a SEED form are not
  // archived.
  void NoticeIdentifierOnce(std::string_view identifier) const;
  static constexpr size_t kMostIdentifierNotices = 64;
  mutable std::set<std::string, std::less<>> identifier_notices_;
  // Without a configured network: the network of the first record of a
  // configured stream, which the run then archives alone.
  mutable std::optional<std::string> first_network_;
};
