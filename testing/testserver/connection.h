// Socket plumbing shared by the SeedLink and LISS sides of the test server.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "testing/testserver/options.h"

// A listening TCP socket on every interface; `port` 0 picks a free one.
// -1 on failure; the port bound is stored in `bound_port`.
int ListenTcp(int port, int* bound_port);
// Waits for the next client; -1 on failure.
int AcceptClient(int listen_fd);

bool SendAll(int fd, const void* data, size_t length);
inline bool SendText(int fd, const std::string& text) { return SendAll(fd, text.data(), text.size()); }

enum class StreamOutcome {
  kAllSent,     // every unit went out
  kCut,         // a fault option stopped the stream
  kClientGone,  // the client closed or a send failed
};

// Sends the units one after another, applying --slow, --pace, --stall-after
// and --close-mid-unit. `ready_times` holds, per unit, the epoch time just
// after its last sample (what --pace goes by).
StreamOutcome SendUnits(int fd, const std::vector<std::string>& units, const std::vector<double>& ready_times,
                        const ServerOptions& options);

// Keeps the connection open for `linger_seconds` (less when the client
// closes first), then closes our side and waits a moment for the client's
// close, so that nothing the client sent late turns our close into a reset.
void FinishClient(int fd, double linger_seconds);

// Reads and discards what the client sends until it closes.
void WaitForClientClose(int fd);

// Reads CR LF (or LF) ended lines from a client.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line without its line end; false when the client has gone.
  bool Next(std::string* line);

 private:
  int fd_;
  std::string pending_;
};
