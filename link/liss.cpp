// The LISS opening and the reception of fixed-size units shared by LISS and
// SeedLink.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "link/server_kind.h"
#include "link/server_link.h"

// A LISS server starts sending records as soon as the connection is made,
// so nothing is sent.
bool ServerLink::OpenLiss() { return ConnectToServer(); }

size_t ServerLink::LissUnitLength() const {
  // A miniSEED 3 record is as long as its fixed header says; a miniSEED 2
  // record is 512 bytes.
  if (inbox_bytes_ < kMiniSeedVersionPrefixSize) return 0;
  if (!IsMiniSeed3(inbox_.data(), inbox_bytes_)) return kLissRecordSize;
  return inbox_bytes_ < kMiniSeed3FixedHeaderSize ? 0 : DeclaredRecordLength(inbox_.data(), inbox_bytes_);
}

void ServerLink::SkipLongUnit(size_t unit) {
  if (!long_unit_noticed_) {
    std::printf("Records longer than %lu bytes are skipped.\n", static_cast<unsigned long>(kLongestRecordLength));
    std::fflush(stdout);
    long_unit_noticed_ = true;
  }
  discard_bytes_ = unit;
}

bool ServerLink::DropDiscarded() {
  const size_t dropped = std::min(discard_bytes_, inbox_bytes_);
  DropFromInbox(dropped);
  discard_bytes_ -= dropped;
  return discard_bytes_ == 0;
}

int ServerLink::ReceiveRecord() {
  const bool seedlink = ServerKindOf(server_type) == ServerKind::kSeedLink;
  const double deadline = clock_.Now() + kRecordWaitLimitSeconds;
  for (;;) {
    // The rest of a unit that is dropped goes first.
    const bool dropping = !DropDiscarded();
    if (!dropping && seedlink4_) {
      switch (TakeSeedLink4Record()) {
        case SeedLink4Front::kRecord:
          return 0;
        case SeedLink4Front::kEnd:
          return EndLink();
        case SeedLink4Front::kRefused:
          platform::ClearSocketError();
          return ReportSocketError();
        case SeedLink4Front::kNeedMore:
          break;
      }
    } else if (!dropping) {
      if (seedlink && AlignSeedLinkStream() == Alignment::kRefused) {
        // As a refusal during the opening: the run must not go on with a
        // selection the server refused.
        platform::ClearSocketError();
        return ReportSocketError();
      }
      // The end marker first: what follows it is no unit, and a unit's
      // worth of bytes after it must not be taken for one.
      if (seedlink && AtSeedLinkStreamEnd()) return EndLink();
      const size_t unit = seedlink ? UnitLength() : LissUnitLength();
      if (unit > static_cast<size_t>(kRecordBufferSize)) {
        SkipLongUnit(unit);
        continue;
      }
      if (unit != 0 && inbox_bytes_ >= unit) {
        std::memcpy(record_buffer.data(), inbox_.data(), unit);
        record_size = static_cast<int>(unit);
        DropFromInbox(unit);
        return 0;
      }
    }
    // Less than a unit left and nothing more can come.
    if (peer_closed_) return EndLink();
    if (!socket.valid() && !reading_bytes_) return -1;
    switch (FillInbox(deadline)) {
      case Fill::kData:
      case Fill::kClosed:
        break;
      case Fill::kTimeout:
        socket.Close();
        return -1;
      case Fill::kStopped:
        return EndLink();
      case Fill::kFailed:
        return ReportSocketError();
    }
  }
}
