#pragma once
// The backup product the demo imports from: its tool name, version key and connection settings, with whatever
// stand-in serves it kept alive for the demo's lifetime.
#include <map>
#include <memory>
#include <string>

#include "support/support.h"

namespace testsupport {

struct DemoProduct {
  std::string toolName, version;
  std::map<std::string, std::string> settings;
  std::shared_ptr<void> keepAlive;
};

DemoProduct StartDemoProduct(const TempDir& dir);

}  // namespace testsupport
