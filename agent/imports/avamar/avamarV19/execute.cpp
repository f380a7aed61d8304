#include "imports/avamar/avamarV19/execute.h"

#include "imports/avamar/avamarV19/processors.h"
#include "utils/logs.h"

namespace avamarV19 {

std::shared_ptr<imports::ToolExecutor> NewAvamar() { return std::make_shared<Avamar>(); }

utils::Status Avamar::Execute(repositories::ToolSetting, const http::types::RetrieveConnectionParamsResponse& params,
                              const std::string& startDate, const std::string& endDate, const utils::Zone&,
                              const imports::SendDataToServer& sendDataToServer) {
  auto start = convertDateToApiFormat(startDate);
  if (!start) return utils::Fail(start.error());
  auto end = convertDateToApiFormat(endDate);
  if (!end) return utils::Fail(end.error());

  const auto& s = params.Result;
  Config config{s.Setting("api_url"), s.Setting("username"), s.Setting("password"), s.Setting("client_id"),
                s.Setting("client_secret")};
  if (auto st = LoadStatusCodes(); !st) return st;

  std::shared_ptr<Client> client = GetClient(std::move(config));
  AvamarPolicyProcessor policyProcessor(client);
  AvamarJobSessionProcessor jobSessionProcessor(client);
  AvamarRestoreProcessor restoreProcessor(client);

  utils::MakeLog("Processing policies...", "info");
  auto groups = client->GetPolicies();
  if (!groups) return utils::Fail(groups.error());
  auto policies = policyProcessor.ProcessPolicies(*groups);
  if (!policies) return utils::Fail(policies.error());

  utils::MakeLog("Processing job sessions...", "info");
  auto reports = client->GetJobSessions(*start, *end);
  if (!reports) return utils::Fail(reports.error());
  auto sessions = jobSessionProcessor.ProcessJobSessions(reports->first, reports->second);
  if (!sessions) return utils::Fail(sessions.error());

  utils::MakeLog("Processing restores...", "info");
  auto restoreRows = client->GetRestores(*start, *end);
  if (!restoreRows) return utils::Fail(restoreRows.error());
  auto restores = restoreProcessor.ProcessRestores(*restoreRows);
  if (!restores) return utils::Fail(restores.error());

  return sendDataToServer(*sessions, *policies, *restores);
}

}  // namespace avamarV19
