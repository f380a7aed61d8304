#pragma once
// Shared set-up of the Commvault tests: a log folder, the test CA, a stand-in product, a clock whose sleeps are
// recorded instead of waited, and the settings that point the importer at the stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imports/commvault/commvaultV1132/api/client.h"
#include "imports/commvault/commvaultV1132/execute.h"
#include "support/http/tls.h"
#include "support/imports/kit.h"
#include "support/imports/commvault/fixtures.h"
#include "support/support.h"
#include "utils/times.h"
#include "variables/variables.h"

namespace commvaultV1132::testkit {

using FakeClock = testsupport::FakeClock;

class CommvaultTest : public testsupport::ImporterTest {};

inline api::Config ConfigFor(const std::string& url) { return {url, "backupadmin", "c2VjcmV0"}; }

// A login reply the stand-in gives by default.
inline testsupport::Fixture LoginOk(const std::string& token = "QSDK token-1") {
  return {.body = R"({"token":")" + token + R"(","userName":"backupadmin"})"};
}

}  // namespace commvaultV1132::testkit
