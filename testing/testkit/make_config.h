// Stream tables for tests, built as the logger builds them.
#pragma once

#include <string>
#include <vector>

#include "archive/stream_table.h"

namespace testkit {

// One configured channel: its code and its location codes, in order ("??"
// stands for the blank code).
using ChannelSetup = ChannelSettings;

// The stream settings of `station` with these channels; each channel here
// has its own locations so that tests can also build tables no INI file
// gives.
StreamSettings MakeStreamSettings(const std::string& station, const std::vector<ChannelSetup>& channels);

// The stream table a run of `station` has with these channels, every stream
// buffer's window beginning at `window_begin`, together with the settings
// it is built from (which a test may still change, as the data directory).
struct ConfiguredStreams {
  ConfiguredStreams(const std::string& station, const std::vector<ChannelSetup>& channels,
                    double window_begin = 0.0)
      : settings(MakeStreamSettings(station, channels)), table(settings, window_begin) {}
  ConfiguredStreams(const ConfiguredStreams&) = delete;
  ConfiguredStreams& operator=(const ConfiguredStreams&) = delete;

  StreamSettings settings;
  StreamTable table;
};

}  // namespace testkit
