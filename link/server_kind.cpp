/*
 * Maps a configured server type to its kind by comparing at most its first four characters with
 * EqualCodes; anything else is kUnknown.
 */
#include "link/server_kind.h"

#include <string_view>

#include "decode/data_block.h"

ServerKind ServerKindOf(const std::string& server_type) {
  std::string_view prefix(server_type.data(), server_type.size() < 4 ? server_type.size() : 4);
  if (EqualCodes(prefix, "xfer")) return ServerKind::kXfer;
  if (EqualCodes(prefix, "seed")) return ServerKind::kSeedLink;
  if (EqualCodes(prefix, "liss")) return ServerKind::kLiss;
  return ServerKind::kUnknown;
}
