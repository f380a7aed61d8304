#pragma once
// Shared set-up of the NetBackup tests: a folder with an empty import.db, the test CA, a clock whose sleeps are
// recorded instead of waited, and a product stand-in with the client pointed at it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "imports/netBackup/netBackupV104/client.h"
#include "repositories/repositories.h"
#include "support/http/product_server.h"
#include "support/imports/kit.h"
#include "support/imports/netBackup/product.h"
#include "support/support.h"
#include "variables/variables.h"

namespace netBackupV104::testkit {

namespace nb = testsupport::netBackup;

class NetBackupTest : public testsupport::ImporterTest {
 protected:
  void SetUp() override {
    ImporterTest::SetUp();
    CreateStore();
  }
  Config ConfigFor(const std::string& url) const { return {url, "admin", "pw", "", ""}; }
  std::unique_ptr<NetBackupClient> Client() { return std::make_unique<NetBackupClient>(ConfigFor(product.url())); }

  testsupport::FakeClock clock;  // 2024-05-01T08:00:00Z
  testsupport::ProductServer product;
};

}  // namespace netBackupV104::testkit
