#include "support/demo/demo_data.h"

#include "support/imports/commvault/fixtures.h"

namespace testsupport {

// A Commvault Command Center stand-in serving a small realistic data set (see its fixtures).
DemoProduct StartDemoProduct(const TempDir&) {
  auto cv = std::make_shared<commvault::Product>();
  commvault::MountFixtures(*cv);
  cv->Start();
  return {"Commvault", "1132",
          {{"api_url", cv->url()}, {"username", "backupadmin"}, {"password", "demo-password"}},
          cv};
}

}  // namespace testsupport
