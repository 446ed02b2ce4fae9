// The xfer messages byte by byte: framing, the request, the station table,
// data messages and status messages. Integers on the wire are big-endian and
// unaligned.
#pragma once

#include <cstdint>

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

// The process-wide message buffer: a message being sent (length prefix in
// the first 4 bytes, body behind it) or a body being received (from the
// first byte).
constexpr int kXferMessageBufferSize = 362516;
extern uint8_t xfer_message_buffer[kXferMessageBufferSize];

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

// Writes the big-endian body length into the first 4 bytes of the message
// buffer and sends prefix and body. 0 when all went out, else -1.
int SendMessage(platform::SocketHandle socket, int body_length);

// Receives one message body into the message buffer. 0 on success, with
// *body_length 0 for an empty message (the buffer is then untouched); -1 on
// failure (link_error 12 when the body is longer than `capacity`).
int ReceiveMessage(platform::Clock& clock, platform::SocketHandle socket, int capacity,
                   int* body_length);

// Receives the status message that follows an empty message and reads its
// code. 0 on success, else -1 (link_error 26 for a body under 4 bytes).
int ReceiveStatusMessage(platform::Clock& clock, platform::SocketHandle socket, uint32_t* status);

// Writes the request body into `output` and returns its length, or -1 with
// link_error 1, 2, 28 or 29.
int EncodeRequest(const XferRequest& request, uint8_t* output, int capacity);

// EncodeRequest into the message buffer, then SendMessage. 0 or -1.
int SendRequest(platform::SocketHandle socket, const XferRequest& request);

// Decodes a station table body. 0, or -1 with link_error 3, 10 or 21.
int DecodeStationTable(const uint8_t* body, int length, XferStationTable& table);

// Decodes a data message body and prepares its samples against `table`.
// 0, or -1 with link_error 3, 10, 11, 20 or 22 to 25.
int DecodePacket(const uint8_t* body, int length, const XferStationTable& table, XferPacket& packet);
