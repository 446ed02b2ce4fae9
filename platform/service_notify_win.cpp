#include "platform/service_notify.h"

// The Windows build runs as a console program: no service manager listens.
namespace platform {

void NotifyReady(const std::string&) {}
void NotifyStatus(const std::string&) {}
void NotifyWatchdog() {}
double WatchdogPeriodSeconds() { return 0.0; }

}  // namespace platform
