#include "support/demo/demo_data.h"

#include "support/imports/fixture_importer.h"

namespace testsupport {

DemoProduct StartDemoProduct(const TempDir& dir) {
  FixtureRecords r;
  r.jobSessions = {{"Nightly VMs", "success", 1714521600, 1714525200, "53687091200", "1001", "full", 0, "backup",
                    R"([{"name":"vm-web-01"},{"name":"vm-db-01"}])", "[]"},
                   {"SQL logs", "failed", 1714532400, 1714532460, "0", "1002", "transactional", 0, "backup",
                    R"([{"name":"sql-01"}])",
                    R"([{"date":"1714532460","error_code":"E42","message":"media not available"}])"}};
  r.policies = {{"Nightly VMs", "vm-web-01"}, {"Nightly VMs", "vm-db-01"}, {"SQL logs", "sql-01"}};
  r.restores = {{"2001", 1714539600, 1714540200, "success", "1073741824"}};
  dir.write("demo-fixture.json", FixtureJson(r));
  return {FixtureToolName, FixtureToolVersion, {{"fixture_file", dir.file("demo-fixture.json")}}, nullptr};
}

}  // namespace testsupport
