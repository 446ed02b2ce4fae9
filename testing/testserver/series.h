// One channel of samples that the test server serves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ChannelSeries {
  std::string network;
  std::string station;
  std::string location;  // may be empty (blank location code)
  std::string channel;
  double start_time = 0.0;   // epoch seconds of samples[0]
  double sample_rate = 0.0;  // samples per second
  std::vector<int32_t> samples;
};
