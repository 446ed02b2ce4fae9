// Resuming a run where the catalogue ends (RESUME=catalogue).
#pragma once

class CatalogueDb;
class StreamTable;
struct ServerSettings;

// For every configured stream, looks up the end of its newest FILELIST row
// (TBEGIN + TQTY, just after its last registered sample) and keeps it as
// the stream's registered end, before which nothing is archived again. The
// window then begins at the earliest of these ends, cut to the whole second
// (the stream buffers' begin time follows, so files are named after it);
// streams without a row do not count, and with no row at all the window is
// left as loaded. `server`'s window is the one moved: call it before the
// link is made. Prints what it resumed from, per stream.
//
// False when the catalogue could not answer: a run that started anyway
// would archive again what the catalogue already holds.
bool ResumeFromCatalogue(StreamTable& table, ServerSettings& server, CatalogueDb& catalogue);
