// Windows implementation of platform/clock.h. A console control event
// (Ctrl-C, Ctrl-Break, console close, logoff, shutdown) plays the part of
// SIGINT/SIGTERM: it sets the stop flag, wakes every wait and lets the
// program write and register what it holds before it ends.
#include "platform/clock.h"
#include "platform/system_clock.h"

#include <winsock2.h>
#include <windows.h>

#include <atomic>

namespace platform {
namespace {

// 100-nanosecond units between 1601-01-01 (FILETIME) and 1970-01-01.
constexpr int64_t kFileTimeToUnixEpoch = 116444736000000000LL;
constexpr double kFileTimeUnitsPerSecond = 1e7;
// After a console close, logoff or shutdown event Windows ends the process
// once the handler returns; the handler holds it while the main thread
// writes and registers (the system allows a few seconds). The process
// ends earlier when the program finishes.
constexpr DWORD kCloseGraceMs = 20000;

std::atomic<bool> g_stop{false};
// Set on a stop; sleeps wait on it.
HANDLE g_stop_event = nullptr;
// A UDP socket on 127.0.0.1 that a stop sends one datagram to, so that a
// WSAPoll on a connection wakes at once (Winsock cannot poll an event).
SOCKET g_wake_socket = INVALID_SOCKET;
sockaddr_in g_wake_address{};

void WakeWaiters() {
  if (g_stop_event != nullptr) SetEvent(g_stop_event);
  if (g_wake_socket != INVALID_SOCKET) {
    const char byte = 1;
    sendto(g_wake_socket, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&g_wake_address), sizeof g_wake_address);
  }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  g_stop.store(true);
  WakeWaiters();
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return TRUE;
    default:
      Sleep(kCloseGraceMs);
      return TRUE;
  }
}

bool OpenWakeSocket() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof local;
  u_long nonblocking = 1;
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      ioctlsocket(s, FIONBIO, &nonblocking) != 0) {
    closesocket(s);
    return false;
  }
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  g_wake_address = local;
  g_wake_socket = s;
  return true;
}

}  // namespace

double WallClockSeconds() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  int64_t units = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<double>(units - kFileTimeToUnixEpoch) / kFileTimeUnitsPerSecond;
}

void SleepUnlessStopped(int milliseconds) {
  if (g_stop_event != nullptr) {
    WaitForSingleObject(g_stop_event, static_cast<DWORD>(milliseconds));
  } else {
    Sleep(static_cast<DWORD>(milliseconds));
  }
}

namespace {

// A wait for writing is a select: WSAPoll does not report a connect that
// failed on every Windows version, select reports it among the exceptions.
// The wake socket wakes it as it wakes the poll.
PollOutcome PollWritable(int handle, int timeout_ms) {
  fd_set reads;
  fd_set writes;
  fd_set errors;
  FD_ZERO(&reads);
  FD_ZERO(&writes);
  FD_ZERO(&errors);
  FD_SET(static_cast<SOCKET>(handle), &writes);
  FD_SET(static_cast<SOCKET>(handle), &errors);
  if (g_wake_socket != INVALID_SOCKET) FD_SET(g_wake_socket, &reads);
  timeval limit{timeout_ms / kMillisecondsPerSecond, (timeout_ms % kMillisecondsPerSecond) * 1000};
  PollOutcome outcome;
  outcome.ready = select(0, &reads, &writes, &errors, &limit);
  outcome.writable = FD_ISSET(static_cast<SOCKET>(handle), &writes) || FD_ISSET(static_cast<SOCKET>(handle), &errors);
  return outcome;
}

}  // namespace

// The wake socket wakes the poll. A peer's orderly close shows as POLLHUP
// alone; it counts as readable (a read then returns 0).
PollOutcome PollOnce(int handle, int timeout_ms, bool writing) {
  if (writing) return PollWritable(handle, timeout_ms);
  WSAPOLLFD fds[2] = {{static_cast<SOCKET>(handle), POLLRDNORM, 0}, {g_wake_socket, POLLRDNORM, 0}};
  PollOutcome outcome;
  outcome.ready = WSAPoll(fds, g_wake_socket != INVALID_SOCKET ? 2 : 1, timeout_ms);
  outcome.readable = (fds[0].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
  outcome.invalid = (fds[0].revents & POLLNVAL) != 0;
  return outcome;
}

void InstallStopHandlers() {
  if (g_stop_event == nullptr) g_stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (g_wake_socket == INVALID_SOCKET) OpenWakeSocket();
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool StopRequested() { return g_stop.load(); }

void RequestStop() {
  g_stop.store(true);
  WakeWaiters();
}

void ClearStopRequest() {
  g_stop.store(false);
  if (g_stop_event != nullptr) ResetEvent(g_stop_event);
  if (g_wake_socket != INVALID_SOCKET) {
    char drain[64];
    while (recv(g_wake_socket, drain, sizeof drain, 0) > 0) {
    }
  }
}

}  // namespace platform
