// The web service's request reader on arbitrary query strings and POST
// bodies: it never crashes, and a request it takes holds only windows that
// end after they begin, codes it can match quickly and the documented
// choices (nodata 204 or 404, a format).
#include <stddef.h>
#include <stdint.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tools/fdsnws/fdsn_request.h"

namespace {

// A query string as the server gets it: "&"-separated, each "name=value".
std::vector<std::pair<std::string, std::string>> QueryParameters(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> parameters;
  size_t from = 0;
  while (from <= text.size()) {
    size_t to = text.find('&', from);
    if (to == std::string::npos) to = text.size();
    const std::string item = text.substr(from, to - from);
    const size_t equals = item.find('=');
    if (equals == std::string::npos) {
      parameters.emplace_back(item, "");
    } else {
      parameters.emplace_back(item.substr(0, equals), item.substr(equals + 1));
    }
    from = to + 1;
  }
  return parameters;
}

void CheckCodes(const std::vector<std::string>& patterns, bool location) {
  for (const char* code : {"", "ABC", "BHZ", "00", "XX", "  ", "ABCDE"}) fdsnws::MatchesCodes(patterns, code, location);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the service and GET or POST.
  const fdsnws::Service service = static_cast<fdsnws::Service>(data[0] % 3);
  const bool post = (data[0] & 0x4) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  fdsnws::Request request;
  fdsnws::RequestError error;
  const bool taken = post ? fdsnws::ParsePost(service, text, &request, &error)
                          : fdsnws::ParseQuery(service, QueryParameters(text), &request, &error);
  if (!taken) {
    if (error.message.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  if (request.selections.empty() || request.format.empty()) std::abort();
  if (request.nodata != 204 && request.nodata != 404) std::abort();
  for (const fdsnws::Selection& selection : request.selections) {
    if (std::isnan(selection.begin) || std::isnan(selection.end) || !(selection.begin < selection.end)) std::abort();
    CheckCodes(selection.networks, false);
    CheckCodes(selection.stations, false);
    CheckCodes(selection.locations, true);
    CheckCodes(selection.channels, false);
  }
  double t = 0.0;
  if (fdsnws::ParseFdsnTime(text, &t) && !std::isfinite(t)) std::abort();
  return 0;
}
