// Shared pieces of the catalogue tests: the backend parameter and a fixture
// that gives each test a fresh catalogue.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/testkit/catalogue_fixture.h"

namespace testkit {

inline std::string BackendParamName(const testing::TestParamInfo<CatalogueBackend>& info) {
  return BackendName(info.param);
}

inline const auto kBothBackends = testing::Values(CatalogueBackend::kSqlite, CatalogueBackend::kPostgres);

// What `action` printed to standard output.
template <typename Action>
std::string CapturedStdout(Action&& action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

// A test on a fresh catalogue of the parameter's backend, schema loaded.
class OnCatalogue : public testing::TestWithParam<CatalogueBackend> {
 protected:
  void SetUp() override {
    fixture_ = std::make_unique<CatalogueFixture>(GetParam());
    ASSERT_TRUE(fixture_->ready()) << fixture_->error();
  }
  CatalogueFixture& fixture() { return *fixture_; }

 private:
  std::unique_ptr<CatalogueFixture> fixture_;
};

}  // namespace testkit
