// A file held open for appending: a stream's waveform file stays open for
// the whole run, so a flush costs one write instead of an open, a write and
// a close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace platform {

class AppendFile {
 public:
  AppendFile() = default;
  // Closes the file; an error is not reported then (call Close to see it).
  ~AppendFile() { Close(); }
  AppendFile(AppendFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  AppendFile& operator=(AppendFile&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Closes what is open, then opens `path` for appending, creating the file
  // (not its directories) when it is missing; `*created` (when given) tells
  // whether it was, for a new name is durable only once its directory is
  // synced (SyncDirectory). False when it cannot be opened.
  bool Open(const std::string& path, bool* created = nullptr);
  bool is_open() const { return handle_ >= 0; }
  // Whether `path` still names the open file: false once the file was
  // moved, removed or replaced (or `path` names another file).
  bool IsAt(const std::string& path) const;
  // The file's length now: where the next append lands. -1 when unknown.
  int64_t Size() const;
  // Appends all `length` bytes at the file's end. False when not all of
  // them could be written.
  bool Append(const void* data, size_t length);
  // Makes every byte appended so far durable: on stable storage, together
  // with the length that reaches them. False when the system reports a
  // failure (the bytes may then be lost).
  bool SyncData();
  // Closes the file. False when the system reported an error; the file is
  // closed either way. Does nothing when nothing is open.
  bool Close();

 private:
  // The system's handle (a descriptor, or a Windows HANDLE); -1 when closed.
  intptr_t handle_ = -1;
};

}  // namespace platform
