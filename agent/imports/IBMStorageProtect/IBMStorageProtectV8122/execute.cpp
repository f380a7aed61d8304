/*
 * Runs one import in a fixed sequence: schedules, job sessions, then restores, followed by a
 * single hand-over of the results. The client is shared with the job session processor, which
 * sends further queries for individual rows, while the other two processors only convert rows
 * already read. A failure at any step returns before the hand-over, so partial results are not
 * sent.
 */
#include "imports/IBMStorageProtect/IBMStorageProtectV8122/execute.h"

#include "imports/IBMStorageProtect/IBMStorageProtectV8122/processors.h"
#include "utils/logs.h"

namespace IBMStorageProtectV8122 {

std::shared_ptr<imports::ToolExecutor> NewIBMStorageProtect() { return std::make_shared<IBMStorageProtect>(); }

// "2024-05-01T02:00:00+02:00" becomes "2024-05-01 02:00:00", not midnight UTC. A text that does
// not parse is returned as an error.
utils::Result<std::string> convertDateToApiFormat(const std::string& rfc3339) {
  auto t = utils::ParseRFC3339(rfc3339);
  if (!t) return utils::Fail(t.error());
  return utils::FormatReport(*t);
}

utils::Status IBMStorageProtect::Execute(repositories::ToolSetting,
                                         const http::types::RetrieveConnectionParamsResponse& params,
                                         const std::string& startDate, const std::string& endDate, const utils::Zone&,
                                         const imports::SendDataToServer& sendDataToServer) {
  // Both dates are converted before the client exists, so a malformed date ends the run without a
  // request.
  auto start = convertDateToApiFormat(startDate);
  if (!start) return utils::Fail(start.error());
  auto end = convertDateToApiFormat(endDate);
  if (!end) return utils::Fail(end.error());

  const auto& s = params.Result;
  std::shared_ptr<Client> client = GetClient({s.Setting("api_url"), s.Setting("username"), s.Setting("password")});
  IBMStorageProtectPolicyProcessor policyProcessor;
  IBMStorageProtectJobSessionProcessor jobSessionProcessor(client);
  IBMStorageProtectRestoreProcessor restoreProcessor;

  utils::MakeLog("Processing policies...", "info");
  auto schedules = client->GetPolicies();
  if (!schedules) return utils::Fail(schedules.error());
  std::vector<utils::Policy> policies = policyProcessor.ProcessPolicies(*schedules);

  utils::MakeLog("Processing job sessions...", "info");
  auto rows = client->GetJobSessions(*start, *end);
  if (!rows) return utils::Fail(rows.error());
  // The rows are moved because the processor writes the retention values into them, and they are
  // not needed here afterwards.
  auto sessions = jobSessionProcessor.ProcessJobSessions(std::move(*rows));
  if (!sessions) return utils::Fail(sessions.error());
  // Appended after the schedules' own; equal entries of the two lists are kept both.
  policies.insert(policies.end(), sessions->policies.begin(), sessions->policies.end());

  utils::MakeLog("Processing restores...", "info");
  auto restoreRows = client->GetRestores(*start, *end);
  if (!restoreRows) return utils::Fail(restoreRows.error());

  return sendDataToServer(sessions->sessions, policies, restoreProcessor.ProcessRestores(*restoreRows));
}

}  // namespace IBMStorageProtectV8122
