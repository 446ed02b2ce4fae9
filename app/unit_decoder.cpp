#include "app/unit_decoder.h"

#include <cstdio>

#include "decode/data_block.h"
#include "decode/miniseed.h"
#include "decode/record_limits.h"
#include "link/server_link.h"
#include "xfer/xfer_samples.h"

namespace {
const char* TimingText(BlockTiming timing);
}  // namespace

bool UnitDecoder::DecodeRecord(ServerLink& link, DataBlock& block) {
  switch (kind_) {
    case ServerKind::kXfer:
      if (!ConvertXferPacket(link.xfer_stations(), link.xfer_packet(), block)) return false;
      break;
    case ServerKind::kSeedLink:
    case ServerKind::kLiss:
      if (!ParseMiniSeedRecord(link.record_buffer.data(), static_cast<size_t>(link.record_size), block)) return false;
      break;
    case ServerKind::kUnknown:
      return false;
  }
  // Nothing a server says about time or rate is archived unchecked: a row
  // dated in the year 9999 or at a billion samples a second would mislead
  // every reader of the archive.
  if (const char* problem = TimingText(CheckBlockTiming(block.start_time, block.sample_interval, link.clock().Now()))) {
    if (EqualCodes(block.station, table_.settings().station) && table_.TakesStream(block.channel, block.location)) {
      NoticeOnce(StreamNotice(block.channel, block.location), std::string("are not archived: ") + problem);
    }
    return false;
  }
  table_.NameStreamFiles(block);
  return true;
}

namespace {

// Why a record of a configured stream is not archived; none: not worth a
// word (a record without samples carries nothing).
const char* ProblemText(RecordProblem problem) {
  switch (problem) {
    case RecordProblem::kNoRate: return "their sample rate factor or multiplier is 0";
    case RecordProblem::kTimeOutOfRange:
      return "a field of their start time is outside its range (year 1900-2500, day 1-366, hour 0-23, minute "
             "0-59, second 0-60, its fraction under 1 s)";
    case RecordProblem::kRateOutOfRange: return "their sample rate is outside 0.00001 to 100000 samples per second";
    case RecordProblem::kTooManySamples: return "they claim more samples than a record can hold";
    case RecordProblem::kCut: return "they arrive cut short";
    case RecordProblem::kDataOutside: return "their data would lie outside the record";
    case RecordProblem::kNoSampleRate: return "their sample rate is 0 or not a number";
    case RecordProblem::kTooLong: return "they are longer than 4096 bytes";
    case RecordProblem::kUnknownEncoding:
      return "their data encoding is none of Steim-1, Steim-2, int16, int32, float32 and float64";
    case RecordProblem::kBadCrc: return "their CRC does not match their bytes";
    case RecordProblem::kNone:
    case RecordProblem::kTooShort:
    case RecordProblem::kNoSamples:
    case RecordProblem::kNoSeedCodes: break;
  }
  return nullptr;
}

const char* TimingText(BlockTiming timing) {
  switch (timing) {
    case BlockTiming::kTimeOutOfRange: return "their start time lies outside the years 1900 to 2500";
    case BlockTiming::kAheadOfClock: return "their first sample lies more than 10 minutes after this computer's clock";
    case BlockTiming::kRateOutOfRange: return "their sample rate is outside 0.00001 to 100000 samples per second";
    case BlockTiming::kSound: break;
  }
  return nullptr;
}

}  // namespace

std::string UnitDecoder::StreamNotice(std::string_view channel, std::string_view location) const {
  // Named as the configuration names it: "??" for the blank location.
  return table_.settings().station + " " + std::string(channel) + "_" + (location.empty() ? std::string("??") : std::string(location));
}

void UnitDecoder::NoticeOnce(const std::string& stream, const std::string& text) const {
  if (!notices_.insert(stream + " " + text).second) return;
  std::printf("Records of %s %s\n", stream.c_str(), text.c_str());
}

void UnitDecoder::NoticeIdentifierOnce(std::string_view identifier) const {
  // The station is ours, but the rest of the identifier is the server's to
  // vary: the notices a run keeps are bounded.
  if (identifier_notices_.size() >= kMostIdentifierNotices) return;
  if (!identifier_notices_.emplace(identifier).second) return;
  std::printf("Records of %.*s are not archived: their source identifier has no SEED form\n",
              static_cast<int>(identifier.size()), identifier.data());
}

bool UnitDecoder::ParseMiniSeedRecord(const uint8_t* unit, size_t length, DataBlock& block) const {
  const size_t skip = kind_ == ServerKind::kSeedLink ? kSeedLinkHeaderSize : 0;
  const std::string& station = table_.settings().station;
  const std::string& network = table_.settings().network;
  if (unit == nullptr || length < skip) return false;
  const uint8_t* record = unit + skip;
  MiniSeedHeader header;
  const bool readable = ReadMiniSeedHeader(record, length - skip, header);
  if (header.problem == RecordProblem::kTooShort) return false;
  if (!EqualCodes(header.station, station)) return false;
  // A station code is unique only within its network.
  if (!network.empty() && !EqualCodes(header.network, network)) return false;
  if (header.problem == RecordProblem::kNoSeedCodes) {
    NoticeIdentifierOnce(header.source_identifier);
    return false;
  }
  if (!table_.TakesStream(header.channel, header.location)) return false;
  // Without NETWORK= the run archives the network it received the station
  // from first: the same station code in a second network would mix into
  // the same streams.
  if (network.empty()) {
    if (!first_network_) first_network_ = std::string(header.network);
    if (!EqualCodes(header.network, *first_network_)) {
      NoticeOnce(station, "of network " + std::string(header.network) + " are not archived: this run archives network " +
                              *first_network_ + ", the first it received the station from (NETWORK= names the network)");
      return false;
    }
  }
  const std::string stream = StreamNotice(header.channel, header.location);
  if (!readable) {
    if (const char* text = ProblemText(header.problem)) NoticeOnce(stream, std::string("are not archived: ") + text);
    return false;
  }
  switch (DecodeMiniSeedRecord(record, header, block)) {
    case DecodeResult::kDecoded:
      return true;
    case DecodeResult::kShortened:
      NoticeOnce(stream, "claim more samples than their frames hold: only those the frames hold are archived");
      return true;
    case DecodeResult::kOutOfRange:
      NoticeOnce(stream, "hold float64 values beyond the float range: they are archived as the largest float");
      return true;
    case DecodeResult::kRefused:
      NoticeOnce(stream, "are not archived: their frames hold fewer samples than they claim");
      return false;
    case DecodeResult::kContradictsXn:
      NoticeOnce(stream, "are not archived: their last sample is not the last value their frames record (Xn)");
      return false;
  }
  return false;
}
