// The waiting registrations of written segments (FlushState::pending).
// Why a queue: a segment's row waits here, in order, until the catalogue
// answers, so nothing is lost while the catalogue is away.
// Why FOFF is the file's length: a segment is appended, so its first sample
// lies where the file ended, whatever earlier runs left in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class StreamTable;
class CatalogueDb;

// Decides how the segment of stream `stream_index` of channel
// `channel_index`, just written at byte `offset` of its file, enters the
// catalogue (a new row, or lengthening the stream's row), queues that
// registration and moves the stream's row bookkeeping on as if it had been
// made already. A full queue is first offered to the catalogue; only when
// that cannot take any is the registration dropped, with a message.
void PlanRegistration(CatalogueDb& catalogue, StreamTable& table,
                      size_t channel_index, size_t stream_index, int32_t offset);

// Commits the waiting registrations. First each waveform file they point
// at is made durable (one fdatasync per file written since the last
// commit), so that no committed row can outlive its samples in a power
// cut; a file whose sync fails loses its waiting registrations, with a
// message, since its bytes may be lost. Then the registrations are made,
// oldest first: one alone commits itself, several go into one transaction.
// A lost connection is made again once; when that fails, or the catalogue
// is busy or refuses the commit, everything waits, in order, until a new
// registration is queued (or the end of the run) and is tried again then.
void CommitRegistrations(CatalogueDb& catalogue, StreamTable& table);

struct FlushState;
// Whether registrations wait for a commit that may be tried now: some
// wait, and none was queued since the last commit failed.
bool HasCommitWork(const FlushState& state);

// Drops the waiting registrations that point at `file_name` of the stream:
// its bytes were not made durable. The stream then starts a new row.
void DropRegistrationsOf(StreamTable& table, size_t channel_index, size_t stream_index,
                         const std::string& file_name);
