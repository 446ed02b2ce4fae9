// The xfer side of the test server.
#pragma once

#include <string>
#include <vector>

#include "tools/testserver/series.h"

struct XferServeOptions {
  int defer_remaining = 0;  // connections still to be answered with "try again later" (13)
  int refuse_code = 0;      // nonzero: refuse every request with this status code
};

// Takes one command-line argument meant for the xfer side; false when it is
// not one of its options.
bool ParseXferOption(const std::string& argument, XferServeOptions* options);

// Serves one accepted connection until the data is sent or the client goes.
void ServeXferClient(int client_fd, const std::vector<ChannelSeries>& series, XferServeOptions& options);
