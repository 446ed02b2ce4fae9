// A SQLite catalogue held by another connection: a data source on the same
// file that gives up on a held file quickly, so that a test of the hold
// does not wait the data source's full lock timeout at every statement.
#pragma once

#include <string>

#include "testing/testkit/catalogue_fixture.h"

namespace testkit {

// Milliseconds the quick data source waits for a held file.
constexpr int kQuickLockTimeoutMs = 50;

// Adds to the fixture's ODBC configuration a data source like its own but
// with a lock timeout of kQuickLockTimeoutMs, and returns its name (empty on
// failure). The fixture's own connection keeps the usual timeout, so it can
// take the hold with "begin exclusive" and end it with "commit".
std::string AddQuickLockTimeoutSource(const CatalogueFixture& fixture);

}  // namespace testkit
