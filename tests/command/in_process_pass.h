#pragma once
// One connection's import pass run in this process against the central-server stand-in, in a fresh work folder,
// at a fixed clock: the SQL Server importers' pass tests, whose product is the fake driver installed by the test.
//
//   InProcessPass pass(1714590000);
//   auto [ok, feedback] = pass.Run({.connectionId = "conn-be", .toolName = "Backup Exec", .version = "24", ...});
//   pass.central.Uploads() ...
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "command/increment/increment.h"
#include "repositories/repositories.h"
#include "setup/setup.h"
#include "support/database/export_reader.h"
#include "support/http/central_server.h"
#include "support/support.h"
#include "variables/build_values.h"
#include "variables/variables.h"

namespace testsupport {

class InProcessPass {
  // Set up before the central server and torn down after it, as a test's own locals would be.
  TempDir dir_;
  TrustTestCA trust_;
  FakeClock clock_;
  int64_t id_ = 0;

 public:
  struct Connection {
    std::string connectionId{};
    std::string toolName{};
    std::string version{};
    std::map<std::string, std::string> settings{};
    std::string lastCollectDate{};  // "" when the central server sends none
    std::string name = "host01";
    std::string agentId = "AGENT-1";
  };

  explicit InProcessPass(int64_t now) : clock_(now) {
    variables::GPATH = dir_.path();
    variables::GMode = "increment";
    variables::SigningSecret = variables::build::signingSecret;
    setup::SetupDatabase();
  }
  ~InProcessPass() { variables::GPATH.clear(); }

  // Registers the connection with the central server and locally, then runs it once.
  std::pair<bool, std::string> Run(const Connection& c) {
    central.AddConnection({.connectionId = c.connectionId, .tenantId = "tenant-1", .toolName = c.toolName,
                           .settings = c.settings, .lastCollectDate = c.lastCollectDate});
    central.Start();
    variables::GUrl = central.url();
    auto id = repositories::AddToolSetting(c.name, "tenant-1", c.agentId, c.connectionId, c.toolName, c.version, "");
    if (!id) return {false, "cannot store the connection: " + id.error().text()};
    id_ = *id;
    auto stored = repositories::GetToolSettingsById(id_);
    if (!stored) return {false, "cannot read the connection: " + stored.error().text()};
    return increment::Process(*stored, true);
  }

  // The connection as stored after the run.
  auto Stored() const { return repositories::GetToolSettingsById(id_); }

  CentralServer central{variables::build::signingSecret};
};

// Rows read back with their ids cleared, to compare with the rows the records make.
template <typename Row>
std::vector<Row> WithoutIds(std::vector<Row> rows) {
  for (auto& r : rows) r.id = 0;
  return rows;
}

template <typename Record>
auto ExpectedRows(const std::vector<Record>& records) {
  std::vector<decltype(database::ExpectedRow(records.front()))> rows;
  for (const auto& r : records) rows.push_back(database::ExpectedRow(r));
  return rows;
}

}  // namespace testsupport
