// The waiting registrations of written segments (FlushState::pending).
// Why a queue: a segment's row waits here, in order, until the catalogue
// answers, so nothing is lost while the catalogue is away.
// Why FOFF is the file's length: a segment is appended, so its first sample
// lies where the file ended, whatever earlier runs left in the file.
#pragma once

#include <cstddef>
#include <cstdint>

class AcquisitionConfig;
class CatalogueDb;

// Decides how the segment of stream `stream_index` of channel
// `channel_index`, just written at byte `offset` of its file, enters the
// catalogue (a new row, or lengthening the stream's row), queues that
// registration and moves the stream's row bookkeeping on as if it had been
// made already. A full queue is first offered to the catalogue; only when
// that cannot take any is the registration dropped, with a message.
void PlanRegistration(CatalogueDb& catalogue, AcquisitionConfig& configuration,
                      size_t channel_index, size_t stream_index, int32_t offset);

// Makes the waiting registrations, oldest first, while the catalogue
// answers. A lost connection is made again once per registration; when
// that fails, or the catalogue is busy, the rest waits for the next call.
void RegisterPending(CatalogueDb& catalogue, AcquisitionConfig& configuration);
