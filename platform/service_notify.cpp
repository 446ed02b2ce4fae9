#include "platform/service_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace platform {
namespace {

constexpr double kMicrosecondsPerSecond = 1e6;

}  // namespace

// sd_notify does nothing when NOTIFY_SOCKET is not set, so a console run
// costs a look at the environment.
void NotifyReady(const std::string& status) { sd_notify(0, ("READY=1\nSTATUS=" + status).c_str()); }

void NotifyStatus(const std::string& status) { sd_notify(0, ("STATUS=" + status).c_str()); }

void NotifyWatchdog() { sd_notify(0, "WATCHDOG=1"); }

double WatchdogPeriodSeconds() {
  uint64_t interval_us = 0;
  if (sd_watchdog_enabled(0, &interval_us) <= 0) return 0.0;
  return static_cast<double>(interval_us) / kMicrosecondsPerSecond / 2.0;
}

}  // namespace platform
