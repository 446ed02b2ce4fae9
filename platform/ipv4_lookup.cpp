// Host names and dotted addresses to IPv4 addresses (platform/socket.h),
// the same on every system: getaddrinfo and inet_addr have one form in
// POSIX and in Winsock 2. (Service names differ: socket.cpp and
// socket_win.cpp.)
#include "platform/socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace platform {

bool ResolveIPv4(const std::string& host, uint32_t* address) {
  if (host.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
  *address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(result);
  return true;
}

uint32_t DottedIPv4(const std::string& host) { return inet_addr(host.c_str()); }

}  // namespace platform
