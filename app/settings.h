// The settings of one run, loaded once from the command line and the INI
// files, and given by reference to the objects that use them: the
// catalogue its part, the link the server and the streams, the stream
// table the streams. Nothing changes them after the run has begun; only
// resuming from the catalogue moves the window begin first.
#pragma once

#include <memory>
#include <string>

#include "app/config_keys.h"
#include "archive/stream_table.h"
#include "catalogue/catalogue_db.h"
#include "link/server_settings.h"

namespace platform {
class Clock;
}

struct Settings {
  Settings();

  // The program INI file (ini=).
  std::string ini_path;
  CatalogueSettings catalogue;  // holds the password: never printed
  StreamSettings streams;
  ServerSettings server;
  // RESUME=catalogue (resume=catalogue) and no tw= given: the window
  // begins where the catalogue's rows of the configured streams end.
  bool resume_from_catalogue = false;
  // STATUS: seconds between status lines; 0 for none.
  int status_seconds = 0;
  // LIVE=yes (live=yes): the request has no end, a lost link is opened
  // again, and each stream's file ends at UTC midnight.
  bool live = false;
  // RECONNECT: the longest pause, in seconds, before a lost live link is
  // opened again.
  int reconnect_seconds = kDefaultReconnectSeconds;
  // FLUSH: the longest a received sample waits in memory, in seconds.
  int flush_seconds = kDefaultFlushSeconds;
  // Where every stream buffer's window begins (epoch seconds), its file
  // named after it: the window begin, or now for a live run without one.
  double streams_begin = 0.0;
};

// Fills `settings` from the command line (argv[0] included, it matches
// nothing), the program INI file and the system INI file. False when the
// run cannot start, the reason printed: no gr= argument (`settings` then
// holds only what the command line gave), a value a group key does not
// know (ReadGroupKeys, app/group_keys.h), or a channel or location code
// that no record can carry. `clock` supplies "now" for the default window.
bool LoadSettings(int argc, const char* const* argv, platform::Clock& clock, Settings& settings);

// The run's stream table: a stream buffer per configured channel and
// location, each window beginning at the window begin.
std::unique_ptr<StreamTable> MakeStreamTable(const Settings& settings);
