// The LISS opening and the reception of fixed-size units shared by LISS and
// SeedLink.
#include <cstring>

#include "link/server_kind.h"
#include "link/server_link.h"

// A LISS server starts sending records as soon as the connection is made,
// so nothing is sent.
bool ServerLink::OpenLiss() { return ConnectToServer(); }

int ServerLink::ReceiveRecord() {
  const bool seedlink = server_.kind == ServerKind::kSeedLink;
  const double deadline = clock_.Now() + kRecordWaitLimitSeconds;
  for (;;) {
    if (seedlink && AlignSeedLinkStream() == Alignment::kRefused) {
      // As a refusal during the opening: the run must not go on with a
      // selection the server refused.
      platform::ClearSocketError();
      return ReportSocketError();
    }
    // The end marker first: what follows it is no unit, and a unit's worth
    // of bytes after it must not be taken for one.
    if (seedlink && AtSeedLinkStreamEnd()) return EndLink();
    const size_t unit = seedlink ? UnitLength() : static_cast<size_t>(kLissRecordSize);
    if (unit != 0 && inbox_bytes_ >= unit) {
      std::memcpy(record_buffer.data(), inbox_.data(), unit);
      record_size = static_cast<int>(unit);
      DropFromInbox(unit);
      return 0;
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
