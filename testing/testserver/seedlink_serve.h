// The SeedLink side of the test server.
#pragma once

#include <vector>

#include "testing/testserver/options.h"
#include "testing/testserver/records.h"

// The HELLO reply: server identification, then the organisation
// (--hello-organisation).
constexpr char kSeedLinkHelloVersion[] = "SeedLink v3.1 (selvadur test server)\r\n";

// Talks the SeedLink command dialogue with one client, streams the records
// it selects as "SL" + six hex digits of sequence + record, and closes the
// connection.
void ServeSeedLinkClient(int fd, const std::vector<PackedRecord>& records, const ServerOptions& options);

// Reads "year,month,day,hour,minute,second" (the second may have a
// fraction; trailing fields may be missing) as epoch seconds in UTC.
bool ParseSeedLinkTime(const std::string& text, double* epoch);
