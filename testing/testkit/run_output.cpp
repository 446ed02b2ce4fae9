#include "testing/testkit/run_output.h"

#include <sstream>

namespace testkit {

RunOutput SplitRunOutput(const std::string& output) {
  RunOutput split;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    // A gap line names the stream first: "CHA_LOC: gap of ...".
    const size_t colon = line.find(": gap of ");
    const bool gap = colon != std::string::npos && line.find(' ') == colon + 1 && line.find('_') < colon;
    std::string& to = line.rfind("Stream ", 0) == 0 ? split.stream_ends : gap ? split.gaps : split.rest;
    to += line + "\n";
  }
  return split;
}

}  // namespace testkit
