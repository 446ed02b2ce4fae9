// Servers that misbehave on purpose, for runs of the logger against faults
// the test data server does not play: units of garbage among the records,
// a connection held open after the data, and xfer messages cut, withheld
// or replaced on their way from the test server.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testing/testkit/xfer_peer.h"

namespace testkit {

// Longest a test waits for a peer to reach a state; only reached when the
// test fails.
constexpr int kFaultPeerWaitMs = 10000;

// Plays a SeedLink server (answers the dialogue with OK, then sends the
// units) or a LISS server (sends the units at once) to one client. The units
// are sent as given, so a test decides what each one is. Afterwards the
// connection is closed, or held open until the client closes it.
class UnitServer {
 public:
  enum class After { kClose, kHold };
  UnitServer(bool seedlink, std::vector<std::string> units, After after);

  int port() const { return peer_.port(); }
  // For a client in this process that has read none of the units yet: true
  // once every unit is sent and waits unread on `client_socket`, the
  // client's end of the connection; false when that does not happen within
  // `timeout_ms`.
  bool WaitUntilWaitingAt(int client_socket, int timeout_ms = kFaultPeerWaitMs) const;
#ifndef _WIN32
  // For a client in another process: true once every unit is sent and has
  // been read from the client's socket; false when that does not happen
  // within `timeout_ms`. Linux only: the server learns it from the kernel
  // (its send queue, the TCP table), and Windows Sockets tell a server
  // neither.
  bool WaitUntilTaken(int timeout_ms = kFaultPeerWaitMs) const;
#endif

 private:
  void Serve(int fd);

  bool seedlink_;
  std::vector<std::string> units_;
  After after_;
  std::atomic<int> client_fd_{-1};
  std::atomic<bool> all_sent_{false};
  long unit_bytes_ = 0;
  xfertest::LoopbackPeer peer_;
};

// A SeedLink data packet: the 8-byte header with `sequence`, then the record.
std::string SeedLinkPacket(int sequence, const std::string& record);

// Relays one xfer client to the test server at `server_port` and passes
// whole messages on until `data_messages` data messages have gone through;
// then it plays `fault` on the next data message.
class XferRelay {
 public:
  enum class Fault {
    kCloseMidMessage,  // half of the message, then the connection closes
    kStall,            // nothing more; the connection stays open until the client closes it
    kGarbage,          // a message of the right length but of no known type, then close
  };
  XferRelay(int server_port, int data_messages, Fault fault);

  int port() const { return peer_.port(); }
  // Samples of the data messages that went through, by channel index of the
  // station table. Read it once the client is done.
  std::map<int, size_t> samples_passed() const;

 private:
  void Relay(int client_fd);

  int server_port_;
  int data_messages_;
  Fault fault_;
  mutable std::mutex mutex_;
  std::map<int, size_t> samples_passed_;
  xfertest::LoopbackPeer peer_;
};

// Relays the logger's catalogue connections to a PostgreSQL server at
// `server_port`, one connection at a time, passing everything both ways.
// Armed with DropNextReply, it passes the client's next statement to the
// server, throws the server's whole answer away (up to its ReadyForQuery,
// so the statement has been committed) and cuts both connections: a network
// that fails after the server did the work but before the client heard.
class StatementRelay {
 public:
  explicit StatementRelay(int server_port);

  int port() const { return peer_.port(); }
  void DropNextReply() { armed_.store(true); }
  // The same for the next statement whose message holds `text` (e.g.
  // "COMMIT"); the statements before it pass as usual. `text` must outlive
  // the relay's use of it (a literal).
  void DropReplyTo(const char* text) { armed_text_.store(text); }
  // Answers dropped so far.
  int dropped() const { return dropped_.load(); }

 private:
  void Relay(int client_fd);

  int server_port_;
  std::atomic<bool> armed_{false};
  std::atomic<const char*> armed_text_{nullptr};
  std::atomic<int> dropped_{0};
  xfertest::LoopbackPeer peer_;
};

}  // namespace testkit
