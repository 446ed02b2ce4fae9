// Catalogues that refuse registrations the way a real server does: a
// trigger on FILELIST that fails every insert and update with a chosen
// SQLSTATE (PostgreSQL) or aborts them (SQLite), and a process file-size
// limit that makes SQLite's next write fail as on a full disk.
#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>
#include <string>

#include "testing/testkit/catalogue_fixture.h"

namespace testkit {

// From now on every insert and update of FILELIST fails: on PostgreSQL
// with `sqlstate`, on SQLite (which has no states of its own) as a
// trigger's abort. False when the trigger could not be made.
bool RefuseRegistrations(CatalogueFixture& fixture, const std::string& sqlstate);
// Takes the trigger away again.
bool AllowRegistrations(CatalogueFixture& fixture);

// (Not in the Windows test program: the limit is the host process's, set
// with setrlimit, which a Windows program cannot reach.)
#ifndef _WIN32
// While it lives, no file of this process may grow past `bytes`: a write
// past it fails with EFBIG (the signal it would raise is ignored).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*saved_handler_)(int) = nullptr;
};
#endif

}  // namespace testkit
