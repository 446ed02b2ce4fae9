// Texts printed for socket failures, by socket error code (Windows Sockets
// numbering, which the platform layer maps every system's errors to).
#pragma once

// The text for `code`, ending in a line feed; "Unknown error\n" for a code
// the table does not hold (0, "no error pending", included).
const char* SocketErrorText(int code);
