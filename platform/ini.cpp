#include "platform/ini.h"

#include <cctype>
#include <climits>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace platform {
namespace {

// Views, not copies: a lookup reads the whole text, often several times
// per setting, and allocates only the value it returns.
std::string_view Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// The UTF-8 byte-order mark some editors write at the start of a file.
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";
constexpr size_t kUtf8ByteOrderMarkLength = sizeof kUtf8ByteOrderMark - 1;

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The whole file; empty when it cannot be read, which reads as a file
// without the key.
std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Finds the raw value of section/key in INI text; false when absent. The
// first match wins.
bool FindValue(const std::string& section, const std::string& key, std::string_view rest,
               std::string* value) {
  bool in_section = false;
  bool first_line = true;
  while (!rest.empty()) {
    const size_t line_feed = rest.find('\n');
    std::string_view line = rest.substr(0, line_feed);
    rest.remove_prefix(line_feed == std::string_view::npos ? rest.size() : line_feed + 1);
    // A byte-order mark is no part of the first line's text.
    if (first_line && line.substr(0, kUtf8ByteOrderMarkLength) == kUtf8ByteOrderMark)
      line.remove_prefix(kUtf8ByteOrderMarkLength);
    first_line = false;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view text = Trim(line);
    if (text.empty() || text[0] == ';' || text[0] == '#') continue;
    if (text[0] == '[') {
      const size_t close = text.find(']');
      if (close == std::string_view::npos) continue;
      in_section = EqualNoCase(Trim(text.substr(1, close - 1)), section);
      continue;
    }
    if (!in_section) continue;
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    if (!EqualNoCase(Trim(text.substr(0, equals)), key)) continue;
    std::string_view raw = Trim(text.substr(equals + 1));
    // A value wholly enclosed in matching quotes loses them.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front())
      raw = raw.substr(1, raw.size() - 2);
    value->assign(raw);
    return true;
  }
  return false;
}

}  // namespace

std::string GetProfileStringFromText(const std::string& section, const std::string& key,
                                     const std::string& default_value, std::string_view text) {
  std::string value;
  if (!FindValue(section, key, text, &value)) value = default_value;
  if (value.size() > kProfileValueMax) value.resize(kProfileValueMax);
  return value;
}

std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& default_value, const std::string& path) {
  return GetProfileStringFromText(section, key, default_value, ReadFileText(path));
}

int ReadDecimalInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<int>(value);
}

int GetProfileIntFromText(const std::string& section, const std::string& key, int default_value,
                          std::string_view text) {
  std::string value;
  if (!FindValue(section, key, text, &value)) return default_value;
  return ReadDecimalInt(value);
}

int GetProfileInt(const std::string& section, const std::string& key, int default_value,
                  const std::string& path) {
  return GetProfileIntFromText(section, key, default_value, ReadFileText(path));
}

}  // namespace platform
