// The name of a stream's waveform file.
#pragma once

#include <string>

#include "platform/file_system.h"

// "DDMMYYYY-hhmmss-<channel>_<location>.<station>", the date and time being
// `begin` (epoch seconds, UTC). The codes are joined whole, never cut: a cut
// name could make two streams share a file. Characters the file system
// refuses (the "??" of the blank location on Windows, a path separator
// anywhere) are escaped, else the stream could never be written.
std::string StreamFileName(double begin, const std::string& channel, const std::string& location,
                           const std::string& station);

// The station's directory under the data directory. The station code is
// escaped as file names are, "." and ".." included, so that no code leads
// out of the data directory; the archive tools find the files the same way.
std::string StationDirectory(const std::string& data_dir, const std::string& station);

// Makes the station's directory (and the data directory) when missing and
// proves that a file can be created and appended to there, so that a run
// never takes data from a server that it cannot write. False, with the
// path and the system's reason in `error`, when it cannot. A station
// directory it makes is durable in the data directory when it returns true
// (through `files`), before any row can name a file in it.
bool ProveStationDirectoryWritable(const std::string& data_dir, const std::string& station, std::string* error,
                                   platform::FileSystem& files = platform::SystemFileSystem());

// "PATH: reason", the system's reason being its text for the last call of
// this thread that failed: how every message about a file the system
// refused names it. Called before anything else can replace that reason.
std::string FileFailure(const std::string& path);
