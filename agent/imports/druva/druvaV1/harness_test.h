#pragma once
// Shared set-up of the Druva tests: the importer fixture with its own local store, the stand-in product, a
// clock whose sleeps are recorded instead of waited, and the zone of the machine set per test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "imports/druva/druvaV1/api/client.h"
#include "repositories/repositories.h"
#include "support/imports/kit.h"
#include "support/imports/druva/product.h"
#include "support/support.h"
#include "variables/variables.h"

namespace druvaV1::testkit {

using FakeClock = testsupport::FakeClock;

// Sets TZ for one test and puts the old value back.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

class DruvaTest : public testsupport::ImporterTest {
 protected:
  void SetUp() override {
    testsupport::ImporterTest::SetUp();
    CreateStore();  // running jobs are kept there
  }

  // A client of the stand-in (started on first use).
  std::shared_ptr<api::ApiClient> Client() {
    if (!started_) {
      druva.Start();
      started_ = true;
    }
    return api::GetApiClient({.ApiUrl = druva.url(), .ClientId = testsupport::druva::ClientId,
                              .SecretKey = testsupport::druva::SecretKey, .OrganizationId = testsupport::druva::Org,
                              .Location = utils::Zone::UTC()});
  }

  ScopedTZ tz{"UTC"};
  FakeClock clock;
  testsupport::druva::Product druva;
  bool started_ = false;
};

}  // namespace druvaV1::testkit
