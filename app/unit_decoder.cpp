#include "app/unit_decoder.h"

#include <cstdio>

#include "decode/data_block.h"
#include "decode/miniseed.h"
#include "link/server_link.h"
#include "xfer/xfer_samples.h"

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
  table_.NameStreamFiles(block);
  return true;
}

namespace {

// Why a record of a configured stream is not archived; none: not worth a
// word (a record without samples carries nothing).
const char* ProblemText(RecordProblem problem) {
  switch (problem) {
    case RecordProblem::kNoRate: return "their sample rate factor or multiplier is 0";
    case RecordProblem::kTooManySamples: return "they claim more samples than a record can hold";
    case RecordProblem::kCut: return "they arrive cut short";
    case RecordProblem::kDataOutside: return "their data would lie outside the record";
    case RecordProblem::kNotSteim2: return "their data are not Steim-2";
    case RecordProblem::kNone:
    case RecordProblem::kTooShort:
    case RecordProblem::kNoSamples: break;
  }
  return nullptr;
}

}  // namespace

void UnitDecoder::NoticeOnce(const std::string& stream, const std::string& text) const {
  if (!notices_.insert(stream + " " + text).second) return;
  std::printf("Records of %s %s\n", stream.c_str(), text.c_str());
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
  if (!table_.TakesStream(header.channel, header.location)) return false;
  // Named as the configuration names it: "??" for the blank location.
  const std::string stream = station + " " + std::string(header.channel) + "_" +
                             (header.location.empty() ? std::string("??") : std::string(header.location));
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
    case DecodeResult::kRefused:
      NoticeOnce(stream, "are not archived: their frames hold fewer samples than they claim");
      return false;
  }
  return false;
}
