// What a logger run prints, split into the lines that report on its
// streams (gaps, and the closing line per stream) and the rest, so that a
// test can compare the rest whole whatever gaps its data hold.
#pragma once

#include <string>

namespace testkit {

struct RunOutput {
  // Everything but the stream reports, in order.
  std::string rest;
  // The closing lines per stream ("Stream BHZ_00: ...").
  std::string stream_ends;
  // The lines naming a gap ("BHZ_00: gap of 7.00 s after ...").
  std::string gaps;
};

RunOutput SplitRunOutput(const std::string& output);

}  // namespace testkit
