#include "archive/file_name.h"

#include <cstdint>
#include <cstdio>

#include "decode/time_conv.h"
#include "platform/file_names.h"
#include "platform/append_file.h"
#include "platform/files.h"

namespace {

// Room for the date and time part of a file name ("DDMMYYYY-hhmmss-").
constexpr size_t kFileStampSize = 48;

}  // namespace

std::string StreamFileName(double begin, const std::string& channel, const std::string& location,
                           const std::string& station) {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
  float second = 0.0f;
  EpochToCalendar(begin, &year, &month, &day, &hour, &minute, &second);
  char stamp[kFileStampSize];
  std::snprintf(stamp, sizeof stamp, "%02d%02d%04d-%02d%02d%02d-", day, month, year, hour, minute,
                static_cast<int>(second));
  return platform::SafeFileName(stamp + channel + "_" + location + "." + station);
}

std::string StationDirectory(const std::string& data_dir, const std::string& station) {
  return platform::JoinPath(data_dir, platform::SafeFileName(station));
}

bool ProveStationDirectoryWritable(const std::string& data_dir, const std::string& station, std::string* error,
                                   platform::FileSystem& files) {
  const std::string directory = StationDirectory(data_dir, station);
  // Either may exist already; a real failure shows in the open. A station
  // directory made here is made durable before any row can point into it
  // (the data directory's own name is left to whoever owns its parent).
  files.MakeDirectory(data_dir);
  if (files.MakeDirectory(directory) && !files.SyncDirectory(data_dir)) {
    *error = FileFailure(data_dir);
    return false;
  }
  const std::string probe = platform::JoinPath(directory, ".selvadur-write-test");
  platform::AppendFile file;
  const char byte = 0;
  if (!file.Open(probe) || !file.Append(&byte, 1)) {
    *error = FileFailure(file.is_open() ? probe : directory);
    file.Close();
    platform::RemoveFile(probe);
    return false;
  }
  const bool closed = file.Close();
  if (!closed) *error = FileFailure(probe);
  platform::RemoveFile(probe);
  return closed;
}

std::string FileFailure(const std::string& path) { return path + ": " + platform::LastSystemError(); }
