#include "imports/azureBackup/azureBackupV1/execute.h"

#include <fmt/format.h>

#include "imports/azureBackup/azureBackupV1/api/client.h"
#include "utils/logs.h"
#include "utils/times.h"

namespace azureBackupV1 {

std::shared_ptr<imports::ToolExecutor> NewAzureBackup() { return std::make_shared<AzureBackup>(); }

utils::Result<std::string> convertDateToApiFormat(const std::string& date) {
  auto t = utils::ParseRFC3339(date);
  if (!t) return utils::Fail(t.error());
  // Azure reads the filter's dates as UTC: a text left in its own offset would move the window.
  auto c = utils::ToCivil(t->unix, 0);
  unsigned hour12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} {}", c.year, c.month, c.day, hour12, c.minute, c.second,
                     c.hour < 12 ? "AM" : "PM");
}

utils::Status AzureBackup::Execute(repositories::ToolSetting, const http::types::RetrieveConnectionParamsResponse& params,
                                   const std::string& startDate, const std::string& endDate, const utils::Zone&,
                                   const imports::SendDataToServer& sendDataToServer) {
  auto start = convertDateToApiFormat(startDate);
  if (!start) return utils::Fail(start.error());
  auto end = convertDateToApiFormat(endDate);
  if (!end) return utils::Fail(end.error());

  const auto& s = params.Result;
  api::AzureBackupClient client({.SubscriptionId = s.Setting("subscription_id"),
                                 .DirectoryId = s.Setting("directory_id"),
                                 .ClientId = s.Setting("client_id"),
                                 .ClientSecret = s.Setting("client_secret")});
  if (auto st = client.MakeRequestLogin(); !st) return st;
  if (auto st = client.getResourceGroups(); !st) return st;
  if (auto st = client.getVaults(); !st) return st;

  utils::MakeLog("Processing policies...", "info");
  auto policies = client.GetPolicies();
  if (!policies) return utils::Fail(policies.error());

  utils::MakeLog("Processing job sessions...", "info");
  auto sessions = client.GetJobSessions(*start, *end);
  if (!sessions) return utils::Fail(sessions.error());

  utils::MakeLog("Processing restores...", "info");
  auto restores = client.GetRestores(*start, *end);
  if (!restores) return utils::Fail(restores.error());

  return sendDataToServer(api::endpoints::ProcessJobSessions(*sessions), api::endpoints::ProcessPolicies(*policies),
                          api::endpoints::ProcessRestores(*restores));
}

}  // namespace azureBackupV1
