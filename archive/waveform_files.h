// The waveform files of a run (FlushState::files). A stream's file stays
// open from its first segment to the end of the run, so a flush costs one
// write; the bytes are made durable once per commit and file, not per
// segment. No reader relies on the close: a row is committed only after the
// bytes it points at are durable, and after the name that leads to them
// (a new file's, a new station directory's: one directory sync per new
// name). The calls go through FlushState::file_system.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class StreamTable;
struct OpenWaveformFile;

// The open file `file_name` of the stream at `channel_index`,
// `stream_index`, opened for appending (the data and station directories
// made when the file cannot be opened without them) when it is not open
// yet. nullptr when the file cannot be opened, after
// "Couldn't open file: PATH: reason\n".
OpenWaveformFile* StreamFile(StreamTable& table, size_t channel_index, size_t stream_index,
                             const std::string& file_name);

// A file whose bytes could not be made durable.
struct UnsyncedFile {
  size_t channel_index = 0;
  size_t stream_index = 0;
  std::string file_name;
};

// Prints "Couldn't write file: PATH: reason\n" for `file`, whose last write
// or sync failed; called before anything else can replace the reason.
void ReportWriteFailure(const OpenWaveformFile& file);

// Makes every file written since its last sync durable (one fdatasync per
// file), then the directories that gained a name since theirs, and closes
// the files their streams have left for a new one. A file whose sync fails
// is reported (ReportWriteFailure), closed and returned: its bytes may be
// lost, so no row may point at them. So is a file written since its last
// sync that is no longer at its path (moved, removed or replaced during
// the run) or that another writer lengthened meanwhile ("Couldn't write
// file: PATH: reason\n"): its new bytes are not where rows would say; the
// stream's next segment opens the file at the path anew. A directory whose sync fails is
// reported ("Couldn't write directory: PATH: reason\n") and synced again
// at the next call; the files opened while it waits are closed and
// returned, as their names may be lost.
std::vector<UnsyncedFile> SyncWaveformFiles(StreamTable& table);

// Closes the file after a failed write. Returns it when bytes written
// earlier could not be made durable first.
std::vector<UnsyncedFile> CloseAfterWriteError(StreamTable& table, OpenWaveformFile* file);

// Closes every file (end of the run); what was written stays in the files.
void CloseWaveformFiles(StreamTable& table);
