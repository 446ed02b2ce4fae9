// The xfer side of the server link: building the request, connecting with
// retries while the server defers, and receiving the station table.
#pragma once

#include <string>
#include <vector>

#include "link/server_link.h"
#include "xfer/xfer_wire.h"

// Values the client puts in its request.
constexpr uint16_t kXferRequestTimeout = 260;     // also the step of the retry pauses, in ms
constexpr int32_t kXferSocketBufferSize = 16384;  // replaces a buffer size of 0 or less
constexpr uint16_t kXferClientOption = 1;
constexpr uint16_t kXferSelectionOption = 1;
// Pauses before connection attempts cycle through this many steps.
constexpr int kXferRetryPauseSteps = 4;

// Fills `request` for one station and its channels, every channel with the
// window of the two window texts. A code longer than 7 characters would not
// fit its 8-byte name (kXferErrorCodeTooLong) and more than 64 channels do
// not fit one station selection (kXferErrorRequestTooLarge): the request is
// refused, never cut. 0, or -1 with the code in `*code`. The buffer sizes
// are left at 0 for OpenXferConnection to settle.
int BuildXferRequest(const std::string& station, const std::vector<std::string>& channel_codes,
                     const std::string& window_begin, const std::string& window_end,
                     uint32_t client_id, XferRequest& request, int32_t* code);

// Connects to host:port, sends the request and receives the station table
// into link.xfer_stations(). While the server answers "try again later"
// (kXferErrorTryLater)
// the attempt is repeated after pauses of 0, 260, 520, 780, 0, ... ms (the
// request's timeout times the attempt number modulo 4) on link.clock().
// Returns the connected socket, which the caller owns, or the negative
// result of OpenTcpConnection, or -1 when the server refused or the exchange
// failed (link.xfer_code() tells why).
int OpenXferConnection(ServerLink& link, const std::string& host, int port, XferRequest& request);
