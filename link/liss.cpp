// The LISS opening and the reception of fixed-size units shared by LISS and
// SeedLink.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "link/server_kind.h"
#include "link/server_link.h"
#include "platform/report.h"

// A LISS server starts sending records as soon as the connection is made,
// so nothing is sent.
LinkResult ServerLink::OpenLiss() { return ConnectToServer(); }

size_t ServerLink::LissUnitLength() const {
  // A miniSEED 3 record is as long as its fixed header says; a miniSEED 2
  // record is 512 bytes.
  if (inbox_bytes_ < kMiniSeedVersionPrefixSize) return 0;
  if (!IsMiniSeed3(inbox_.data(), inbox_bytes_)) return kLissRecordSize;
  return inbox_bytes_ < kMiniSeed3FixedHeaderSize ? 0 : DeclaredRecordLength(inbox_.data(), inbox_bytes_);
}

LinkResult ServerLink::FramingLoss(LinkResult::Declared what, uint64_t declared, uint64_t most) {
  LinkResult loss = EndLink(LinkReason::kFramingLost);
  loss.status = LinkStatus::kFailed;
  loss.declared = what;
  loss.declared_bytes = declared;
  loss.most_bytes = most;
  return loss;
}

namespace {

constexpr char kKeepAliveCommand[] = "INFO ID\r\n";

}  // namespace

LinkResult ServerLink::ReceiveRecord() {
  const bool seedlink = server_.kind == ServerKind::kSeedLink;
  const double deadline = clock_.Now() + server_.receive_limit_seconds;
  const bool keepalive = seedlink && server_.keepalive_seconds > 0;
  if (keepalive && last_heard_ == 0.0) last_heard_ = clock_.Now();
  for (;;) {
    if (seedlink4_) {
      switch (TakeSeedLink4Record()) {
        case SeedLink4Front::kRecord:
          return LinkResult::Ok();
        case SeedLink4Front::kEnd:
          return EndLink(LinkReason::kEndOfData);
        case SeedLink4Front::kRefused: {
          platform::ClearSocketError();
          LinkResult refusal = SocketFailure(LinkReason::kLateRefusal);
          refusal.reply = last_reply_;
          return refusal;
        }
        case SeedLink4Front::kFramingLost:
          return FramingLoss(framing_declared_, framing_declared_bytes_, framing_most_bytes_);
        case SeedLink4Front::kNeedMore:
          break;
      }
    } else {
      if (seedlink && AlignSeedLinkStream() == Alignment::kRefused) {
        // As a refusal during the opening: the run must not go on with a
        // selection the server refused.
        platform::ClearSocketError();
        LinkResult refusal = SocketFailure(LinkReason::kLateRefusal);
        refusal.reply = last_reply_;
        return refusal;
      }
      // The end marker first: what follows it is no unit, and a unit's
      // worth of bytes after it must not be taken for one.
      if (seedlink && AtSeedLinkStreamEnd()) return EndLink(LinkReason::kEndOfData);
      const size_t unit = seedlink ? UnitLength() : LissUnitLength();
      // A record longer than any a server sends: the length is garbage, and
      // so is the place where the next unit would begin. Skipping that many
      // bytes could swallow every later record; a new connection starts
      // clean.
      const size_t header = seedlink ? kSeedLinkHeaderSize : 0;
      if (unit > header + kLongestRecordLength)
        return FramingLoss(LinkResult::Declared::kRecordLength, unit - header, kLongestRecordLength);
      // INFO packets (the answers to keepalives, or a server's own) say
      // nothing about the station's data.
      if (seedlink && unit != 0 && inbox_bytes_ >= unit && AtSeedLinkInfoPacket()) {
        DropFromInbox(unit);
        continue;
      }
      if (unit != 0 && inbox_bytes_ >= unit) {
        std::memcpy(record_buffer.data(), inbox_.data(), unit);
        record_size = static_cast<int>(unit);
        DropFromInbox(unit);
        return LinkResult::Ok();
      }
    }
    // Less than a unit left and nothing more can come.
    if (peer_closed_) return EndLink(LinkReason::kServerClosed);
    if (!socket.valid() && !reading_bytes_) return SocketFailure(LinkReason::kSocketError);
    const double keepalive_due = last_heard_ + server_.keepalive_seconds;
    const bool keepalive_first = keepalive && keepalive_due < deadline;
    switch (FillInbox(keepalive_first ? keepalive_due : deadline)) {
      case Fill::kData:
        last_heard_ = clock_.Now();
        break;
      case Fill::kClosed:
        break;
      case Fill::kTimeout: {
        if (keepalive_first) {
          // A send that fails shows as the receive's failure next.
          SendCommand(kKeepAliveCommand);
          last_heard_ = clock_.Now();
          break;
        }
        LinkResult silence = EndLink(LinkReason::kTimedOut);
        silence.status = LinkStatus::kFailed;
        silence.seconds = server_.receive_limit_seconds;
        return silence;
      }
      case Fill::kStopped:
        return EndLink(LinkReason::kStopped);
      case Fill::kFailed:
        return SocketFailure(LinkReason::kSocketError);
    }
  }
}
