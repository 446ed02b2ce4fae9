// Message framing from an arbitrary byte stream: the input is written into
// one end of a local socket pair and read back as messages until the stream
// fails or ends. The first two bytes choose the capacity.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/socket.h"
#include "xfer/xfer_wire.h"

namespace {
constexpr size_t kCapacityBytes = 2;
constexpr int kMostMessages = 1000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kCapacityBytes) return 0;
  const int capacity = (data[0] << 8) | data[1];
  data += kCapacityBytes;
  size -= kCapacityBytes;

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
  platform::Socket reader(fds[0]);
  platform::Socket writer(fds[1]);
  int buffer_size = static_cast<int>(size) + 4096;
  setsockopt(writer.get(), SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
  setsockopt(reader.get(), SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof buffer_size);
  size_t written = 0;
  while (written < size) {
    const long n = platform::SendSome(writer.get(), data + written, size - written);
    if (n <= 0) abort();
    written += static_cast<size_t>(n);
  }
  writer.Close();

  XferWire wire;
  for (int i = 0; i < kMostMessages; ++i) {
    int length = -1;
    if (ReceiveMessage(platform::SystemClock(), reader.get(), wire, capacity, &length) != 0) break;
    if (length < 0 || length > capacity || length > kXferMessageBufferSize) abort();
    if (length == 0) {
      uint32_t status = 0;
      if (ReceiveStatusMessage(platform::SystemClock(), reader.get(), wire, &status) != 0) break;
    }
  }
  return 0;
}
