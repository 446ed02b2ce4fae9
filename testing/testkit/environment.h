// The process environment for tests, on POSIX and Windows alike.
#pragma once

#include <string>

namespace testkit {

// Sets (or, with UnsetEnvironment, removes) a variable of this process's
// environment, where getenv sees it.
void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);

// Identifier of this process, for names of temporary files.
int ProcessId();

// Makes the C library read the time zone variable TZ again.
void ReloadTimeZone();

}  // namespace testkit
