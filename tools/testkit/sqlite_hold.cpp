#include "tools/testkit/sqlite_hold.h"

namespace testkit {
namespace {
constexpr char kTimeoutKey[] = "Timeout=";
}  // namespace

std::string AddQuickLockTimeoutSource(const CatalogueFixture& fixture) {
  const std::string path = fixture.dir().File("odbc.ini");
  const std::string configuration = ReadFileBytes(path);
  const size_t name_end = configuration.find(']');
  if (fixture.backend() != CatalogueBackend::kSqlite || name_end == std::string::npos) return "";
  // The driver manager keeps what it read of a data source for the life of
  // the process, so the quick one needs a name of its own.
  const std::string name = fixture.dsn() + "_quick";
  std::string section = "\n[" + name + configuration.substr(name_end);
  const size_t timeout = section.find(kTimeoutKey);
  if (timeout == std::string::npos) return "";
  section.replace(timeout, section.find('\n', timeout) - timeout,
                  kTimeoutKey + std::to_string(kQuickLockTimeoutMs));
  return WriteFileBytes(path, configuration + section) ? name : "";
}

}  // namespace testkit
