// The kinds of data server a link speaks to.
#pragma once

#include <string>

// Server kinds, recognised by the first four characters of the configured
// type without regard to case.
enum class ServerKind { kXfer, kSeedLink, kLiss, kUnknown };
ServerKind ServerKindOf(const std::string& server_type);
