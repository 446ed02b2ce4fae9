// Time and waiting, replaceable in tests.
#pragma once

#include <cstdint>

namespace platform {

// Waits are given in milliseconds, times in seconds.
constexpr int kMillisecondsPerSecond = 1000;

// Result of WaitReadable.
enum class WaitResult {
  kReadable,  // bytes can be read (or the peer has closed: a read returns 0)
  kWritable,  // WaitWritable: bytes can be written, or an error is pending (a connect under way has ended)
  kTimeout,   // the time given passed first
  kStopped,   // an operator asked the program to stop (SIGINT, SIGTERM)
  kError,     // the wait itself failed
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1970-01-01 00:00:00 UTC, fraction included.
  virtual double Now() = 0;
  virtual void SleepMs(int milliseconds) = 0;
  // Waits until `handle` has something to read or `timeout_ms` passes. A
  // negative handle just waits. Returns early with kStopped when a stop was
  // requested.
  virtual WaitResult WaitReadable(int handle, int timeout_ms) = 0;
  // The same for writing: until `handle` can be written to, which is how a
  // connect under way shows that it has ended (made or failed:
  // FinishConnect tells which).
  virtual WaitResult WaitWritable(int handle, int timeout_ms) = 0;
};

// The machine's clock; waits block for real.
Clock& SystemClock();

// Tests drive a clock of their own (testing/testkit/manual_clock.h).

// Operator stop (SIGINT, SIGTERM). After InstallStopHandlers a signal sets
// the flag and wakes every WaitReadable.
void InstallStopHandlers();
bool StopRequested();
void RequestStop();
void ClearStopRequest();

}  // namespace platform
