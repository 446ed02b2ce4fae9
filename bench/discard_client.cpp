// The floor of the end-to-end benchmark: a SeedLink client that speaks the
// logger's opening dialogue and throws the data away.
//
//   selvadur-discard PORT COMMAND...
//
// Connects to 127.0.0.1:PORT, sends HELLO and reads its two reply lines,
// sends each COMMAND (e.g. "STATION ABC", "SELECT 00BHZ", "TIME ...") and
// reads one reply line for each, then sends END and reads the data stream
// until the server's END marker (at a packet boundary) or the end of the
// connection. Nothing is decoded or kept: one large recv after another.
// Prints "<packets> <bytes>" (the data stream's, the replies left out).
//
// Plain POSIX sockets on purpose: the floor must not share the logger's
// receive path.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kPacketSize = 520;  // "SL", six hex digits, a 512-byte record
constexpr char kStreamEnd[] = "END";
constexpr size_t kStreamEndLength = sizeof kStreamEnd - 1;
constexpr size_t kReadSize = 256 * 1024;

int Fail(const char* what) {
  std::fprintf(stderr, "selvadur-discard: %s: %s\n", what, std::strerror(errno));
  return 1;
}

bool SendLine(int fd, const std::string& command) {
  const std::string line = command + "\r\n";
  size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads one reply line byte by byte: the data may follow at once and must
// not be read as a reply.
bool ReadLine(int fd, std::string* line) {
  line->clear();
  char c = 0;
  while (::recv(fd, &c, 1, 0) == 1) {
    if (c == '\n') return true;
    if (c != '\r') line->push_back(c);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: selvadur-discard PORT COMMAND...\n");
    return 2;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return Fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return Fail("connect");

  std::string reply;
  if (!SendLine(fd, "HELLO") || !ReadLine(fd, &reply) || !ReadLine(fd, &reply)) return Fail("HELLO");
  for (int i = 2; i < argc; ++i) {
    if (!SendLine(fd, argv[i]) || !ReadLine(fd, &reply)) return Fail(argv[i]);
    if (reply != "OK") {
      std::fprintf(stderr, "selvadur-discard: %s: %s\n", argv[i], reply.c_str());
      return 1;
    }
  }
  if (!SendLine(fd, "END")) return Fail("END");

  std::vector<char> buffer(kReadSize);
  size_t total = 0;
  // Where the next packet starts, counted from the start of the stream.
  size_t next_packet = 0;
  // The last bytes of the previous read: an END may straddle two reads.
  char tail[kStreamEndLength] = {};
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail("recv");
    if (n == 0) break;
    const size_t begin = total;
    total += static_cast<size_t>(n);
    auto byte_at = [&](size_t position) {
      return position >= begin ? buffer[position - begin] : tail[kStreamEndLength - (begin - position)];
    };
    // Packets are whole 520-byte units; only an END at a boundary ends the
    // stream (a record may hold those bytes anywhere).
    while (next_packet + kStreamEndLength <= total) {
      bool end = true;
      for (size_t i = 0; i < kStreamEndLength; ++i) end = end && byte_at(next_packet + i) == kStreamEnd[i];
      if (end) goto done;
      if (next_packet + kPacketSize > total) break;
      next_packet += kPacketSize;
    }
    for (size_t i = 0; i < kStreamEndLength; ++i) tail[i] = byte_at(total - kStreamEndLength + i);
  }
done:
  ::close(fd);
  std::printf("%zu %zu\n", next_packet / kPacketSize, total);
  return 0;
}
