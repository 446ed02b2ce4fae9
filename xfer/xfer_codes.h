// The numbers of the xfer protocol: the failure codes of the xfer layer,
// the status codes of status messages and the field values of the wire,
// shared by the message framing (xfer_wire.h) and the samples
// (xfer_samples.h).
#pragma once

#include <cstdint>

#include "link/tcp_socket.h"

// Failure codes of the xfer layer, kept with the link's xfer state
// (kLinkErrorConnectionBroken, kLinkErrorReceiveFailed and
// kLinkErrorHostUnknown come from the socket utilities; a status message
// from the server may carry any other value, which is kept unchanged).
constexpr int32_t kXferEndOfData = 0;             // the server announced the end of the data
constexpr int32_t kXferErrorRequestVersion = 1;   // request part with a version other than 1
constexpr int32_t kXferErrorRequestType = 2;      // request type other than 1 or 2
constexpr int32_t kXferErrorBadVersionOrType = 3; // station table version, data message type
constexpr int32_t kXferErrorTooMany = 10;         // > 64 stations or channels, > 1024 data bytes
constexpr int32_t kXferErrorBadSamples = 11;      // negative data length, bad sample size or compression
constexpr int32_t kXferErrorMessageTooLong = 12;  // announced body longer than the message buffer
constexpr int32_t kXferErrorTryLater = 13;        // status 13: the server defers the request
// Codes of this implementation's own bounds checks.
constexpr int32_t kXferErrorIndexOutsideTable = 20;   // data message names a station or channel not in the table
constexpr int32_t kXferErrorTableTruncated = 21;      // station table counts need more bytes than the body holds
constexpr int32_t kXferErrorMessageTruncated = 22;    // data message shorter than its fields or data_length
constexpr int32_t kXferErrorSamplesTooMany = 23;      // sample_count x sample_size over the 4096-byte data area
constexpr int32_t kXferErrorSamplesPastData = 24;     // samples need more bytes than data_length holds
constexpr int32_t kXferErrorNumberTooLong = 25;       // compressed number longer than a sample can hold
constexpr int32_t kXferErrorStatusTruncated = 26;     // status message shorter than its 4-byte code
constexpr int32_t kXferErrorCodeTooLong = 27;         // request: station or channel code over 7 characters
constexpr int32_t kXferErrorRequestTooLarge = 28;     // request: over 64 stations or channels, or no room
constexpr int32_t kXferErrorTimeOutOfRange = 29;      // request: a time beyond the signed 32-bit seconds

// The latest time a request can carry: the wire's seconds are signed 32-bit.
constexpr double kXferLatestTime = 2147483647.0;

// Status codes carried by status messages.
constexpr uint32_t kXferStatusKeepWaiting = 0;
constexpr uint32_t kXferStatusEndOfData = 1;

// Field values of the wire.
constexpr uint16_t kXferVersion = 1;
constexpr uint32_t kXferRequestPlain = 1;          // no selection part
constexpr uint32_t kXferRequestWithSelection = 2;  // with selection part
constexpr uint16_t kXferPacketSamples = 1;
constexpr uint16_t kXferPacketOther = 3;
constexpr uint16_t kXferCompressionNone = 0;
constexpr uint16_t kXferCompressionDifferences = 1;
// byte_order of little-endian samples; any other value means big-endian.
constexpr uint32_t kXferLittleEndianSignature = 0x10325476;

// Stores the failure code `value` in `*code` and gives the failure result -1.
inline int XferFail(int32_t* code, int32_t value) {
  *code = value;
  return -1;
}
