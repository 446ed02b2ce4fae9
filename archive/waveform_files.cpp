#include "archive/waveform_files.h"

#include <cstdio>

#include "archive/file_name.h"
#include "archive/stream_table.h"
#include "platform/files.h"
#include "platform/ini.h"

namespace {

std::string PathOf(const StreamTable& table, const std::string& file_name) {
  return platform::JoinPath(StationDirectory(table.settings().data_dir, table.settings().station), file_name);
}

bool OpenInStationDir(const StreamTable& table, const std::string& path, platform::AppendFile& file) {
  if (file.Open(path)) return true;
  // Made only when the file cannot be opened without them: once made they
  // stay. Either may exist already; a real failure shows in the second open.
  platform::MakeDirectory(table.settings().data_dir);
  platform::MakeDirectory(StationDirectory(table.settings().data_dir, table.settings().station));
  if (file.Open(path)) return true;
  std::printf("Couldn't open file: %s\n", FileFailure(path).c_str());
  return false;
}

// Syncs `file` when it holds bytes not yet durable; false when that failed.
bool Sync(OpenWaveformFile& file) {
  if (!file.unsynced) return true;
  if (!file.file.SyncData()) return false;
  file.unsynced = false;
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

}  // namespace

OpenWaveformFile* StreamFile(StreamTable& table, size_t channel_index, size_t stream_index,
                             const std::string& file_name, std::vector<UnsyncedFile>* unsynced) {
  auto& files = table.flush_state.files.list;
  const std::string path = PathOf(table, file_name);
  for (auto it = files.begin(); it != files.end(); ++it) {
    if (it->channel_index != channel_index || it->stream_index != stream_index || it->file_name != file_name)
      continue;
    if (it->file.IsAt(path)) return &*it;
    if (!Sync(*it)) {
      ReportWriteFailure(*it);
      unsynced->push_back(Describe(*it));
    }
    files.erase(it);
    break;
  }
  OpenWaveformFile opened;
  opened.channel_index = channel_index;
  opened.stream_index = stream_index;
  opened.file_name = file_name;
  opened.path = path;
  if (!OpenInStationDir(table, path, opened.file)) return nullptr;
  files.push_back(std::move(opened));
  return &files.back();
}

void ReportWriteFailure(const OpenWaveformFile& file) {
  std::printf("Couldn't write file: %s\n", FileFailure(file.path).c_str());
}

std::vector<UnsyncedFile> SyncWaveformFiles(StreamTable& table) {
  std::vector<UnsyncedFile> failed;
  auto& files = table.flush_state.files.list;
  for (auto it = files.begin(); it != files.end();) {
    const bool synced = Sync(*it);
    if (!synced) {
      ReportWriteFailure(*it);
      failed.push_back(Describe(*it));
    }
    if (!synced || !IsStreamsFile(table, *it)) {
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
    if (!Sync(*it)) failed.push_back(Describe(*it));
    files.erase(it);
    break;
  }
  return failed;
}

void CloseWaveformFiles(StreamTable& table) { table.flush_state.files.list.clear(); }
