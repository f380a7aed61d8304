/*
 * Runs one import from start to end: converts the window to UTC, builds a client from the
 * connection's settings, reads policies and then job sessions, copies them into the utils record
 * types, and hands everything over in one call. GetPolicies has to precede GetJobSessions, because
 * the client passes the pairs it kept on to the session readers. An error at any step returns at
 * once, so nothing is sent for a partial run.
 */
#include "imports/oracleBackup/oracleBackupV1/execute.h"

#include "imports/oracleBackup/oracleBackupV1/client.h"
#include "utils/logs.h"
#include "utils/times.h"

namespace oracleBackupV1 {

std::shared_ptr<imports::ToolExecutor> NewOracleBackup() { return std::make_shared<OracleBackup>(); }

// For example, "2024-05-01T02:00:00+02:00" becomes "2024-05-01 00:00:00".
utils::Result<std::string> convertDateToApiFormat(const std::string& date) {
  auto t = utils::ParseRFC3339(date);
  if (!t) return utils::Fail(t.error());
  return utils::FormatReport({t->unix, utils::Zone::UTC()});
}

utils::Result<std::vector<utils::Policy>> PreparePolicy::ProcessPolicies(
    const std::vector<types::PolicyItem>& items) const {
  std::vector<utils::Policy> out;
  out.reserve(items.size());
  for (const auto& p : items) out.push_back({p.PolicyName, p.AssetName});
  return out;
}

utils::Result<std::vector<utils::JobSession>> PrepareJobSessionProcessor::ProcessJobSessions(
    const std::vector<types::jobSessionItem>& items) const {
  std::vector<utils::JobSession> out;
  out.reserve(items.size());
  // Filled by position: neighbours such as StartTime and EndTime share a type, so a swap would
  // compile unnoticed. The order must follow utils::JobSession.
  for (const auto& i : items)
    out.push_back({i.PolicyName, i.Status, i.StartTime, i.EndTime, i.Size, i.SessionId, i.Level, i.ExpirationAt,
                   i.Type, i.Assets, i.Logs});
  return out;
}

utils::Result<std::vector<utils::RestoreEvidence>> PrepareRestoreProcessor::ProcessRestores(
    const std::vector<restoreItem>& items) const {
  std::vector<utils::RestoreEvidence> out;
  for (const auto& r : items) out.push_back({r.SessionId, r.StartTime, r.EndTime, r.Status, r.Size});
  return out;
}

utils::Status OracleBackup::Execute(repositories::ToolSetting, const http::types::RetrieveConnectionParamsResponse& params,
                                    const std::string& startDate, const std::string& endDate, const utils::Zone&,
                                    const imports::SendDataToServer& sendDataToServer) {
  // Both bounds are parsed before a client exists, so a bad date costs no request.
  auto start = convertDateToApiFormat(startDate);
  if (!start) return utils::Fail(start.error());
  auto end = convertDateToApiFormat(endDate);
  if (!end) return utils::Fail(end.error());

  const auto& s = params.Result;
  // These values are positional too and must follow the field order of Config.
  auto client = GetClient({s.Setting("tenancy_ocid"), s.Setting("user_ocid"), s.Setting("fingerprint"),
                           s.Setting("private_key"), s.Setting("private_key_passphrase"), s.Setting("region")});
  if (auto st = client->Setup(); !st) return st;

  utils::MakeLog("Processing policies...", "info");
  auto pairs = client->GetPolicies();
  if (!pairs) return utils::Fail(pairs.error());
  auto policies = PreparePolicy{}.ProcessPolicies(*pairs);
  if (!policies) return utils::Fail(policies.error());

  utils::MakeLog("Processing job sessions...", "info");
  auto items = client->GetJobSessions(*start, *end);
  if (!items) return utils::Fail(items.error());
  auto sessions = PrepareJobSessionProcessor{}.ProcessJobSessions(*items);
  if (!sessions) return utils::Fail(sessions.error());

  utils::MakeLog("Processing restores...", "info");
  // This importer reads no restores; the empty list fills the third argument of the send call.
  auto restores = PrepareRestoreProcessor{}.ProcessRestores({});
  if (!restores) return utils::Fail(restores.error());

  return sendDataToServer(*sessions, *policies, *restores);
}

}  // namespace oracleBackupV1
