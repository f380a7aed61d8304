/*
 * Turns the product's report rows and groups into the records the importer sends: policies, job
 * sessions and restore evidences. Each processor walks its rows in order, asks the Client for
 * details a row lacks, and passes raw values through the small helpers here for names, assets,
 * levels, logs and times. The first failed lookup or unreadable time ends the call with an error,
 * so a caller gets either the complete list or none. Status labels come from the table that
 * LoadStatusCodes fills, which must therefore run first.
 */
#include "imports/avamar/avamarV19/processors.h"

#include <re2/re2.h>

#include <fmt/format.h>

#include "utils/convert.h"
#include "utils/times.h"

namespace avamarV19 {

namespace {

// Plug-in numbers treated as Hyper-V. They decide both which dataset targets count as VMs and
// whether a backup's assets are read from its log.
constexpr int64_t isWindowsHypervVSS = 3032;
constexpr int64_t isWindowsHypervGLR = 3033;
// The LL suffix keeps the product, 3153600000, in 64 bits; it does not fit a 32-bit int.
constexpr int64_t NoEndDateSeconds = 36500LL * 86400;
constexpr int64_t RecentLogSeconds = 3 * 86400;

}  // namespace

// The root domain is already a slash, so joining it the usual way would give "//Gold" instead of
// "/Gold".
std::string resolvePolicyName(const std::string& domain, const std::string& group) {
  if (domain == "/") return "/" + group;
  return domain + "/" + group;
}

bool isHypervPlugin(int64_t n) { return n == isWindowsHypervVSS || n == isWindowsHypervGLR; }

// "ALL" and an empty value name no single VM, so neither may become an asset name.
bool isHypervVM(const std::string& value) { return value != "ALL" && !value.empty(); }

// Takes the text after each "target[n]=" up to the next "<", in log order and with duplicates
// kept. For example, "target[0]=vm-a<br>target[12]=vm b<" gives "vm-a" and "vm b". FindAndConsume
// moves the view past each match, which is what ends the loop.
std::vector<std::string> getHypervVMsFromBackupLog(const std::string& backupLog) {
  static const RE2 target(R"(target\[\d+\]=([^<]+))");
  std::vector<std::string> vms;
  re2::StringPiece in(backupLog);
  std::string vm;
  while (RE2::FindAndConsume(&in, target, &vm)) vms.push_back(vm);
  return vms;
}

// A Hyper-V backup is described by the VMs in its log, any other by its client. With no VM found,
// as when the log is empty, the result is an empty string rather than an empty JSON list or the
// client's name.
utils::Result<std::string> resolveAsset(const std::string& client, int64_t pluginNumber, const std::string& backupLog) {
  std::vector<utils::JobSessionAsset> assets;
  if (isHypervPlugin(pluginNumber)) {
    for (auto& vm : getHypervVMsFromBackupLog(backupLog)) assets.push_back({vm});
    if (assets.empty()) return std::string();
  } else {
    assets.push_back({client});
  }
  return utils::AssetsJson(assets);
}

bool jobLevelWasPromotedToFull(const std::string& log) {
  return log.find("Promoting backup level to full") != std::string::npos;
}

bool hasDifferentialFlag(const std::string& log) {
  for (const char* flag : {R"(value="differential" name="backup-type")", R"(value="differential_full" name="backup-type")",
                           R"(value="differential" name="brtype")", R"(value="differential_full" name="brtype")"})
    if (log.find(flag) != std::string::npos) return true;
  return false;
}

// Promotion is tested first because a promoted backup's log can still carry the differential flag.
// An empty log matches neither test and yields incremental, which is what backups outside the log
// window get.
std::string resolveJobLevel(const std::string& log) {
  if (jobLevelWasPromotedToFull(log)) return utils::JobLevelFull;
  if (hasDifferentialFlag(log)) return utils::JobLevelDifferential;
  return utils::JobLevelIncremental;
}

// Uses the error log if there is one, otherwise the two summaries joined by a space. Long text is
// split into entries that share the same date and code; whatever lies beyond MAX_LOGS parts is
// dropped.
std::string resolveLogs(const std::string& errorLog, const std::string& statusCodeSummary,
                        const std::string& errorCodeSummary, int64_t errorCode, const std::string& date) {
  std::string text = errorLog.empty() ? statusCodeSummary + " " + errorCodeSummary : errorLog;
  std::vector<std::string> parts;
  if (text.size() <= utils::MAX_LOG_MESSAGE_LENGTH) parts.push_back(text);
  else parts = utils::SplitStringIntoParts(text, static_cast<int>(utils::MAX_LOG_MESSAGE_LENGTH));
  std::vector<utils::JobSessionLog> logs;
  for (size_t i = 0; i < parts.size() && i < static_cast<size_t>(utils::MAX_LOGS); ++i)
    if (!parts[i].empty()) logs.push_back({date, std::to_string(errorCode), parts[i]});
  return utils::LogsJson(logs);
}

// True for a wid ending in "#" and digits: "1234#2" matches, "1234#" and "1234" do not.
bool isReplicationSubSession(const std::string& wid) {
  static const RE2 sub(R"(#\d+$)");
  return RE2::PartialMatch(wid, sub);
}

// The caller passes now in, so all open-ended rows of one batch get the same expiry. With now at
// 1714554000 that is 4868154000.
utils::Result<int64_t> resolveExpiration(const std::string& expirationAt, int64_t now) {
  if (expirationAt == "No End Date") return now + NoEndDateSeconds;
  return utils::ConvertDateStringToSeconds(expirationAt, "%Y-%m-%d %H:%M:%S%z");
}

// Shifts the time to UTC and writes zero milliseconds: "2024-03-01T10:00:00-03:00" becomes
// "2024-03-01T13:00:00.000Z".
utils::Result<std::string> convertDateToApiFormat(const std::string& rfc3339) {
  auto t = utils::ParseRFC3339(rfc3339);
  if (!t) return utils::Fail(t.error());
  auto c = utils::ToCivil(t->unix);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.000Z", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// FullMatch rejects any offset other than "Z" and any text without three fraction digits. The
// milliseconds are checked but not captured, so 13:00:00.999 counts as 13:00:00.
utils::Result<int64_t> convertApiDateToTimestamp(const std::string& text) {
  // Exactly "YYYY-MM-DDTHH:MM:SS.mmmZ".
  static const RE2 form(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.\d{3}Z)");
  int64_t y;
  unsigned mo, d, h, mi, s;
  if (!RE2::FullMatch(text, form, &y, &mo, &d, &h, &mi, &s) || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 ||
      mi > 59 || s > 59)
    return utils::Failf("parsing time \"{}\" as \"2006-01-02T15:04:05.000Z\": cannot parse", text);
  return utils::FromCivil({y, mo, d, h, mi, s});
}

// Writes one row per Hyper-V VM named in the group's dataset, then one per member. A group
// "/Silver" with VM target "vm1" and members "m1" and "m2" gives three rows in that order.
utils::Result<std::vector<utils::Policy>> AvamarPolicyProcessor::ProcessPolicies(const std::vector<policyItem>& groups) {
  std::vector<utils::Policy> out;
  for (const auto& g : groups) {
    const std::string name = resolvePolicyName(g.Domain, g.Name);
    auto dataset = client->GetDataset(g.DatasetId);
    if (!dataset) return utils::Fail(dataset.error());
    bool hasHypervVM = false;
    for (const auto& t : dataset->Targets)
      if (isHypervPlugin(t.PluginNumber) && isHypervVM(t.Value)) {
        out.push_back({name, t.Value});
        hasHypervVM = true;
      }
    auto members = client->GetAssets(g.Id);
    if (!members) return utils::Fail(members.error());
    if (!members->empty() || hasHypervVM) {
      for (const auto& m : *members) out.push_back({name, m.Name});
    } else {
      // A group with neither VMs nor members still gets one row with an empty asset, so the policy
      // itself is not lost.
      out.push_back({name, ""});
    }
  }
  return out;
}

// Appends one record per backup to out. Rows before a failing one have already been appended by
// then; ProcessJobSessions discards them by returning only the error.
utils::Status AvamarJobSessionProcessor::processBackups(const std::vector<backupItem>& backups,
                                                        std::vector<utils::JobSession>& out) {
  const int64_t now = utils::Now();
  for (const auto& b : backups) {
    utils::JobSession s;
    s.PolicyName = resolvePolicyName(b.domain, b.group);
    auto start = convertApiDateToTimestamp(b.startDateTime);
    // The raw text travels as debug data, so an unreadable value can be found from the error.
    if (!start) return utils::Fail(utils::WrapErrWithDebug(start.error(), b.startDateTime));
    auto end = convertApiDateToTimestamp(b.endDateTime);
    if (!end) return utils::Fail(utils::WrapErrWithDebug(end.error(), b.endDateTime));
    auto expires = resolveExpiration(b.expirationAt, now);
    if (!expires) return utils::Fail(utils::WrapErrWithDebug(expires.error(), b.expirationAt));
    std::string backupLog;
    // The full log is requested only for backups started within the last three days, which saves a
    // request for each older one. Without it, an older Hyper-V backup has no assets and its level
    // is incremental.
    if (*start >= now - RecentLogSeconds) {
      auto log = client->GetJobSessionLog(b.sessionId);
      if (!log) return utils::Fail(log.error());
      backupLog = std::move(*log);
    }
    auto assets = resolveAsset(b.client, b.pluginNumber, backupLog);
    if (!assets) return utils::Fail(utils::WrapErr(assets.error()));
    // Error logs are requested for every status other than success, whatever the backup's age.
    if (b.statusCode != SuccessStatusCode) {
      auto errors = client->GetJobSessionErrorLogs(b.sessionId);
      if (!errors) return utils::Fail(errors.error());
      s.Logs = resolveLogs(*errors, b.statusCodeSummary, b.errorCodeSummary, b.errorCode, std::to_string(*end));
    }
    s.Status = resolveStatusCode(b.statusCode);
    s.StartTime = *start;
    s.EndTime = *end;
    s.Size = std::to_string(b.size);
    s.SessionId = b.sessionId;
    s.Level = resolveJobLevel(backupLog);
    s.ExpirationAt = *expires;
    s.Type = utils::JobTypeBackup;
    s.Assets = std::move(*assets);
    out.push_back(std::move(s));
  }
  return utils::Ok();
}

utils::Status AvamarJobSessionProcessor::processReplications(const std::vector<replicationItem>& replications,
                                                             std::vector<utils::JobSession>& out) {
  for (const auto& r : replications) {
    // Skipped before the group lookup and the time parsing, so a sub-session costs no request and
    // its other fields cannot fail the run.
    if (isReplicationSubSession(r.wid)) continue;
    auto group = client->GetGroup(r.groupId);
    if (!group) return utils::Fail(group.error());
    utils::JobSession s;
    s.PolicyName = resolvePolicyName(group->Domain, group->Name);
    auto start = convertApiDateToTimestamp(r.startDateTime);
    if (!start) return utils::Fail(start.error());
    auto end = convertApiDateToTimestamp(r.endDateTime);
    if (!end) return utils::Fail(end.error());
    // No log is fetched for replications, so one with a Hyper-V plug-in number gets empty assets.
    auto assets = resolveAsset(r.client, r.pluginNumber, "");
    if (!assets) return utils::Fail(utils::WrapErr(assets.error()));
    if (r.statusCode != SuccessStatusCode) {
      auto errors = client->GetJobSessionErrorLogs(r.sessionId);
      if (!errors) return utils::Fail(errors.error());
      s.Logs = resolveLogs(*errors, r.statusCodeSummary, r.errorCodeSummary, r.errorCode, std::to_string(*end));
    }
    s.Status = resolveStatusCode(r.statusCode);
    s.StartTime = *start;
    s.EndTime = *end;
    s.Size = std::to_string(r.size);
    s.SessionId = r.sessionId;
    s.Level = utils::JobLevelNotDefined;
    // The record's expiry is set to the replication's own end time.
    s.ExpirationAt = *end;
    s.Type = utils::JobTypeReplication;
    s.Assets = std::move(*assets);
    out.push_back(std::move(s));
  }
  return utils::Ok();
}

utils::Result<std::vector<utils::JobSession>> AvamarJobSessionProcessor::ProcessJobSessions(
    const std::vector<backupItem>& backups, const std::vector<replicationItem>& replications) {
  std::vector<utils::JobSession> out;
  if (auto st = processBackups(backups, out); !st) return utils::Fail(st.error());
  if (auto st = processReplications(replications, out); !st) return utils::Fail(st.error());
  return out;
}

// Needs nothing from the Client, as each report row already holds all the values. The braces below
// fill RestoreEvidence by position, so their order must follow its fields.
utils::Result<std::vector<utils::RestoreEvidence>> AvamarRestoreProcessor::ProcessRestores(
    const std::vector<restoreItem>& restores) {
  std::vector<utils::RestoreEvidence> out;
  for (const auto& r : restores) {
    auto start = convertApiDateToTimestamp(r.startTime);
    if (!start) return utils::Fail(utils::WrapErrWithDebug(start.error(), r.startTime));
    auto end = convertApiDateToTimestamp(r.endTime);
    if (!end) return utils::Fail(utils::WrapErrWithDebug(end.error(), r.endTime));
    out.push_back({r.sessionid, *start, *end, resolveStatusCode(r.statusCode), std::to_string(r.size)});
  }
  return out;
}

}  // namespace avamarV19
