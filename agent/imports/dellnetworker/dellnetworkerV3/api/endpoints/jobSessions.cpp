// Backup and clone jobs of the window as job sessions, gathered from their job groups, saving sessions and the
// backups those sessions wrote.
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "http/client.h"
#include "imports/dellnetworker/dellnetworkerV3/api/endpoints/endpoints.h"
#include "imports/dellnetworker/dellnetworkerV3/api/endpoints/request.h"
#include "utils/checked.h"
#include "utils/logcut.h"
#include "utils/logs.h"
#include "utils/pool.h"

namespace dellnetworkerV3::api::endpoints {

namespace {

bool oneOf(const std::string& s, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (s == w) return true;
  return false;
}

// Longer than MAX_LOG_MESSAGE_LENGTH: the first 2044 bytes and "...".
constexpr utils::CutRule LogCut{.cutAtLimit = false};

}  // namespace

// ---- requests -----------------------------------------------------------------------------------------------

std::string JobsFilter(const std::string& start, const std::string& end, bool restores) {
  // Both ends are quoted inside one range term, and the restore condition joins the same string
  // with "and", so q stays a single value.
  std::string q = "endTime:['" + start + "' TO '" + end + "']";
  if (restores) q += R"( and type:"recover job")";
  return q;
}

utils::Result<JobsResponse> EndpointApiClient::getJobs(const std::string& start, const std::string& end) const {
  return getDecoded<JobsResponse>(apiClient, "jobs", Query{{"q", {JobsFilter(start, end, false)}}});
}

utils::Result<JobsResponse> EndpointApiClient::getJobGroup(int64_t jobId) const {
  return getDecoded<JobsResponse>(apiClient, "jobgroups/" + std::to_string(jobId));
}

// The id is matched against the root job or the job itself, depending on isRootJobId. The mode
// becomes a second value of q instead of being joined to the first: id 7, root, "Saving" gives
// "rootJobId:7" and "mode:Saving".
utils::Result<SessionsResponse> EndpointApiClient::getSessions(int64_t id, bool isRootJobId,
                                                               const std::string& mode) const {
  std::vector<std::string> q{(isRootJobId ? "rootJobId:" : "jobId:") + std::to_string(id)};
  if (!mode.empty()) q.push_back("mode:" + mode);
  return getDecoded<SessionsResponse>(apiClient, "sessions", Query{{"q", std::move(q)}});
}

utils::Result<SessionsResponse> EndpointApiClient::getSavingSessions(int64_t rootJobId) const {
  return getSessions(rootJobId, true, "Saving");
}

utils::Result<SessionsResponse> EndpointApiClient::getRecoveringSessions(int64_t jobId) const {
  return getSessions(jobId, false, "Recovering");
}

// All ids go into one request, "id:a,b" for a and b. An empty list would give a bare "id:", so
// getBackupJobSession does not call this without ids.
utils::Result<BackupsResponse> EndpointApiClient::getBackups(const std::vector<std::string>& ids) const {
  std::string q = fmt::format("id:{}", fmt::join(ids, ","));
  return getDecoded<BackupsResponse>(apiClient, "backups", Query{{"q", {q}}});
}

utils::Result<BackupsInstancesResponse> EndpointApiClient::getBackupInstances(const std::string& backupId) const {
  // The id comes from a reply: one path segment, whatever it holds.
  return getDecoded<BackupsInstancesResponse>(apiClient, "backups/" + http::PathSegmentEscape(backupId) + "/instances");
}

// ---- converters ---------------------------------------------------------------------------------------------

utils::Result<int64_t> parseSizeToBytes(const Size& size) {
  // The unit is compared exactly, case included. 3 with "KB" gives 3072; 3 with any other unit
  // gives 3.
  if (size.Unit != "KB") return size.Value;
  return utils::CheckedMul(size.Value, 1024, "size");
}

utils::Status addSize(int64_t& total, const Size& size) {
  auto bytes = parseSizeToBytes(size);
  if (!bytes) return utils::Fail(bytes.error());
  auto sum = utils::CheckedAdd(total, *bytes, "size");
  if (!sum) return utils::Fail(sum.error());
  // Written only after both checks have passed, so a failed call leaves total as it was.
  total = *sum;
  return utils::Ok();
}

bool isCloneJob(const Job& job) { return job.Type == "clone job"; }
bool isWorkflowJob(const Job& job) { return job.Type == "workflow job"; }
bool isSavingSession(const Session& s) { return s.Mode == "Saving"; }

// There are three outcomes: a type to import, a known type to leave out, and an unknown type,
// which is left out with a warning. A new product type belongs in one of the two lists, or each
// job of that type adds a warning.
bool isValidImportJobType(const std::string& type) {
  if (oneOf(type, {"save job", "clone job", "savefs job", "vproxysave job", "backup action job", "bootstrap save job"}))
    return true;
  if (oneOf(type, {"task job", "recover job", "utility job", "workflow job", "probe action job",
                   "Client push master job", "generic remote command", "Client push to master job",
                   "check connectivity action job"}))
    return false;
  utils::AddLog(fmt::format("Job type not defined: {}", type), "warning");
  return false;
}

// True for a job directly below its root, and for one with neither parent nor root, where both ids
// are 0. With root 7, a job whose parent is 7 is a main job; one whose parent is 9 is not, and it
// is reached only through the group.
bool isMainJob(const Job& job) { return job.ParentJobId == job.RootParentJobId; }

bool isFailureJob(const Job& job) {
  // Either sign is enough: "Succeeded" with exit code 1 is a failure, and without a status the
  // exit code decides alone.
  return (job.CompletionStatus && *job.CompletionStatus != "Succeeded") || job.ExitCode != 0;
}

std::string getJobStatus(const Job& job) {
  // The product's own word goes out unchanged and takes precedence over the exit code, which is
  // used only when the status is absent or empty.
  if (job.CompletionStatus && !job.CompletionStatus->empty()) return *job.CompletionStatus;
  return job.ExitCode != 0 ? "Failed" : "Succeeded";
}

std::string getJobType(const Job& job) { return isCloneJob(job) ? utils::JobTypeCopy : utils::JobTypeBackup; }

// Both an empty id and "0" mean there is no save set to look up; this keeps them out of the
// backups query.
bool sessionHasSaveSetId(const Session& s) { return !s.SaveSetId.empty() && s.SaveSetId != "0"; }

// Works on the word that getBackupLevel settled on, or on the fixed "full" of a clone job. The
// words in the last list are known but carry no level, so they give the same result as an unknown
// word without the warning.
std::string getJobLevel(const std::string& level) {
  if (level.empty()) return utils::JobLevelNotDefined;
  if (level == "1") return utils::JobLevelDifferential;
  if (oneOf(level, {"Full", "full", "SynthFull"})) return utils::JobLevelFull;
  if (oneOf(level, {"Incr", "incr", "IncrSynthFull", "incr_synth_full"})) return utils::JobLevelIncremental;
  if (oneOf(level, {"TxnLog", "txnlog"})) return utils::JobLevelTransactional;
  if (oneOf(level, {"Skip", "skip", "Manual", "Migration", "migration"})) return utils::JobLevelNotDefined;
  utils::AddLog(fmt::format("Job level not defined: {}", level), "warning");
  return utils::JobLevelNotDefined;
}

std::string getBackupLevel(const std::string& next, const std::string& sofar) {
  if (sofar.empty()) return next;
  if (next.empty()) return sofar;
  // These are the words getJobLevel maps to differential, incremental or transactional; a word
  // added there for one of these levels belongs here too. Going through "Full", "Incr", "Full" in
  // turn ends with "Incr", while "Full", "Skip" ends with "Skip".
  if (oneOf(sofar, {"1", "Incr", "incr", "TxnLog", "txnlog", "IncrSynthFull", "incr_synth_full"})) return sofar;
  return next;
}

// Empty policy and workflow parts vanish together with their bar, but the action always leaves a
// word: "P", "W", "A" give "P|W|A", "P" alone gives "P|Unknown".
std::string parsePolicyName(const std::string& policy, const std::string& workflow, const std::string& action) {
  return fmt::format("{}{}{}", policy.empty() ? "" : policy + "|", workflow.empty() ? "" : workflow + "|",
                     action.empty() ? "Unknown" : action);
}

utils::JobSessionLog parseJobSessionLog(const Job& job) {
  utils::JobSessionLog log;
  std::string message = job.Message.value_or("");
  // A job without a message still yields an entry, with the shared constant as its text.
  log.Message = message.empty() ? utils::Crverror : utils::CutLogText(message, LogCut);
  auto end = utils::ParseRFC3339(job.EndTime);
  // An unreadable end date gives "0" here and does not fail the entry, unlike the dates in
  // buildJobSession.
  log.Date = end ? std::to_string(end->unix) : "0";
  return log;
}

utils::Result<std::string> parseJobSessionAssetsToJsonString(const std::vector<utils::JobSessionAsset>& assets) {
  if (assets.empty()) return std::string();
  std::vector<utils::JobSessionAsset> unique;
  std::set<std::string> seen;
  for (const auto& a : assets)
    if (seen.insert(a.Name).second) unique.push_back(a);
  return utils::AssetsJson(unique);
}

utils::Result<std::string> parseJobSessionLogsToJsonString(const std::vector<utils::JobSessionLog>& logs) {
  if (logs.empty()) return std::string();
  std::vector<utils::JobSessionLog> unique;
  std::set<std::string> seen;
  for (const auto& l : logs)
    if (seen.insert(l.Message).second) unique.push_back(l);
  return utils::LogsJson(utils::KeepEntries(std::move(unique)));
}

jobSessionData getBackupJobSessionDataFromJobs(const std::vector<Job>& dependentJobs, const Job& parentJob) {
  jobSessionData d;
  // Logs are collected only when the main job itself failed; a failed job in the group of a
  // successful main job leaves none.
  const bool failed = isFailureJob(parentJob);
  for (const auto& job : dependentJobs) {
    // Clone jobs of the same group are recorded by their own task, so their level, logs and hosts
    // must not mix into the backup's.
    if (isCloneJob(job)) continue;
    if (isWorkflowJob(job)) {
      if (job.Name) d.PolicyName = *job.Name;
      if (job.WorkflowName) d.WorkflowName = *job.WorkflowName;
    }
    // Later jobs overwrite earlier ones, so the last action name in the group wins.
    if (job.PolicyActionName) d.ActionName = *job.PolicyActionName;
    d.Level = getBackupLevel(job.Level.value_or(""), d.Level);
    if (failed && d.Logs.size() < static_cast<size_t>(utils::MAX_LOGS) && isFailureJob(job) && job.Message)
      d.Logs.push_back(parseJobSessionLog(job));
    if (job.ClientHostname && !job.ClientHostname->empty()) d.Assets.push_back({*job.ClientHostname});
  }
  // The host the job ran on serves only when no job in the group named a client.
  if (d.Assets.empty() && parentJob.RunOnHost) d.Assets = {{*parentJob.RunOnHost}};
  return d;
}

utils::Result<jobSessionData> cloneJobSessionData(const Job& job, const std::vector<Job>& group,
                                                  const std::vector<Session>& sessions) {
  jobSessionData d;
  if (job.PolicyActionName) d.ActionName = *job.PolicyActionName;
  if (job.WorkflowName) d.WorkflowName = *job.WorkflowName;
  for (const auto& g : group)
    if (isWorkflowJob(g) && g.Name) {
      d.PolicyName = *g.Name;
      // The first workflow job with a name decides the policy; the backup path lets the last one
      // win.
      break;
    }
  for (const auto& s : sessions) {
    // The sessions play two roles: saving sessions name the assets, and the others supply the
    // size. A saving session's own size is not added.
    if (isSavingSession(s)) {
      d.Assets.push_back({s.ClientHostname});
    } else if (s.Size) {
      if (auto st = addSize(d.Size, *s.Size); !st) return utils::Fail(st.error());
    }
  }
  if (isFailureJob(job) && job.Message) d.Logs.push_back(parseJobSessionLog(job));
  if (d.Assets.empty() && job.RunOnHost) d.Assets = {{*job.RunOnHost}};
  // A clone job takes its own end as expiration and a fixed level, because neither is looked up
  // for it. buildJobSession needs a readable date here.
  d.ExpirationAt = job.EndTime;
  d.Level = "full";
  return d;
}

utils::Result<BackupTotals> gatherBackups(const std::vector<Backup>& backups, const InstancesOf& instances) {
  BackupTotals t;
  for (const auto& b : backups) {
    if (auto st = addSize(t.Size, b.Size); !st) return utils::Fail(st.error());
    // Once a retention time is known, further backups add only their size and cost no request.
    // With three backups where the first has only clone instances and the second gives a time,
    // instances are fetched for the first two.
    if (!t.RetentionTime.empty()) continue;
    auto list = instances(b.Id);
    if (!list) return utils::Fail(list.error());
    for (const auto& i : *list)
      if (!i.Clone) t.RetentionTime = i.RetentionTime;
  }
  return t;
}

// Everything that can fail is worked out before the record is filled, so an unreadable start, end
// or expiration date gives an error and no partial record. ExpirationAt must therefore be set by
// then; both the backup and the clone path do so.
utils::Result<utils::JobSession> buildJobSession(const ApiClient& client, const Job& job, jobSessionData data) {
  auto start = client.ConvertApiDateToTimestamp(job.StartTime, true);
  if (!start) return utils::Fail(start.error());
  auto end = client.ConvertApiDateToTimestamp(job.EndTime, true);
  if (!end) return utils::Fail(end.error());
  auto expiration = client.ConvertApiDateToTimestamp(data.ExpirationAt, true);
  if (!expiration) return utils::Fail(expiration.error());
  auto assets = parseJobSessionAssetsToJsonString(data.Assets);
  if (!assets) return utils::Fail(assets.error());
  auto logs = parseJobSessionLogsToJsonString(data.Logs);
  if (!logs) return utils::Fail(logs.error());

  utils::JobSession s;
  s.PolicyName = parsePolicyName(data.PolicyName, data.WorkflowName, data.ActionName);
  s.Status = getJobStatus(job);
  s.StartTime = *start;
  s.EndTime = *end;
  s.Size = std::to_string(data.Size);
  s.SessionId = std::to_string(job.Id);
  s.Level = getJobLevel(data.Level);
  s.ExpirationAt = *expiration;
  s.Type = getJobType(job);
  s.Assets = std::move(*assets);
  s.Logs = std::move(*logs);
  return s;
}

// ---- steps with requests ------------------------------------------------------------------------------------

utils::Result<jobSessionData> EndpointApiClient::getBackupJobSession(const Job& job, int64_t rootJobId,
                                                                     const std::vector<Job>& group) const {
  jobSessionData d = getBackupJobSessionDataFromJobs(group, job);
  auto sessions = getSavingSessions(rootJobId);
  if (!sessions) return utils::Fail(sessions.error());
  std::vector<std::string> ids;
  for (const auto& s : sessions->Sessions)
    if (sessionHasSaveSetId(s)) ids.push_back(s.SaveSetId);

  std::string retention;
  // Without usable ids there is nothing to ask for: the size stays 0 and the expiration falls back
  // to the job's end.
  if (!ids.empty()) {
    auto backups = getBackups(ids);
    if (!backups) return utils::Fail(backups.error());
    // gatherBackups receives the request as a function and so sends nothing itself. It calls the
    // function before returning, so capturing this is enough.
    auto totals = gatherBackups(backups->Backups, [this](const std::string& id)
                                                      -> utils::Result<std::vector<BackupInstance>> {
      auto r = getBackupInstances(id);
      if (!r) return utils::Fail(r.error());
      return std::move(r->BackupInstances);
    });
    if (!totals) return utils::Fail(totals.error());
    d.Size = totals->Size;
    retention = std::move(totals->RetentionTime);
  }
  // An empty text would fail the date conversion in buildJobSession, so the job's end stands in
  // when no retention time was found.
  d.ExpirationAt = retention.empty() ? job.EndTime : retention;
  return d;
}

utils::Result<jobSessionData> EndpointApiClient::getCloneJobSession(const Job& job,
                                                                    const std::vector<Job>& group) const {
  // Asks by the job's own id, not the root's, and without a mode, because cloneJobSessionData
  // needs the saving sessions and the others.
  auto sessions = getSessions(job.Id, false, "");
  if (!sessions) return utils::Fail(sessions.error());
  return cloneJobSessionData(job, group, sessions->Sessions);
}

utils::Result<jobSessionData> EndpointApiClient::mainJobData(const Job& job) const {
  // A root id of 0 means the job is its own root. Job 7 with root 0 reads job group 7; job 9 with
  // root 7 reads job group 7 as well.
  const int64_t rootJobId = job.RootParentJobId != 0 ? job.RootParentJobId : job.Id;
  auto group = getJobGroup(rootJobId);
  if (!group) return utils::Fail(group.error());
  auto data = isCloneJob(job) ? getCloneJobSession(job, group->Jobs) : getBackupJobSession(job, rootJobId, group->Jobs);
  if (!data) return utils::Fail(data.error());
  // Must come after the assets are gathered; without it parsePolicyName would write "Unknown" for
  // a job with no action name.
  if (data->ActionName.empty() && !data->Assets.empty()) data->ActionName = data->Assets.front().Name;
  return data;
}

utils::Result<std::vector<utils::JobSession>> EndpointApiClient::GetJobSessions(const std::string& start,
                                                                                const std::string& end) const {
  auto jobs = getJobs(start, end);
  if (!jobs) return utils::Fail(jobs.error());
  // The last failure is the one reported; records and warnings go in under the group's lock.
  utils::WorkerGroup<utils::JobSession> group(MaxWorkers, utils::KeepFailure::Last);
  for (const auto& job : jobs->Jobs) {
    // Tasks started in earlier rounds may already be logging, so this check takes the lock as
    // well. It comes before isMainJob, which means an unknown type is reported for child jobs too.
    bool importable = group.Locked([&] { return isValidImportJobType(job.Type); });
    if (!importable || !isMainJob(job)) continue;
    // The task holds its own copy of job; this stays valid because Wait below is reached before
    // the method returns.
    group.Run([this, job](auto& sink) -> utils::Status {
      // The requests run outside the lock, so up to MaxWorkers jobs can be read at the same time.
      auto data = mainJobData(job);
      if (!data) return utils::Fail(data.error());
      // The level mapping may log: the record is built under the lock.
      auto s = sink.Locked([&] { return buildJobSession(apiClient, job, std::move(*data)); });
      if (!s) return utils::Fail(s.error());
      sink.Add(std::move(*s));
      return utils::Ok();
    });
  }
  return group.Wait();
}

}  // namespace dellnetworkerV3::api::endpoints
