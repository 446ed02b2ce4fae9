// The manual pages and --help describe the same keys, defaults and exit
// statuses: a key added to a program without its manual entry, or an entry
// left behind when a key goes, fails here. The pages are the ones the build
// configured (build/man), the help texts come from the built programs.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/testkit/process.h"

namespace {

// One row of a --help table: the key, its default (or what it takes).
struct HelpRow {
  std::string key;
  std::string value;
};

// One tagged paragraph (.TP) of a manual page: the first word of its tag
// and all its text, without font changes.
struct ManItem {
  std::string key;
  std::string text;
};

// A manual page's tagged paragraphs by the heading (.SH or .SS) they stand under.
using ManPage = std::map<std::string, std::vector<ManItem>>;

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Font changes out, \- and \e as the characters they print.
std::string PlainText(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  return std::regex_replace(text, std::regex(R"(\\e)"), "\\");
}

// The arguments of a macro line, double quotes grouping words.
std::vector<std::string> MacroArguments(const std::string& rest) {
  std::vector<std::string> arguments;
  std::string current;
  bool quoted = false;
  bool any = false;
  for (char c : rest) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) arguments.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) arguments.push_back(current);
  return arguments;
}

// The text a line prints: the alternating-font macros (.BI, .BR, ...) join
// their arguments, .B and .I space them.
std::string LineText(const std::string& line) {
  if (line.empty() || line[0] != '.') return PlainText(line);
  const size_t space = line.find(' ');
  const std::string macro = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
  const std::vector<std::string> arguments =
      MacroArguments(space == std::string::npos ? "" : line.substr(space + 1));
  const bool alternating = macro.size() == 2 && std::string("BIR").find(macro[0]) != std::string::npos &&
                           std::string("BIR").find(macro[1]) != std::string::npos;
  std::string text;
  for (const std::string& argument : arguments) text += (alternating || text.empty() ? "" : " ") + argument;
  return PlainText(text);
}

// A key as both sides name it: up to and including its "=", if it has one.
std::string KeyOf(const std::string& word) {
  const size_t equals = word.find('=');
  return equals == std::string::npos ? word : word.substr(0, equals + 1);
}

ManPage ParseManPage(const std::string& page) {
  ManPage parts;
  std::string heading;
  ManItem* item = nullptr;
  bool tag_next = false;
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".\\\"", 0) == 0) continue;
    if (line.rfind(".SH", 0) == 0 || line.rfind(".SS", 0) == 0) {
      const std::vector<std::string> words = MacroArguments(line.size() > 4 ? line.substr(4) : "");
      heading.clear();
      for (const std::string& word : words) heading += (heading.empty() ? "" : " ") + word;
      item = nullptr;
    } else if (line == ".TP") {
      parts[heading].push_back(ManItem{});
      item = &parts[heading].back();
      tag_next = true;
    } else if (line == ".PP" || line == ".RS" || line == ".RE") {
      item = nullptr;
    } else if (item != nullptr) {
      const std::string text = LineText(line);
      if (tag_next) {
        item->key = KeyOf(text.substr(0, text.find_first_of(" ,")));
        tag_next = false;
      }
      item->text += (item->text.empty() ? "" : " ") + text;
    }
  }
  return parts;
}

// The tables of `selvadur --help` by their titles: rows are lines indented
// by exactly two spaces (deeper lines continue the row above), the key and
// the value separated from what follows by two or more spaces.
std::map<std::string, std::vector<HelpRow>> ParseLoggerHelp(const std::string& help) {
  std::map<std::string, std::vector<HelpRow>> tables;
  std::string title;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != ' ' && line.back() == ':') {
      title = line;
    } else if (!title.empty() && line.size() > 2 && line.rfind("  ", 0) == 0 && line[2] != ' ') {
      std::smatch match;
      const std::string row = line.substr(2);
      if (std::regex_search(row, match, std::regex(R"(^(\S+)\s+(.*?)(\s{2,}|$))"))) {
        // The exit statuses have no value column: a number, then what it means.
        const bool exit_table = title.find("Exit status") != std::string::npos;
        tables[title].push_back(HelpRow{match[1], exit_table ? "" : Trim(match[2])});
      }
    }
  }
  return tables;
}

std::set<std::string> KeysOf(const std::vector<ManItem>& items) {
  std::set<std::string> keys;
  for (const ManItem& item : items) {
    // --help itself is no key of the tables.
    if (item.key.rfind("--", 0) != 0) keys.insert(item.key);
  }
  return keys;
}

// What differs between a --help table and the manual's paragraphs for it:
// a key on one side only, or a default (a value that is not a bracketed
// remark) missing from the key's paragraph. Empty when they agree.
std::vector<std::string> Differences(const std::vector<HelpRow>& rows, const std::vector<ManItem>& items) {
  std::vector<std::string> differences;
  std::set<std::string> help_keys;
  for (const HelpRow& row : rows) {
    help_keys.insert(row.key);
    bool found = false;
    for (const ManItem& item : items) {
      if (item.key != row.key) continue;
      found = true;
      if (!row.value.empty() && row.value[0] != '(' && item.text.find(row.value) == std::string::npos)
        differences.push_back(row.key + ": the manual does not say \"" + row.value + "\"");
    }
    if (!found) differences.push_back(row.key + ": in --help, not in the manual");
  }
  for (const std::string& key : KeysOf(items)) {
    if (help_keys.count(key) == 0) differences.push_back(key + ": in the manual, not in --help");
  }
  return differences;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ManPage ManPageOf(const std::string& name) {
  const std::string page = ReadText(std::string(SELVADUR_BINARY_DIR) + "/man/" + name);
  EXPECT_FALSE(page.empty()) << "no manual page " << name << " in the build";
  return ParseManPage(page);
}

std::string HelpOf(const std::string& program) {
  const testkit::ProcessResult result = testkit::RunProcess({program, "--help"});
  EXPECT_EQ(result.exit_status, 0) << program;
  return result.output;
}

// Where each table of `selvadur --help` is described.
struct LoggerPart {
  const char* help_title;  // a part of the table's title
  const char* page;
  const char* heading;
};
constexpr LoggerPart kLoggerParts[] = {
    {"Command-line keys", "selvadur.1", "OPTIONS"},
    {"section GROUP<N>", "selvadur.ini.5", "Section GROUP<N>"},
    {"section SYSTEM", "selvadur.ini.5", "Section SYSTEM"},
    {"Sections DATABASE and DATA", "selvadur.ini.5", "Sections DATABASE and DATA"},
    {"Exit status", "selvadur.1", "EXIT STATUS"},
};

const LoggerPart* PartFor(const std::string& title) {
  for (const LoggerPart& part : kLoggerParts) {
    if (title.find(part.help_title) != std::string::npos) return &part;
  }
  return nullptr;
}

TEST(ManPages, DescribeEveryKeyDefaultAndExitStatusOfTheLoggersHelp) {
  const auto tables = ParseLoggerHelp(HelpOf(SELVADUR_BIN));
  ASSERT_EQ(tables.size(), std::size(kLoggerParts)) << "a table of --help has no place in the manual";
  for (const auto& [title, rows] : tables) {
    const LoggerPart* part = PartFor(title);
    ASSERT_NE(part, nullptr) << "--help table \"" << title << "\" has no place in the manual";
    const ManPage page = ManPageOf(part->page);
    ASSERT_EQ(page.count(part->heading), 1u) << part->page << " has no part " << part->heading;
    EXPECT_EQ(Differences(rows, page.at(part->heading)), std::vector<std::string>{})
        << part->page << ", " << part->heading;
  }
}

// The check itself finds a key the manual lacks and a default it misstates.
TEST(ManPages, ComparisonNamesAMissingKeyAndAWrongDefault) {
  const auto tables = ParseLoggerHelp(HelpOf(SELVADUR_BIN));
  std::vector<HelpRow> group;
  for (const auto& [title, rows] : tables) {
    if (title.find("section GROUP<N>") != std::string::npos) group = rows;
  }
  ASSERT_FALSE(group.empty());
  std::vector<ManItem> items = ManPageOf("selvadur.ini.5").at("Section GROUP<N>");
  ASSERT_EQ(Differences(group, items), std::vector<std::string>{});
  for (auto item = items.begin(); item != items.end();) {
    if (item->key == "STATUS") {
      item = items.erase(item);
    } else {
      if (item->key == "SRV_TYPE") item->text = "The server kind. Default: seed.";
      ++item;
    }
  }
  EXPECT_EQ(Differences(group, items),
            (std::vector<std::string>{"SRV_TYPE: the manual does not say \"xfer\"", "STATUS: in --help, not in the manual"}));
}

#if defined(SELVADUR_EXTRACT_BIN)
// The archive tools name their keys in their usage text and their exit
// statuses in its last line.
std::set<std::string> ToolKeys(const std::string& help) {
  std::set<std::string> keys;
  const std::regex key(R"(\b([a-z]+=))");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), key); it != std::sregex_iterator(); ++it)
    keys.insert((*it)[1]);
  return keys;
}

// The optional keys the usage shows with a value, [key=value]: the value
// is the default or the choices, which the manual repeats.
std::map<std::string, std::string> ToolKeyValues(const std::string& help) {
  std::map<std::string, std::string> values;
  const std::regex optional(R"(\[([a-z]+=)([^\]\s]+)\])");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), optional); it != std::sregex_iterator(); ++it)
    values[(*it)[1]] = (*it)[2];
  return values;
}

std::set<std::string> ToolExitStatuses(const std::string& help) {
  std::set<std::string> statuses;
  const size_t at = help.find("Exit status:");
  if (at == std::string::npos) return statuses;
  const std::string line = help.substr(at, help.find('\n', at) - at);
  const std::regex status(R"((\d+) )");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), status); it != std::sregex_iterator(); ++it)
    statuses.insert((*it)[1]);
  return statuses;
}

TEST(ManPages, DescribeEveryKeyAndExitStatusOfTheArchiveTools) {
  const struct {
    const char* program;
    const char* page;
  } tools[] = {
      {SELVADUR_EXTRACT_BIN, "selvadur-extract.1"},
      {SELVADUR_CHECK_BIN, "selvadur-check.1"},
      {SELVADUR_PLOT_BIN, "selvadur-plot.1"},
#if defined(SELVADUR_FDSNWS_BIN)
      {SELVADUR_FDSNWS_BIN, "selvadur-fdsnws.1"},
#endif
  };
  for (const auto& tool : tools) {
    SCOPED_TRACE(tool.page);
    const std::string help = HelpOf(tool.program);
    const ManPage page = ManPageOf(tool.page);
    ASSERT_EQ(page.count("OPTIONS"), 1u);
    ASSERT_EQ(page.count("EXIT STATUS"), 1u);
    EXPECT_EQ(KeysOf(page.at("OPTIONS")), ToolKeys(help));
    EXPECT_EQ(KeysOf(page.at("EXIT STATUS")), ToolExitStatuses(help));
    EXPECT_FALSE(ToolExitStatuses(help).empty());
    for (const auto& [key, value] : ToolKeyValues(help)) {
      for (const ManItem& item : page.at("OPTIONS")) {
        if (item.key == key) EXPECT_NE(item.text.find(key + value), std::string::npos) << key << value;
      }
    }
  }
}
#endif

}  // namespace
