// Placeholder until the xfer side of the test server lands.
#include "tools/testserver/xfer_serve.h"

#include <unistd.h>

bool ParseXferOption(const std::string&, XferServeOptions*) { return false; }

void ServeXferClient(int client_fd, const std::vector<ChannelSeries>&, XferServeOptions&) { close(client_fd); }
