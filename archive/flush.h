// The segment flush: append finished segments to their waveform files and
// register them in the catalogue.
#pragma once

#include <cstddef>

class StreamTable;
class CatalogueDb;

// Writes the segment of the stream at `channel_index`, `stream_index`
// (its start, count, rate and calibration as the stream buffer holds them)
// with its `samples`, which may lie elsewhere than the buffer, and queues
// its registration for the next commit.
void FlushSegment(CatalogueDb& catalogue, StreamTable& table, size_t channel_index, size_t stream_index,
                  const float* samples);

// Writes and registers every stream buffer marked flush_pending.
void FlushSegments(CatalogueDb& catalogue, StreamTable& table);

// End of the run: marks every buffer that holds samples and flushes them all.
void FlushAllSegments(CatalogueDb& catalogue, StreamTable& table);
