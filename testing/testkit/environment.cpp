#include "testing/testkit/environment.h"

#include <stdlib.h>
#include <time.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace testkit {

#ifdef _WIN32
// The C library's own copy of the environment is what its getenv reads.
void SetEnvironment(const std::string& name, const std::string& value) { _putenv_s(name.c_str(), value.c_str()); }
void UnsetEnvironment(const std::string& name) { _putenv_s(name.c_str(), ""); }
int ProcessId() { return _getpid(); }
void ReloadTimeZone() { _tzset(); }
#else
void SetEnvironment(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }
void UnsetEnvironment(const std::string& name) { unsetenv(name.c_str()); }
int ProcessId() { return static_cast<int>(getpid()); }
void ReloadTimeZone() { tzset(); }
#endif

}  // namespace testkit
