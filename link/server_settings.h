// The data server a run connects to and what it asks for.
#pragma once

#include <cstdint>
#include <string>

#include "link/seedlink_dialogue.h"
#include "link/server_kind.h"

// A whole unit must arrive within this many seconds, unless the run sets
// another limit (ServerSettings::receive_limit_seconds).
constexpr int kRecordWaitLimitSeconds = 120;

struct ServerSettings {
  // SRV_TYPE as configured (printed) and the kind read from it once.
  std::string type;
  ServerKind kind = ServerKind::kUnknown;
  std::string host;
  int32_t port = 0;
  SeedLinkDialogue seedlink_dialogue = SeedLinkDialogue::kClassic;
  // The time window asked for, as "Y,M,D,h,m,s" texts in UTC; an empty
  // end asks for data without end (live).
  std::string window_begin;
  std::string window_end;
  // Seconds within which a whole unit must arrive (SeedLink and LISS).
  int receive_limit_seconds = kRecordWaitLimitSeconds;
  // Seconds of silence after which a SeedLink server is asked "INFO ID", so
  // that a link through firewalls and proxies that drop idle connections
  // stays open and a dead one shows; 0: never.
  int keepalive_seconds = 0;
};
