// The xfer messages byte by byte: framing, the request, the station table,
// data messages and status messages. Integers on the wire are big-endian and
// unaligned.
#pragma once

#include <cstdint>
#include <vector>

#include "link/tcp_socket.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "xfer/xfer_codes.h"
#include "xfer/xfer_messages.h"

// Sizes on the wire.
constexpr int kXferLengthPrefixSize = 4;
constexpr int kXferStatusCodeSize = 4;
constexpr int kXferStationRecordHeaderSize = 26;
constexpr int kXferChannelRecordSize = 62;

// Scale factors of the scaled numbers.
constexpr double kXferMicroScale = 0.000001;
constexpr double kXferTenMicroScale = 0.00001;

constexpr int kXferMessageBufferSize = 362516;

// One connection's message buffer and the code of its last failure. The
// buffer holds a message being sent (length prefix in the first 4 bytes,
// body behind it) or a body being received (from the first byte); it is
// made on first use, so a link to another kind of server never holds it.
struct XferWire {
  uint8_t* buffer() {
    if (bytes.empty()) bytes.resize(kXferMessageBufferSize);
    return bytes.data();
  }
  std::vector<uint8_t> bytes;
  // Set on failure only (a kXferError* or kLinkError* constant, or the
  // status a server refused with).
  int32_t code = 0;
};

// One channel selection of a request: the channel and the time window.
struct XferChannelSelection {
  char name[kXferNameSize] = {};
  double begin = 0.0;
  double end = 0.0;
};

struct XferStationSelection {
  char name[kXferNameSize] = {};
  uint16_t channel_count = 0;
  XferChannelSelection channels[kXferMaxChannels];
};

// The request the client sends. The buffer sizes are signed in memory so
// that "not set" (0 or less) can be told apart; the wire carries them as u32.
struct XferRequest {
  uint16_t version = kXferVersion;
  uint32_t request_type = kXferRequestWithSelection;
  uint16_t timeout = 0;
  int32_t send_buffer_size = 0;
  int32_t receive_buffer_size = 0;
  uint32_t client_id = 0;
  uint16_t client_option = 0;
  uint16_t selection_option_1 = 0;
  uint16_t selection_option_2 = 0;
  uint16_t selection_option_3 = 0;
  uint16_t station_count = 0;
  XferStationSelection stations[kXferMaxStations];
};

// Epoch seconds to the wire time and back. EncodeXferTime is false when the
// seconds do not fit the signed 32-bit field.
bool EncodeXferTime(double t, int32_t* seconds, uint32_t* microseconds);
double DecodeXferTime(int32_t seconds, uint32_t microseconds);

// A u32 times its fixed factor, as the 32-bit float the tables hold.
float DecodeScaled(uint32_t value, double factor);

// Seconds rounded to the nearest millisecond, halves away from zero for
// positive values.
double RoundToMillisecond(double seconds);

// Writes the big-endian body length into the first 4 bytes of the wire's
// buffer and sends prefix and body (the body already in the buffer). 0 when
// all went out, else -1 with wire.code set.
int SendXferMessage(platform::SocketHandle socket, XferWire& wire, int body_length);

// Receives one message body into the wire's buffer. 0 on success, with
// *body_length 0 for an empty message (the buffer is then untouched); -1 on
// failure, with wire.code set (kXferErrorMessageTooLong when the body is
// longer than `capacity`).
int ReceiveMessage(platform::Clock& clock, platform::SocketHandle socket, XferWire& wire, int capacity,
                   int* body_length);

// Receives the status message that follows an empty message and reads its
// code. 0 on success, else -1 (kXferErrorStatusTruncated for a body under 4
// bytes).
int ReceiveStatusMessage(platform::Clock& clock, platform::SocketHandle socket, XferWire& wire, uint32_t* status);

// Writes the request body into `output` and returns its length, or -1 with
// kXferErrorRequestVersion, kXferErrorRequestType, kXferErrorRequestTooLarge
// or kXferErrorTimeOutOfRange in `*code`.
int EncodeRequest(const XferRequest& request, uint8_t* output, int capacity, int32_t* code);

// EncodeRequest into the wire's buffer, then SendXferMessage. 0 or -1.
int SendRequest(platform::SocketHandle socket, XferWire& wire, const XferRequest& request);

// Decodes a station table body. 0, or -1 with kXferErrorBadVersionOrType,
// kXferErrorTooMany or kXferErrorTableTruncated in `*code`.
int DecodeStationTable(const uint8_t* body, int length, XferStationTable& table, int32_t* code);

// Decodes a data message body and prepares its samples against `table`.
// 0, or -1 with kXferErrorBadVersionOrType, kXferErrorTooMany,
// kXferErrorMessageTruncated or a code of PrepareSamples in `*code`.
int DecodePacket(const uint8_t* body, int length, const XferStationTable& table, XferPacket& packet,
                 int32_t* code);
