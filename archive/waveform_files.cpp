#include "archive/waveform_files.h"

#include <algorithm>
#include <cstdio>

#include "archive/file_name.h"
#include "archive/stream_table.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/report.h"

namespace {

constexpr char kMovedDuringTheRun[] = "moved or replaced while the run wrote it";
constexpr char kWrittenByAnother[] = "lengthened by another writer while the run wrote it";

std::string StationDirOf(const StreamTable& table) {
  return StationDirectory(table.settings().data_dir, table.settings().station);
}

// Notes that `directory` holds a name that is not durable yet.
void NewEntryIn(StreamTable& table, const std::string& directory) {
  auto& directories = table.flush_state.files.unsynced_directories;
  if (std::find(directories.begin(), directories.end(), directory) == directories.end())
    directories.push_back(directory);
}

// Opens the file at `path` of the station directory, which (with the data
// directory) is made only when the file cannot be opened without it: once
// made they stay. Either may exist already; a real failure shows in the
// second open. What it creates is noted for the next sync.
bool OpenInStationDir(StreamTable& table, const std::string& path, OpenWaveformFile& opened) {
  platform::FileSystem& files = *table.flush_state.file_system;
  bool created = false;
  bool ok = files.OpenAppend(opened.file, path, &created);
  if (!ok) {
    const std::string& data_dir = table.settings().data_dir;
    // The data directory's own name is left to whoever owns its parent,
    // which this program may not even read.
    files.MakeDirectory(data_dir);
    if (files.MakeDirectory(StationDirOf(table))) NewEntryIn(table, data_dir);
    ok = files.OpenAppend(opened.file, path, &created);
  }
  if (!ok) {
    platform::ReportFormat("Couldn't open file: %s\n", FileFailure(path).c_str());
    return false;
  }
  if (created) NewEntryIn(table, StationDirOf(table));
  // While a name on its way is not durable, no file of the run counts as
  // being where its rows say.
  opened.new_entry = !table.flush_state.files.unsynced_directories.empty();
  return true;
}

// Syncs `file` when it holds bytes not yet durable; false when that failed.
bool Sync(StreamTable& table, OpenWaveformFile& file) {
  if (!file.unsynced) return true;
  if (!table.flush_state.file_system->SyncData(file.file)) return false;
  file.unsynced = false;
  return true;
}

// Whether the bytes this group appended to `file` lie where its rows will
// say: the file is still at its path and nobody else lengthened it. Asked
// once per commit and file written, not per segment. Says what went wrong
// when not.
bool WrittenWhereItsRowsSay(const OpenWaveformFile& file) {
  if (!file.file.IsAt(file.path)) {
    platform::ReportFormat("Couldn't write file: %s: %s\n", file.path.c_str(), kMovedDuringTheRun);
    return false;
  }
  if (file.file.Size() != file.length) {
    platform::ReportFormat("Couldn't write file: %s: %s\n", file.path.c_str(), kWrittenByAnother);
    return false;
  }
  return true;
}

UnsyncedFile Describe(const OpenWaveformFile& file) {
  return {file.channel_index, file.stream_index, file.file_name};
}

bool IsStreamsFile(const StreamTable& table, const OpenWaveformFile& file) {
  if (file.channel_index >= table.channels.size()) return false;
  const auto& streams = table.channels[file.channel_index].streams;
  return file.stream_index < streams.size() && streams[file.stream_index].file_name == file.file_name;
}

// Syncs the directories that gained a name since their last sync; false,
// after "Couldn't write directory: PATH: reason\n", when one failed (it
// stays to be synced at the next commit).
bool SyncDirectories(StreamTable& table) {
  auto& directories = table.flush_state.files.unsynced_directories;
  while (!directories.empty()) {
    if (!table.flush_state.file_system->SyncDirectory(directories.front())) {
      platform::ReportFormat("Couldn't write directory: %s\n", FileFailure(directories.front()).c_str());
      return false;
    }
    directories.erase(directories.begin());
  }
  return true;
}

}  // namespace

OpenWaveformFile* StreamFile(StreamTable& table, size_t channel_index, size_t stream_index,
                             const std::string& file_name) {
  auto& files = table.flush_state.files.list;
  for (OpenWaveformFile& file : files) {
    if (file.channel_index == channel_index && file.stream_index == stream_index && file.file_name == file_name)
      return &file;
  }
  OpenWaveformFile opened;
  opened.channel_index = channel_index;
  opened.stream_index = stream_index;
  opened.file_name = file_name;
  opened.path = platform::JoinPath(StationDirOf(table), file_name);
  if (!OpenInStationDir(table, opened.path, opened)) return nullptr;
  opened.length = opened.file.Size();
  files.push_back(std::move(opened));
  return &files.back();
}

void ReportWriteFailure(const OpenWaveformFile& file) {
  platform::ReportFormat("Couldn't write file: %s\n", FileFailure(file.path).c_str());
}

std::vector<UnsyncedFile> SyncWaveformFiles(StreamTable& table) {
  auto& files = table.flush_state.files.list;
  std::vector<bool> synced;
  for (OpenWaveformFile& file : files) {
    const bool written = file.unsynced;
    synced.push_back(Sync(table, file));
    if (!synced.back()) {
      ReportWriteFailure(file);
    } else if (written && !WrittenWhereItsRowsSay(file)) {
      // Durable, but elsewhere, or between another writer's bytes: no row
      // may point at them. The stream goes on in the file now at the path.
      synced.back() = false;
    }
  }
  // After the files' data, which their new names point at. A file whose
  // name is not durable gets no row; it is opened anew, and its name
  // synced again, with its next segment.
  const bool names_durable = SyncDirectories(table);
  std::vector<UnsyncedFile> failed;
  size_t index = 0;
  for (auto it = files.begin(); it != files.end();) {
    const bool lost = !synced[index++] || (it->new_entry && !names_durable);
    if (lost) failed.push_back(Describe(*it));
    if (names_durable) it->new_entry = false;
    if (lost || !IsStreamsFile(table, *it)) {
      it = files.erase(it);
    } else {
      ++it;
    }
  }
  return failed;
}

std::vector<UnsyncedFile> CloseAfterWriteError(StreamTable& table, OpenWaveformFile* file) {
  std::vector<UnsyncedFile> failed;
  auto& files = table.flush_state.files.list;
  for (auto it = files.begin(); it != files.end(); ++it) {
    if (&*it != file) continue;
    if (!Sync(table, *it)) failed.push_back(Describe(*it));
    files.erase(it);
    break;
  }
  return failed;
}

void CloseWaveformFiles(StreamTable& table) { table.flush_state.files.list.clear(); }
