// The segment flush: append finished segments to their waveform files and
// register them in the catalogue.
#pragma once

class StreamTable;
class CatalogueDb;

// Writes and registers every stream buffer marked flush_pending.
void FlushSegments(CatalogueDb& catalogue, StreamTable& table);

// End of the run: marks every buffer that holds samples and flushes them all.
void FlushAllSegments(CatalogueDb& catalogue, StreamTable& table);
