// The xfer side of the test server.
//
// Per connection: read the request; answer "try again later" (13) while
// defer_remaining lasts, or refuse with refuse_code; otherwise send a station
// table of every requested station with those requested channels that
// `series` holds (first series of that station and channel, whatever its
// location), then the samples of the window [begin, end) of each channel as
// data messages, channel after channel in turn, and finally the end status
// (1).
//
// Options (each also as "--option=N"):
//   --xfer-plain                    uncompressed samples (default: difference coded)
//   --xfer-16bit                    16-bit samples (default: 32-bit)
//   --xfer-little-endian            plain samples little-endian (default: big-endian)
//   --xfer-samples-per-packet N     at most N samples per data message (default 100;
//                                   fewer when 1024 data bytes are reached first)
//   --xfer-keepalive N              a keep-waiting status (0) before every Nth data message
//   --xfer-defer N                  defer the first N connections with status 13
//   --xfer-refuse CODE              refuse every request with status CODE
#pragma once

#include <string>
#include <vector>

#include "testing/testserver/series.h"

struct XferServeOptions {
  int defer_remaining = 0;  // connections still to be answered with "try again later" (13)
  int refuse_code = 0;      // nonzero: refuse every request with this status code
  bool plain = false;
  bool sixteen_bit = false;
  bool little_endian = false;
  int samples_per_packet = 100;
  int keepalive_every = 0;
  // An option given without "=": its value is the next argument.
  std::string pending_option;
};

// Takes one command-line argument meant for the xfer side; false when it is
// not one of its options (or a value it cannot read).
bool ParseXferOption(const std::string& argument, XferServeOptions* options);

// Serves one accepted connection until the data is sent or the client goes,
// then closes it.
void ServeXferClient(int client_fd, const std::vector<ChannelSeries>& series, XferServeOptions& options);
