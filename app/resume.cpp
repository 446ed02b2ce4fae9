#include "app/resume.h"

#include <cstdio>
#include <string>

#include "archive/file_name.h"
#include "archive/stream_table.h"
#include "catalogue/catalogue_db.h"
#include "decode/time_conv.h"
#include "link/server_settings.h"
#include "platform/files.h"
#include "platform/ini.h"

namespace {

constexpr const char* kNoRowMessage = "Resume %s_%s: no row in the catalogue\n";
constexpr const char* kStreamMessage = "Resume %s_%s after %s (row of %s)\n";
constexpr const char* kMissingFileMessage = "Resume %s_%s: the file of its newest row is missing: %s\n";
constexpr const char* kWindowMessage = "Resuming from the catalogue at %s\n";
constexpr const char* kNoRowsAtAllMessage = "Nothing of the streams in the catalogue: window %s to %s\n";
// A live request has no end, and without a begin it asks from now.
constexpr const char* kNoRowsLiveMessage = "Nothing of the streams in the catalogue: live from %s\n";
constexpr const char* kNow = "now";
constexpr const char* kFailedMessage = "Catalogue did not answer for %s_%s: not resuming\n";

}  // namespace

bool ResumeFromCatalogue(StreamTable& table, ServerSettings& server, CatalogueDb& catalogue) {
  bool found_any = false;
  double earliest = 0.0;
  const std::string& station = table.settings().station;
  const std::string station_dir = StationDirectory(table.settings().data_dir, station);
  for (ChannelStreams& channel : table.channels) {
    for (StreamBuffer& stream : channel.streams) {
      const char* code = channel.code.c_str();
      const char* location = stream.location.c_str();
      NewestRow row;
      if (catalogue.FetchNewestRow(station, channel.code, stream.location, &row) != CatalogueStatus::kOk) {
        std::printf(kFailedMessage, code, location);
        return false;
      }
      if (!row.found) {
        std::printf(kNoRowMessage, code, location);
        continue;
      }
      stream.registered_end = row.end();
      std::printf(kStreamMessage, code, location, FormatIsoTime(row.end()).c_str(), row.file_name.c_str());
      // The catalogue still holds the row, so its samples count as archived;
      // the operator learns that they are not on disk.
      if (platform::FileSize(platform::JoinPath(station_dir, row.file_name)) < 0) {
        std::printf(kMissingFileMessage, code, location, row.file_name.c_str());
      }
      if (!found_any || row.end() < earliest) earliest = row.end();
      found_any = true;
    }
  }
  if (!found_any) {
    if (server.window_end.empty()) {
      std::printf(kNoRowsLiveMessage, server.window_begin.empty() ? kNow : server.window_begin.c_str());
    } else {
      std::printf(kNoRowsAtAllMessage, server.window_begin.c_str(), server.window_end.c_str());
    }
    return true;
  }
  // The window text holds whole seconds; its begin lies at or before the
  // earliest end, and the blocks before each stream's end are cut when they
  // are buffered.
  server.window_begin = FormatTimeString(earliest);
  table.BeginStreamsAt(ParseTimeString(server.window_begin));
  std::printf(kWindowMessage, server.window_begin.c_str());
  return true;
}
