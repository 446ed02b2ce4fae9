// The file-system calls through which archive/ writes the waveform files,
// as one interface: a test can watch their order (what was created, what
// was made durable, and when) while every call still reaches the disk, as
// a test drives platform::Clock.
#pragma once

#include <string>

#include "platform/append_file.h"
#include "platform/files.h"

namespace platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual bool MakeDirectory(const std::string& path) { return platform::MakeDirectory(path); }
  virtual bool OpenAppend(AppendFile& file, const std::string& path, bool* created) {
    return file.Open(path, created);
  }
  virtual bool SyncData(AppendFile& file) { return file.SyncData(); }
  virtual bool SyncDirectory(const std::string& path) { return platform::SyncDirectory(path); }
};

// The calls as they are.
FileSystem& SystemFileSystem();

}  // namespace platform
