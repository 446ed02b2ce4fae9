// The LISS side of the test server.
#pragma once

#include <vector>

#include "testing/testserver/options.h"
#include "testing/testserver/records.h"

// Sends every record bare, as a LISS server does from the moment a client
// connects, then closes the connection.
void ServeLissClient(int fd, const std::vector<PackedRecord>& records, const ServerOptions& options);
