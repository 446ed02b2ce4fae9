// The data server a run connects to and what it asks for.
#pragma once

#include <cstdint>
#include <string>

#include "link/seedlink_dialogue.h"
#include "link/server_kind.h"

struct ServerSettings {
  // SRV_TYPE as configured (printed) and the kind read from it once.
  std::string type;
  ServerKind kind = ServerKind::kUnknown;
  std::string host;
  int32_t port = 0;
  SeedLinkDialogue seedlink_dialogue = SeedLinkDialogue::kClassic;
  // The time window asked for, as "Y,M,D,h,m,s" texts in UTC.
  std::string window_begin;
  std::string window_end;
};
