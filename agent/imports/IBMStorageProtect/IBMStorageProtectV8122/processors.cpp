/*
 * Turns the rows read by the client into the policies, job sessions and restores that are sent on.
 * Policies and restores are plain conversions, one output per row. Job sessions need more: for
 * each row the retention is settled first, then the expiration, the policy and the level, and last
 * the logs, with extra queries through the client on the way. Instants are reported from Secs
 * alone, while the times put into those queries have the server's offset added.
 */
#include "imports/IBMStorageProtect/IBMStorageProtectV8122/processors.h"

#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "utils/checked.h"
#include "utils/codes.h"
#include "utils/convert.h"
#include "utils/logcut.h"
#include "utils/logs.h"

namespace IBMStorageProtectV8122 {

namespace {

// 9999 days of 86400 seconds, used as the lifetime of data without a limit.
constexpr int64_t NineThousandNineHundredNinetyNineDays = 863913600;

// Spellings that differ in case, such as FULL and Full, have separate entries. The input is a
// row's action, or its activity type for VMware rows; getJobLevel settles the database backup
// types before it gets here.
constexpr utils::CodeWord<std::string_view> kLevels[] = {
    {"SEL", utils::JobLevelFull},
    {"FULL", utils::JobLevelFull},
    {"Full", utils::JobLevelFull},
    {"ARCH", utils::JobLevelFull},
    {"ARCHIVE", utils::JobLevelFull},
    {"SELECTIVE", utils::JobLevelFull},
    {"IMAGEBACKUP", utils::JobLevelFull},
    {"Periodic Full - Full", utils::JobLevelFull},
    {"Incremental Forever - Full", utils::JobLevelFull},
    {"INCR", utils::JobLevelIncremental},
    {"Incremental", utils::JobLevelIncremental},
    {"INCREMENTAL", utils::JobLevelIncremental},
    {"Periodic Full - Incremental", utils::JobLevelIncremental},
    {"Incremental Forever - Incremental", utils::JobLevelIncremental},
    {"DIFF", utils::JobLevelDifferential},
    {"difffull", utils::JobLevelDifferential},
    {"DIFFERENTIAL", utils::JobLevelDifferential},
    {"DIFF_DBBACKUP", utils::JobLevelDifferential},
    {"log", utils::JobLevelTransactional},
    {"BACKUP", utils::JobLevelNotDefined},
    {"COMMAND", utils::JobLevelNotDefined},
    {"Unknown", utils::JobLevelNotDefined},
    {"NOT_DEFINED", utils::JobLevelNotDefined},
};

// A type not listed here is passed on unchanged by getJobType, so a new server type shows up under
// its raw name.
constexpr utils::CodeWord<std::string_view> kTypes[] = {
    {"BACKUP", utils::JobTypeBackup},
    {"NAS Backup", utils::JobTypeBackup},
    {"NAS Backup to TSM Storage", utils::JobTypeBackup},
    {"FULL_DBBACKUP", utils::JobTypeBackup},
    {"INCR_DBBACKUP", utils::JobTypeBackup},
    {"DIFF_DBBACKUP", utils::JobTypeBackup},
    {"ARCHIVE", utils::JobTypeArchive},
    {"REPLICATION", utils::JobTypeReplication},
    {"copy", utils::JobTypeCopy},
    {"verify", utils::JobTypeVerify},
};

// Messages over 1024 bytes keep their first 1021 bytes and "...".
constexpr utils::CutRule kMessageCut{.limit = 1024, .cutAtLimit = false, .keep = 1021, .onCharBoundary = false};

bool isSuccessfulStatus(const std::string& s) { return s == "0"; }
bool isVmNotFoundStatus(const std::string& s) { return s == "4390"; }
// A status of 0 is not enough: a row with status 0 and severity W still counts as unsuccessful, so
// its logs are fetched.
bool isSuccessJobSession(const jobSessionItem& r) { return isSuccessfulStatus(r.Status) && !isSeverityAlert(r.Severity); }

// A leading plus is removed because from_chars does not accept one. Parsing must consume the whole
// text, so "12x", an empty text, a lone "+" and a number beyond 64 bits all give no value.
std::optional<int64_t> WholeNumber(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// An absent domain or TCP name equals an empty one here, so two rows differing only in that are
// the same policy.
bool isPolicyInList(const policyItem& p, const std::vector<policyItem>& list) {
  for (const auto& q : list)
    if (p.DomainName.value_or("") == q.DomainName.value_or("") && p.ScheduleName == q.ScheduleName &&
        p.NodeName == q.NodeName && p.TcpName.value_or("") == q.TcpName.value_or(""))
      return true;
  return false;
}

// The server's clock time of a value, checked: a sum past 64 bits names the session.
utils::Result<int64_t> ServerClock(const TimestampColumn& t, int64_t extra, const jobSessionItem& row) {
  // The two additions are checked one by one, so an overflow in either is reported. With Secs
  // 1714550400, Tzo 7200 and extra 5 the result is 1714557605.
  auto s = utils::CheckedAdd(t.Secs, t.Tzo, fmt::format("time of session {}", row.SessionId));
  if (!s) return s;
  return utils::CheckedAdd(*s, extra, fmt::format("time of session {}", row.SessionId));
}

}  // namespace

// Sessions and policies both get their names from here, which keeps a session's PolicyName equal
// to the name of its policy.
std::string makePolicyName(const std::optional<std::string>& domainName, const std::string& scheduleName) {
  if (!domainName) return scheduleName;
  return fmt::format("{} ({})", scheduleName, *domainName);
}

// Without a TCP name the node name is returned even if empty, and assetResolve relies on that
// empty result to choose its fallback.
std::string makeAssetName(const std::string& nodeName, const std::optional<std::string>& tcpName) {
  if (!tcpName) return nodeName;
  if (nodeName.empty()) return *tcpName;
  return fmt::format("{} ({})", nodeName, *tcpName);
}

std::vector<utils::Policy> IBMStorageProtectPolicyProcessor::ProcessPolicies(const std::vector<policyItem>& rows) const {
  std::vector<utils::Policy> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back({makePolicyName(r.DomainName, r.ScheduleName), makeAssetName(r.NodeName, r.TcpName)});
  return out;
}

std::vector<utils::RestoreEvidence> IBMStorageProtectRestoreProcessor::ProcessRestores(
    const std::vector<restoreItem>& rows) const {
  std::vector<utils::RestoreEvidence> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    // A restore that ended with code 0 but has failed objects must not pass as successful, so it
    // gets -1. Other codes are kept as they are.
    std::string status = (r.Status == 0 && r.Failed > 0) ? "-1" : std::to_string(r.Status);
    out.push_back({std::to_string(r.SessionId), r.StartTime.Secs, r.EndTime.Secs, status, std::to_string(r.Bytes)});
  }
  return out;
}

bool isSeverityAlert(const std::string& s) { return s == "E" || s == "D" || s == "W" || s == "S"; }

// A row without an activity type, or with SESSION_END, stands for the whole session; other
// activity types mark a part of one.
bool isSubJob(const jobSessionItem& r) { return r.ActivityType && *r.ActivityType != "SESSION_END"; }

// The schedule name wins, then the type decides, then the node. An unscheduled backup of NODE1
// becomes "(EXT) NODE1", and one without a node just "(EXT)".
std::string getPolicyName(const jobSessionItem& r) {
  if (!r.ScheduleName.empty()) return r.ScheduleName;
  if (isDBBackupJob(r.Type)) return "(IDB) localhost";
  if (r.Type == "REPLICATION") return "(RPL) " + r.Address.value_or("");
  if (r.NodeName.empty()) return "(EXT)";
  return "(EXT) " + r.NodeName;
}

// Database backups are settled first because ProcessJobSessions does no retention lookup for them.
// For the rest Retonly goes before DefaultRetonly: "30" gives the start plus 2592000 seconds,
// NOLIMIT gives 9999 days. An empty or unreadable value makes the session expire at its own end.
utils::Result<int64_t> getJobRetentionTimestamp(const jobSessionItem& r) {
  if (isDBBackupJob(r.Type)) return r.StartTime.Secs + NineThousandNineHundredNinetyNineDays;
  if (r.Type == "REPLICATION") return r.EndTime.Secs;
  std::string text = utils::TrimSpace(r.Retonly);
  if (text.empty()) text = utils::TrimSpace(r.DefaultRetonly);
  if (text.empty()) return r.EndTime.Secs;
  if (text == "NOLIMIT") return r.StartTime.Secs + NineThousandNineHundredNinetyNineDays;
  // The multiplication and the sum are checked, so a huge number of days returns an error naming
  // the session instead of wrapping round.
  if (auto days = WholeNumber(text))
    return utils::CheckedAddScaled(r.StartTime.Secs, *days, 86400, fmt::format("retention of session {}", r.SessionId));
  return r.EndTime.Secs;
}

// The presence of a level is tested before the type, so a database backup without an action is
// also not defined. When there is one, the three database types decide by themselves and its text
// is ignored.
std::string getJobLevel(const std::optional<std::string>& level, const std::string& type) {
  if (!level) return utils::JobLevelNotDefined;
  if (type == "FULL_DBBACKUP") return utils::JobLevelFull;
  if (type == "INCR_DBBACKUP") return utils::JobLevelIncremental;
  if (type == "DIFF_DBBACKUP") return utils::JobLevelDifferential;
  return utils::MapCode<std::string_view>(kLevels, *level, utils::JobLevelNotDefined,
                                          fmt::format("Job level not defined: {}. Job type: {}", *level, type));
}

std::string getJobType(const std::string& type) {
  return utils::MapCode<std::string_view>(kTypes, type, type, "Job type not defined: " + type);
}

// Builds the comma-separated numbers for the log query. Details of "SESSION_LIST: 12, 15" on
// session 20 give "12,15,20", and on session 15 just "12,15". A session id of -1 means none and
// gives an empty text when there is no usable list.
std::string getSessionList(const jobSessionItem& r) {
  const std::string own = r.SessionId == -1 ? "" : std::to_string(r.SessionId);
  if (isDBBackupJob(r.Type)) return own;
  static constexpr std::string_view marker = "SESSION_LIST: ";
  const auto at = r.ActivityDetails.find(marker);
  // A marker that occurs twice leaves it unclear which list counts, so the row's own id is used,
  // as when there is no marker.
  if (at == std::string::npos || r.ActivityDetails.find(marker, at + 1) != std::string::npos) return own;
  const std::string_view rest = std::string_view(r.ActivityDetails).substr(at + marker.size());
  if (rest.empty()) return own;
  // Only whole numbers reach the query; a list that does not read as such counts as absent.
  std::vector<int64_t> numbers;
  size_t start = 0;
  // The bound includes the end of the text so that a trailing comma yields one last empty piece.
  // That piece is no number, so the whole list is dropped in favour of the own id.
  while (start <= rest.size()) {
    size_t comma = rest.find(',', start);
    if (comma == std::string_view::npos) comma = rest.size();
    auto n = WholeNumber(utils::TrimSpace(rest.substr(start, comma - start)));
    if (!n) return own;
    numbers.push_back(*n);
    start = comma + 1;
  }
  if (r.SessionId != -1 && std::find(numbers.begin(), numbers.end(), r.SessionId) == numbers.end())
    numbers.push_back(r.SessionId);
  std::string out;
  for (auto n : numbers) out += (out.empty() ? "" : ",") + std::to_string(n);
  return out;
}

// VMware rows name the machine in SubEntity. The others try node and TCP name, then the address
// for a replication, and end at localhost, so outside the VMware case the asset is not empty.
std::string assetResolve(const jobSessionItem& r) {
  if (r.ActivityDetails == "VMware") return r.SubEntity;
  std::string asset = makeAssetName(r.NodeName, r.TcpName);
  if (asset.empty() && r.Type == "REPLICATION") asset = r.Address.value_or("");
  if (asset.empty()) asset = "localhost";
  return asset;
}

utils::Result<std::string> logResolve(Client& client, const jobSessionItem& r) {
  // Successful sessions return here without a query, which saves a request for each of them.
  if (isSuccessJobSession(r)) return std::string();
  auto start = ServerClock(r.StartTime, 0, r);
  if (!start) return utils::Fail(start.error());
  // The end is extended by 5 seconds so that messages logged just after the session ended are
  // still found.
  auto end = ServerClock(r.EndTime, 5, r);
  if (!end) return utils::Fail(end.error());
  auto rows = client.GetJobSessionLogs(*start, *end, r.NodeName, r.ScheduleName, getSessionList(r), r.Type);
  if (!rows) return utils::Fail(rows.error());
  if (isSeverityAlert(r.Severity)) {
    // The summary row already carries its worst message. It is added only if the log reply lacks
    // the same text, otherwise it would be listed twice.
    bool seen = std::any_of(rows->begin(), rows->end(), [&](const JobSessionLog& l) { return l.Message == r.LogMessage; });
    if (!seen) rows->push_back({r.LogDate, r.LogMessage});
  }
  std::vector<utils::JobSessionLog> logs;
  for (const auto& l : utils::KeepEntries(std::move(*rows))) {
    // The code is taken from the uncut message. Without a space, find returns npos and the whole
    // message becomes the code.
    const std::string code = l.Message.substr(0, l.Message.find(' '));
    logs.push_back({std::to_string(l.DateTime.Secs), code, utils::CutLogText(l.Message, kMessageCut)});
  }
  if (logs.empty()) return std::string();
  return utils::LogsJson(logs);
}

// The rows come by value because the retention fields are filled in here. The first error other
// than a tolerated lookup failure ends the whole conversion, and the sessions built so far are
// discarded.
utils::Result<JobSessionsResult> IBMStorageProtectJobSessionProcessor::ProcessJobSessions(
    std::vector<jobSessionItem> rows) {
  JobSessionsResult out;
  std::vector<policyItem> gathered;
  for (auto& r : rows) {
    if (!isDBBackupJob(r.Type)) {
      auto start = ServerClock(r.StartTime, 0, r);
      if (!start) return utils::Fail(start.error());
      auto end = ServerClock(r.EndTime, 0, r);
      if (!end) return utils::Fail(end.error());
      auto retention = client->GetJobSessionRetention(*start, *end, r.NodeName, r.Type);
      // A server error of the lookup is tolerated, known by its status; the domain's retention stands in.
      if (!retention && retention.error().status() != 500) return utils::Fail(retention.error());
      // The fallback also applies when the lookup succeeds but both values are empty. With an
      // archive retention of 365 and a backup retention of 30, an ARCHIVE row gets 365 and a
      // BACKUP row 30. If just one value is set, both are copied and getJobRetentionTimestamp
      // picks the filled one.
      if (!retention || (retention->Retonly.empty() && retention->DefaultRetonly.empty())) {
        r.Retonly = r.DefaultRetonly =
            std::to_string(isArchiveJobType(r.Type) ? r.DomainArchiveRetention : r.DomainBackupRetention);
      } else {
        r.Retonly = retention->Retonly;
        r.DefaultRetonly = retention->DefaultRetonly;
      }
    }
    // This has to follow the block above, since it reads the retention fields set there.
    auto expiration = getJobRetentionTimestamp(r);
    if (!expiration) return utils::Fail(expiration.error());
    const std::string policyName = getPolicyName(r);
    std::string status = r.Status;
    // Only the local copy changes. logResolve reads the untouched row and reaches the same verdict
    // from its status and severity.
    if (isSuccessfulStatus(status) && isSeverityAlert(r.Severity)) status = utils::Crverror;

    std::optional<policyItem> newPolicy;
    std::string level;
    // VMware rows take the machine as the policy's asset and the level from the activity type,
    // even when they have a schedule. With status 4390 they are treated like ordinary rows.
    if (r.ActivityDetails == "VMware" && !isVmNotFoundStatus(status)) {
      newPolicy = policyItem{r.DomainName, policyName, r.SubEntity, std::nullopt};
      level = getJobLevel(r.ActivityType, r.Type);
    } else {
      // Scheduled rows add no policy here because the schedule query supplies theirs. Database
      // backups and replications without a schedule add none either.
      if (r.ScheduleName.empty() && !isDBBackupJob(r.Type) && r.Type != "REPLICATION")
        newPolicy = policyItem{r.DomainName, policyName, r.NodeName, r.TcpName};
      level = getJobLevel(r.Action, r.Type);
    }
    if (newPolicy && !isPolicyInList(*newPolicy, gathered)) gathered.push_back(*newPolicy);
    // Partial rows are skipped only after their policy is gathered, so a machine seen just in such
    // rows still appears among the policies. Skipping here also avoids their log query.
    if (isSubJob(r)) continue;

    auto logs = logResolve(*client, r);
    if (!logs) return utils::Fail(logs.error());
    utils::JobSession s;
    s.PolicyName = makePolicyName(r.DomainName, policyName);
    s.Status = status;
    s.StartTime = r.StartTime.Secs;
    s.EndTime = r.EndTime.Secs;
    s.Size = std::to_string(r.Size);
    s.SessionId = std::to_string(r.SessionId);
    s.Level = level;
    s.ExpirationAt = *expiration;
    s.Type = getJobType(r.Type);
    s.Assets = utils::AssetsJson({{assetResolve(r)}});
    s.Logs = std::move(*logs);
    out.sessions.push_back(std::move(s));
  }
  // Duplicates were removed while gathering, so this conversion keeps one policy for each distinct
  // combination of domain, name, node and TCP name.
  out.policies = IBMStorageProtectPolicyProcessor().ProcessPolicies(gathered);
  return out;
}

}  // namespace IBMStorageProtectV8122
