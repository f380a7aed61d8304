/*
 * Turns finished backup jobs into job session records. GetJobSessions reads the retention levels
 * and the job list, parks the orphans in the run state, then starts a worker task for each parent
 * job with a usable policy name. A task adds up the family, merges stored children, reads the
 * job's detail and, for a failed job, gathers logs. The tasks share the levels and the family
 * index, which they just read, plus the stored children and the run state, which lock themselves
 * where they change. ConvertJobSessions runs after the tasks have ended and maps words, times and
 * sizes.
 */
#include "imports/netBackup/netBackupV104/jobSessions.h"

#include <array>

#include <fmt/format.h>

#include "http/client.h"
#include "utils/checked.h"
#include "utils/codes.h"
#include "utils/convert.h"
#include "utils/logcut.h"
#include "utils/logs.h"
#include "utils/pool.h"
#include "utils/times.h"

namespace netBackupV104 {

using utils::json::Json;
using utils::json::Node;
using utils::json::Read;

namespace {

// Text of the single entry setJobLogs writes when a failed job yields no usable log entry, so that
// its logs are not empty.
constexpr const char* UnknownLogMessage =
    "The log retrieval failed due to one of the following reasons: no logs were generated, insufficient "
    "permissions, disabled logging or network issues.";

// Messages longer than 2048 bytes keep their first 2044 and "...".
constexpr utils::CutRule LogCut{.limit = utils::MAX_LOG_MESSAGE_LENGTH, .cutAtLimit = false,
                                .keep = utils::MAX_LOG_MESSAGE_LENGTH - 4, .suffix = "...", .onCharBoundary = true};

// Keys match exactly and by letter case: "BACKUP" is found, "backup" is not. The types that
// isValidJobType drops have no row here, so they still go through the warning for unmapped types.
constexpr std::array<utils::CodeWord<std::string_view>, 11> JobTypes{{
    {"BACKUP", utils::JobTypeBackup},
    {"GENERIC", utils::JobTypeBackup},
    {"DBBACKUP", utils::JobTypeBackup},
    {"SNAPSHOT", utils::JobTypeBackup},
    {"TRIAL_BACKUP", utils::JobTypeBackup},
    {"ARCHIVE", utils::JobTypeArchive},
    {"VERIFY", utils::JobTypeVerify},
    {"DUPLICATE", utils::JobTypeCopy},
    {"REPLICATE", utils::JobTypeReplication},
    {"SNAPREPLICATE", utils::JobTypeReplication},
    {"CLOUD_SNAPSHOT_REPLICATE", utils::JobTypeReplication},
}};

// The empty key has a row of its own, so a job without a schedule type becomes "not defined"
// without a warning.
constexpr std::array<utils::CodeWord<std::string_view>, 13> JobLevels{{
    {"FULL", utils::JobLevelFull},
    {"FULL_BACKUP", utils::JobLevelFull},
    {"USER_BACKUP", utils::JobLevelFull},
    {"USER_ARCHIVE", utils::JobLevelFull},
    {"CUMULATIVE_INCREMENTAL", utils::JobLevelIncremental},
    {"CUMULATIVE_INCREMENTAL_BACKUP", utils::JobLevelIncremental},
    {"DIFFERENTIAL_INCREMENTAL", utils::JobLevelDifferential},
    {"DIFFERENTIAL_INCREMENTAL_BACKUP", utils::JobLevelDifferential},
    {"TRANSACTION_LOG", utils::JobLevelTransactional},
    {"TRANSACTION_LOG_BACKUP", utils::JobLevelTransactional},
    {"ARCHIVE_REDO_LOG_BACKUP", utils::JobLevelTransactional},
    {"APPLICATION_BACKUP", utils::JobLevelNotDefined},
    {"", utils::JobLevelNotDefined},
}};

}  // namespace

utils::Status FromJson(const Node& j, retentionLevel& r) {
  if (auto st = Read(j, "id", r.Id); !st) return st;
  const auto a = utils::json::Find(j, "attributes");
  // A level without attributes keeps a period of 0, which later makes the expiry equal to the
  // start time.
  if (!a || a->is_null()) return utils::Ok();
  if (!a->is_object()) return utils::Fail(utils::json::TypeError(*a, "object", "attributes"));
  return Read(*a, "retentionPeriodInSeconds", r.RetentionPeriodInSeconds);
}

utils::Status FromJson(const Node& j, retentionLevelsResponse& r) { return Read(j, "data", r.Data); }

utils::Status FromJson(const Node& j, jobSessionDetail& d) {
  // The braced list runs each Read before All sees the results, so a failing field does not stop
  // the later ones from being read.
  return utils::json::All({Read(j, "policyName", d.PolicyName), Read(j, "status", d.Status),
                           Read(j, "startTime", d.StartTime), Read(j, "endTime", d.EndTime),
                           Read(j, "jobId", d.SessionId), Read(j, "scheduleType", d.Level),
                           Read(j, "retentionLevel", d.ExpirationAt), Read(j, "jobType", d.Type),
                           Read(j, "clientName", d.Asset)});
}

utils::Status FromJson(const Node& j, jobSessionDetailResponse& r) {
  if (auto st = Read(j, "id", r.Id); !st) return st;
  const auto data = utils::json::Find(j, "data");
  // A missing or null "data" is accepted and leaves the attributes at their defaults; a value of
  // another kind is a type error.
  if (!data || data->is_null()) return utils::Ok();
  if (!data->is_object()) return utils::Fail(utils::json::TypeError(*data, "object", "data"));
  return Read(*data, "attributes", r.Attributes);
}

std::string ToJsonText(const jobSessionResponse& r) {
  // The keys differ from the product's own ("session_id", not "jobId"), and their order is part of
  // the warning text that the tests compare.
  utils::json::OrderedJson j{{"policy_name", r.PolicyName}, {"status", r.Status},       {"start_time", r.StartTime},
                             {"end_time", r.EndTime},       {"size", r.Size},           {"session_id", r.SessionId},
                             {"level", r.Level},            {"expiration_at", r.ExpirationAt}, {"type", r.Type},
                             {"assets", r.Assets},          {"logs", r.Logs}};
  return utils::json::Compact(j);
}

utils::Result<jobSessionDetailResponse> fetchJobDetail(NetBackupClient& client, const std::string& id) {
  auto body = client.makeRequestGet("/admin/jobs/" + http::PathSegmentEscape(id), {});
  if (!body) return utils::Fail(body.error());
  auto detail = utils::json::Decode<jobSessionDetailResponse>(*body);
  // The body goes into the error because a decoding error alone would not show what the product
  // answered.
  if (!detail) return utils::Fail(utils::WrapErrWithDebug(detail.error(), *body));
  return detail;
}

jobSessionResponse createJobSessionResponse(uint64_t kilobytes, const jobSessionDetail& d) {
  // ExpirationAt and Logs stay at their defaults here; setRetentionPeriod and processFailedJob
  // fill them afterwards. The size is handed in because it covers the family, not just this job.
  jobSessionResponse r;
  r.PolicyName = d.PolicyName;
  r.Status = d.Status;
  r.StartTime = d.StartTime;
  r.EndTime = d.EndTime;
  r.Size = kilobytes;
  r.SessionId = d.SessionId;
  r.Level = d.Level;
  r.Type = d.Type;
  r.Assets = utils::AssetsJson({utils::JobSessionAsset{d.Asset}});
  return r;
}

void setRetentionPeriod(jobSessionResponse& r, const retentionLevelsResponse& levels, const jobSessionDetail& d) {
  // The detail gives the level as a number and the level list as text, so the number is turned
  // into text for the comparison. The first match wins, and an unknown level leaves ExpirationAt
  // as it was.
  const std::string want = std::to_string(d.ExpirationAt);
  for (const auto& l : levels.Data)
    if (l.Id == want) {
      r.ExpirationAt = l.RetentionPeriodInSeconds;
      return;
    }
}

utils::Result<int64_t> ParseApiTime(const std::string& text) {
  constexpr const char* layout = "%Y-%m-%dT%H:%M:%S.000Z";
  auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  // The length is tested first, so the indexes up to 23 are valid in the tests after it: 19
  // characters of date and time, a point, three digits and "Z" make 24.
  if (text.size() != 24 || text[19] != '.' || !digit(20) || !digit(21) || !digit(22) || text[23] != 'Z')
    return utils::Failf("parsing time \"{}\" as \"{}\": cannot parse", text, layout);
  // The milliseconds are dropped, not rounded: "11:00:00.999Z" gives the same second as
  // "11:00:00.000Z". Impossible dates are left to the date reader to refuse.
  return utils::ConvertDateStringToSeconds(std::string_view(text).substr(0, 19), "%Y-%m-%dT%H:%M:%S");
}

utils::Result<utils::JobSessionLog> createLogEntry(const std::string& message, const std::string& severity,
                                                   const std::string& timestamp) {
  auto at = ParseApiTime(timestamp);
  if (!at) return utils::Fail(at.error());
  // The time is kept as decimal text, for example "1714561200", and a message of 3000 bytes
  // becomes 2044 bytes plus "...", 2047 in all.
  return utils::JobSessionLog{std::to_string(*at), severity, utils::CutLogText(message, LogCut)};
}

std::vector<utils::JobSessionLog> extractErrorLogs(const tryLogsResponse& tries) {
  std::vector<utils::JobSessionLog> out;
  for (const auto& t : tries.Data)
    for (const auto& e : t.TryLogEntries) {
      // The lower-case copy serves the comparison alone; the entry keeps the product's spelling,
      // so "ERROR" stays "ERROR".
      const std::string sev = utils::ToLowerASCII(e.Severity);
      if (sev != "error" && sev != "warning" && sev != "critical") continue;
      if (auto entry = createLogEntry(e.Message, e.Severity, e.Timestamp)) out.push_back(std::move(*entry));
    }
  return out;
}

void setJobLogs(jobSessionResponse& r, std::vector<utils::JobSessionLog> entries) {
  if (entries.empty()) entries.push_back({std::to_string(utils::Now()), "Unknown", UnknownLogMessage});
  r.Logs = utils::LogsJson(utils::KeepEntries(std::move(entries), utils::MAX_LOGS));
}

void processFailedJob(NetBackupClient& client, jobSessionResponse& r, const RelationMap& relations) {
  std::vector<utils::JobSessionLog> gathered;
  // The whole family is searched, since the cause may lie in a child. A relation that holds logs
  // is used as it is, even when they contain no entries; one without logs costs a request.
  for (const auto& [jobId, stored] : relations) {
    tryLogsResponse tries;
    if (stored) {
      tries = *stored;
    } else {
      auto body = client.makeRequestGet("/admin/jobs/" + std::to_string(jobId) + "/try-logs", {});
      if (!body) continue;
      auto decoded = utils::json::Decode<tryLogsResponse>(*body);
      if (!decoded) continue;
      tries = std::move(*decoded);
    }
    // Entries of the whole family go into one list, so the limit in setJobLogs applies to the
    // family: if the first job gives twelve, later ones add nothing.
    for (auto& e : extractErrorLogs(tries)) gathered.push_back(std::move(e));
  }
  setJobLogs(r, std::move(gathered));
}

std::string getJobType(const jobSessionResponse& r) {
  // The warning's text holds the whole record: made only for a type that is not mapped.
  if (auto w = utils::FindCode(std::span<const utils::CodeWord<std::string_view>>(JobTypes), std::string_view(r.Type)))
    return std::string(*w);
  // Reached for unmapped types: MapCode gives back the product's own text as fallback, so "IMPORT"
  // stays "IMPORT".
  return utils::MapCode(std::span<const utils::CodeWord<std::string_view>>(JobTypes), std::string_view(r.Type), r.Type,
                        fmt::format("Job type not defined: {}.\n Original data: {}", r.Type, ToJsonText(r)));
}

std::string getJobLevel(const std::string& scheduleType) {
  if (auto w = utils::FindCode(std::span<const utils::CodeWord<std::string_view>>(JobLevels), std::string_view(scheduleType)))
    return std::string(*w);
  // Unlike getJobType, the fallback is a fixed word and the product's text appears in the warning
  // alone.
  return utils::MapCode(std::span<const utils::CodeWord<std::string_view>>(JobLevels), std::string_view(scheduleType), utils::JobLevelNotDefined,
                        fmt::format("Job level not defined: {}.", scheduleType));
}

bool isValidJobType(const std::string& jobType) {
  // A list of exclusions: a type unknown to JobTypes is still reported. It expects the product's
  // type, not the mapped word.
  return jobType != "DQTS" && jobType != "MCONTENTS" && jobType != "SNAPDUPE";
}

utils::Result<std::vector<utils::JobSession>> ConvertJobSessions(const std::vector<jobSessionResponse>& responses) {
  std::vector<utils::JobSession> out;
  for (const auto& r : responses) {
    // Runs before the validity check on purpose of order: a dropped type such as "DQTS" still
    // leaves its warning, which the tests expect.
    const std::string type = getJobType(r);
    if (!isValidJobType(r.Type)) continue;
    auto start = ParseApiTime(r.StartTime);
    // One unreadable time fails the whole conversion, not just its own record.
    if (!start) return utils::Fail(start.error());
    auto end = ParseApiTime(r.EndTime);
    if (!end) return utils::Fail(end.error());
    auto size = utils::ConvertSize(std::to_string(r.Size), "KB", "B");
    if (!size) return utils::Fail(size.error());
    // Expiry is start plus retention, with overflow reported as an error: 1714561200 + 1209600
    // gives 1715770800.
    auto expires = utils::CheckedAdd(*start, r.ExpirationAt, "expiry of job " + std::to_string(r.SessionId));
    if (!expires) return utils::Fail(expires.error());
    utils::JobSession s;
    s.PolicyName = r.PolicyName;
    s.Status = std::to_string(r.Status);
    s.StartTime = *start;
    s.EndTime = *end;
    s.Size = *size;
    s.SessionId = std::to_string(r.SessionId);
    s.Level = getJobLevel(r.Level);
    s.ExpirationAt = *expires;
    s.Type = type;
    s.Assets = r.Assets;
    s.Logs = r.Logs;
    out.push_back(std::move(s));
  }
  return out;
}

namespace {

// One parent job: its family, its merged stored children, its detail and, when it failed, its logs. A detail
// that cannot be had leaves the job out (no record, no error).
utils::Status processSingleParentJob(NetBackupClient& client, const FamilyIndex& list,
                                     const retentionLevelsResponse& levels, StoredChildren& stored,
                                     const jobSessionListData& parent, RunState& run,
                                     utils::WorkerGroup<jobSessionResponse>::Sink& sink) {
  auto family = getSize(list, parent.Attributes.JobId, parent.Attributes.Size);
  if (!family) return utils::Fail(utils::WrapErr(family.error()));
  // Merging can add kilobytes and relations to the family, so it must come before the record takes
  // the size and before the logs are gathered.
  if (auto st = stored.Merge(*family, parent.Attributes.JobId, true, run); !st) return st;
  auto detail = fetchJobDetail(client, parent.Id);
  if (!detail) return utils::Ok();
  jobSessionResponse r = createJobSessionResponse(family->kilobytes, detail->Attributes);
  setRetentionPeriod(r, levels, detail->Attributes);
  // Any status other than 0 counts as failed; with status 0 the logs stay empty and no log request
  // is made.
  if (r.Status != 0) processFailedJob(client, r, family->relations);
  sink.Add(std::move(r));
  return utils::Ok();
}

}  // namespace

utils::Result<std::vector<utils::JobSession>> GetJobSessions(NetBackupClient& client, const std::string& windowStart,
                                                             RunState& run) {
  auto levelsBody = client.makeRequestGet("/config/retentionlevels", {});
  if (!levelsBody) return utils::Fail(utils::WrapErr(levelsBody.error()));
  auto levels = utils::json::Decode<retentionLevelsResponse>(*levelsBody);
  if (!levels) return utils::Fail(utils::WrapErrWithDebug(levels.error(), *levelsBody));

  auto list = fetchJobList(client, windowStart, BackupTypeClause);
  if (!list) return utils::Fail(list.error());
  const auto parents = filterParentJobs(*list);
  run.JobSessionChildren = collectChildrenJobs(*list);
  // Logs are written into the run's own items, so the orphans must be stored there first.
  if (auto st = updateChildrenWithLogs(client, run.JobSessionChildren); !st) return utils::Fail(st.error());

  auto handler = repositories::GetRunningJobs<jobSessionListData>(run.connectionId, repositories::RunningJobType::Backup);
  if (!handler) return utils::Fail(utils::WrapErr(handler.error()));

  // The index keeps pointers into the list, which must therefore stay alive and unchanged until
  // the tasks are done. Building it once spares each task a pass over the list.
  const FamilyIndex index(*list);
  std::vector<jobSessionResponse> responses;
  {
    // Declared before the group, and so destroyed after it, because the tasks use it by reference.
    StoredChildren stored(*handler);
    utils::WorkerGroup<jobSessionResponse> group(Workers, utils::KeepFailure::Last);
    for (const auto& parent : parents) {
      // Such a job gets no task, hence no record and no merging of its stored children.
      if (policyNameIsNull(parent.Attributes.PolicyName)) continue;
      // Each task has its own copy of the parent; the other names are references, which hold
      // because Wait comes before the end of their scope.
      group.Run([&, parent](auto& sink) {
        return processSingleParentJob(client, index, *levels, stored, parent, run, sink);
      });
    }
    // Waiting comes before Close since tasks may still read rows through the handler, and Close
    // comes before the check so that it also runs after a failure.
    auto done = group.Wait();
    (void)handler->Close();
    if (!done) return utils::Fail(done.error());
    responses = std::move(*done);
  }
  return ConvertJobSessions(responses);
}

}  // namespace netBackupV104
