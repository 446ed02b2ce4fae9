/*
 * Opens and reads the client side of an xfer link. OpenXfer builds a request for the configured
 * station and channels with a closed time window. OpenXferConnection then connects, sends the
 * request and receives the station table, reconnecting while the server answers status 13.
 * ReceiveXferPacket reads messages from the kept socket until a data message decodes into
 * xfer_packet or a status ends the link. Failure codes stay in xfer_wire().code, and refused_
 * marks a failure that came as a status instead of a station table.
 */
#include "xfer/xfer_link.h"

#include <cstring>
#include <memory>

#include "decode/time_conv.h"
#include "link/tcp_socket.h"
#include "platform/console.h"

namespace {

constexpr std::string_view kConnectProtocol = "tcp";

// Copies a code into an 8-byte name, zero-padded. False when it does not fit
// with its terminating zero.
bool FillName(const std::string& code, char (&name)[kXferNameSize]) {
  // The name must also hold a terminating zero, so 7 characters is the longest code and "ABCDEFGH"
  // is refused.
  if (code.size() >= kXferNameSize) return false;
  std::memset(name, 0, kXferNameSize);
  std::memcpy(name, code.data(), code.size());
  return true;
}

}  // namespace

int BuildXferRequest(const std::string& station, const std::vector<std::string>& channel_codes,
                     const std::string& window_begin, const std::string& window_end,
                     uint32_t client_id, XferRequest& request, int32_t* code) {
  request.version = kXferVersion;
  request.request_type = kXferRequestWithSelection;
  request.timeout = kXferRequestTimeout;
  request.send_buffer_size = 0;
  request.receive_buffer_size = 0;
  request.client_id = client_id;
  request.client_option = kXferClientOption;
  request.selection_option_1 = kXferSelectionOption;
  request.selection_option_2 = kXferSelectionOption;
  request.selection_option_3 = kXferSelectionOption;
  request.station_count = 1;

  XferStationSelection& selection = request.stations[0];
  // Checked before any selection is written, so too many channels are refused rather than written
  // past the selection array.
  if (channel_codes.size() > static_cast<size_t>(kXferMaxChannels)) return XferFail(code, kXferErrorRequestTooLarge);
  if (!FillName(station, selection.name)) return XferFail(code, kXferErrorCodeTooLong);
  const double begin = ParseTimeString(window_begin);
  const double end = ParseTimeString(window_end);
  // If a later channel code is too long, the partly filled request is abandoned; the -1 result
  // keeps it from being sent.
  selection.channel_count = static_cast<uint16_t>(channel_codes.size());
  for (size_t c = 0; c < channel_codes.size(); ++c) {
    XferChannelSelection& channel = selection.channels[c];
    if (!FillName(channel_codes[c], channel.name)) return XferFail(code, kXferErrorCodeTooLong);
    channel.begin = begin;
    channel.end = end;
  }
  return 0;
}

int OpenXferConnection(ServerLink& link, const std::string& host, int port, XferRequest& request) {
  if (request.send_buffer_size <= 0) request.send_buffer_size = kXferSocketBufferSize;
  if (request.receive_buffer_size <= 0) request.receive_buffer_size = kXferSocketBufferSize;
  XferWire& wire = link.xfer_wire();
  for (int attempt = 0;; ++attempt) {
    // The pause is (attempt mod kXferRetryPauseSteps) times the timeout, so attempts 0 to 5 wait
    // 0, 260, 520, 780, 0 and 260 ms, and the first attempt starts at once.
    link.clock().SleepMs((attempt % kXferRetryPauseSteps) * request.timeout);
    const int handle = OpenTcpConnection(host, {}, port, kConnectProtocol, request.send_buffer_size,
                                         request.receive_buffer_size, request.timeout, &wire.code, link.clock(),
                                         link.server().receive_limit_seconds);
    // Negative OpenTcpConnection results (cannot connect, timed out, stopped) end the loop without
    // a retry.
    if (handle < 0) return handle;
    // The wrapper closes the socket on every path except the successful Release.
    platform::Socket connection(handle);
    if (SendRequest(connection.get(), wire, request) == 0 && link.ReceiveStationTable(connection.get()) == 0)
      return connection.Release();
    // Only a deferral retries; any other failure, including a refusal with another status, returns
    // -1 with wire.code set.
    if (wire.code != kXferErrorTryLater) return -1;
  }
}

LinkResult ServerLink::OpenXfer() {
  // The request record is large (64 x 64 selections); keep it off the stack.
  auto request = std::make_unique<XferRequest>();
  // The process id is sent as the request's client id.
  const auto client_id = static_cast<uint32_t>(platform::CurrentProcessId());
  XferWire& wire = xfer_wire();
  // An xfer request always has both ends: an open one asks from now on, or
  // up to the latest time the request can carry.
  const std::string begin = RequestBegin().empty() ? FormatTimeString(clock_.Now()) : RequestBegin();
  // An open end becomes kXferLatestTime, the largest signed 32-bit seconds value the wire can
  // carry.
  const std::string end = server_.window_end.empty() ? FormatTimeString(kXferLatestTime) : server_.window_end;
  std::vector<std::string> channel_codes;
  for (const ChannelSettings& channel : streams_.channels) channel_codes.push_back(channel.code);
  // A request that cannot be built fails before any connection is tried.
  if (BuildXferRequest(streams_.station, channel_codes, begin, end, client_id, *request, &wire.code) != 0)
    return XferFailure(false);
  platform::ClearSocketError();
  const int handle = OpenXferConnection(*this, server_.host, server_.port, *request);
  if (handle >= 0) {
    socket.Reset(handle);
    return LinkResult::Ok();
  }
  // Connection-level results of OpenTcpConnection map to link reasons; every other result is a
  // protocol failure or refusal that XferFailure reports with the wire code.
  if (handle == kOpenConnectFailed || handle == kOpenSocketFailed) return SocketFailure(LinkReason::kCannotConnect);
  if (handle == kOpenStopped) return EndLink(LinkReason::kStopped);
  if (handle == kOpenConnectTimedOut) return ConnectUnanswered();
  // refused_ was set by the ReceiveStationTable of the last attempt when the server answered with
  // a status.
  return XferFailure(refused_);
}

LinkResult ServerLink::XferFailure(bool refused) {
  // Copies the wire code and endpoint into the result, so callers can report the cause without
  // asking the link.
  LinkResult result = LinkResult::Failed(refused ? LinkReason::kXferRefused : LinkReason::kXferError);
  result.xfer_code = xfer_wire().code;
  result.endpoint = endpoint();
  return result;
}

int ServerLink::ReceiveStationTable(platform::SocketHandle handle) {
  XferWire& wire = xfer_wire();
  // Reset on each attempt, so only the latest attempt's status counts as a refusal.
  refused_ = false;
  int length = 0;
  if (ReceiveMessage(clock(), handle, wire, kXferMessageBufferSize, &length) != 0) return -1;
  // A non-empty first message is the station table, decoded into xfer_stations.
  if (length > 0) return DecodeStationTable(wire.buffer(), length, xfer_stations(), &wire.code);
  // An empty message: the status that follows says why the request is refused.
  uint32_t status = 0;
  if (ReceiveStatusMessage(clock(), handle, wire, &status) == 0) {
    // The status itself becomes the code; 13 equals kXferErrorTryLater, which makes
    // OpenXferConnection retry. If the status cannot be read, the code ReceiveStatusMessage set
    // stays and refused_ stays false.
    wire.code = static_cast<int32_t>(status);
    refused_ = true;
  }
  return -1;
}

LinkResult ServerLink::ReceiveXferPacket() {
  // Cleared first, so a failure or a non-sample packet leaves nothing of the previous packet.
  xfer_packet() = XferPacket{};
  // Nothing of a message is held between calls, so a stop ends the link
  // here; a server that never pauses would otherwise keep it going.
  if (platform::StopRequested()) return EndLink(LinkReason::kStopped);
  XferWire& wire = xfer_wire();
  for (;;) {
    int length = 0;
    if (ReceiveMessage(clock(), socket.get(), wire, kXferMessageBufferSize, &length) != 0) return XferLoss();
    if (length > 0) {
      if (DecodePacket(wire.buffer(), length, xfer_stations(), xfer_packet(), &wire.code) != 0) return XferLoss();
      return LinkResult::Ok();
    }
    uint32_t status = 0;
    if (ReceiveStatusMessage(clock(), socket.get(), wire, &status) != 0) return XferLoss();
    // Keep-waiting statuses are read past within this one call; only a data message or another
    // status returns.
    if (status == kXferStatusKeepWaiting) continue;
    if (status == kXferStatusEndOfData) {
      wire.code = kXferEndOfData;
      return EndLink(LinkReason::kEndOfData);
    }
    // Any other status, 13 included, is a failure here and its value becomes the code.
    wire.code = static_cast<int32_t>(status);
    return XferLoss();
  }
}

// The socket stays open until the link is opened again or destroyed, as an
// xfer link always kept it.
LinkResult ServerLink::XferLoss() { return XferFailure(false); }
