#pragma once
// A test-only importer, registered only in test builds as "Fixture Tool" / "1". It reads its records from the JSON
// file named by the connection setting "fixture_file":
//   {"job_sessions": [{"PolicyName": ..., "Status": ..., "StartTime": 1, ..., "Assets": "[...]", "Logs": "[]"}],
//    "policies": [{"PolicyName": ..., "AssetName": ...}],
//    "restores": [{"SessionId": ..., "StartTime": 1, "EndTime": 2, "Status": ..., "Size": ...}]}
// Setting "fail" = text: Execute fails with that text before sending. Setting "skip_send" = "true": returns success
// without calling the send callback. Setting "warning" = text: AddLog at level warning before sending.
// Every call's window texts and zone are remembered for in-process tests.
#include <string>
#include <vector>

#include "imports/executor.h"

namespace testsupport {

inline constexpr const char* FixtureToolName = "Fixture Tool";
inline constexpr const char* FixtureToolVersion = "1";

struct FixtureCall {
  std::string startDate, endDate, zone;
};

class FixtureImporter : public imports::ToolExecutor {
 public:
  utils::Status Execute(repositories::ToolSetting tool, const http::types::RetrieveConnectionParamsResponse& params,
                        const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                        const imports::SendDataToServer& sendDataToServer) override;
  std::vector<FixtureCall> calls;
};

// Registers a FixtureImporter (returned) under FixtureToolName; call before the local store is seeded.
std::shared_ptr<FixtureImporter> RegisterFixtureImporter();

struct FixtureRecords {
  std::vector<utils::JobSession> jobSessions;
  std::vector<utils::Policy> policies;
  std::vector<utils::RestoreEvidence> restores;
};
// The JSON text of a fixture file holding records.
std::string FixtureJson(const FixtureRecords& r);

}  // namespace testsupport
