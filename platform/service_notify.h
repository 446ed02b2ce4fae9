// Word to the service manager that runs the program: ready, alive, and a
// line of status for its overview. Where no service manager listens (a
// console run, the Windows build), every call does nothing.
#pragma once

#include <string>

namespace platform {

// The program is up (catalogue and link open); `status` is its state in a
// few words.
void NotifyReady(const std::string& status);
// The program's state in a few words, as the service manager shows it.
void NotifyStatus(const std::string& status);
// The program is alive and working: the service manager restarts one that
// stops saying so within its watchdog interval.
void NotifyWatchdog();
// How often NotifyWatchdog must be called, in seconds: half the service
// manager's watchdog interval; 0 when it watches nothing.
double WatchdogPeriodSeconds();

}  // namespace platform
