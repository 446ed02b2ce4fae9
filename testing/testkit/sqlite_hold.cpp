/*
 * Only a SQLite fixture gets the quick variant; any other backend yields an empty name.
 */
#include "testing/testkit/sqlite_hold.h"

namespace testkit {

std::string AddQuickLockTimeoutSource(const CatalogueFixture& fixture) {
  if (fixture.backend() != CatalogueBackend::kSqlite) return "";
  return fixture.AddSourceVariant("_quick", "Timeout", std::to_string(kQuickLockTimeoutMs));
}

}  // namespace testkit
