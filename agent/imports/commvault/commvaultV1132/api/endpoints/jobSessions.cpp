// Finished backup jobs of the window as job sessions, completed by their details, child jobs and events.
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "imports/commvault/commvaultV1132/api/endpoints/endpoints.h"
#include "utils/convert.h"
#include "utils/logs.h"
#include "http/paging.h"
#include "utils/codes.h"
#include "utils/logcut.h"
#include "utils/pool.h"

namespace commvaultV1132::api::endpoints {

namespace {

// Reads finished jobs page by page and turns each top-level job into one session record.
// GetJobSessions drives it: walkJobs fetches pages through getJobs, and for each page that has
// jobs a callback links children to parents, drops child jobs and jobs without a usable type, and
// hands the rest to a worker group. A worker fetches the job's details first, because retention,
// logs, assets and policy name all draw on them. The next page is requested once the workers of
// the current one have ended, and the first page with a failure ends the walk. The resolvers that
// may log share one log stack, so they run under the group's lock.
std::string Lower(std::string_view s) { return utils::ToLowerASCII(s); }

bool isLiveUpdateJobType(const JobSummary& job) { return Lower(job.JobType) == "live update"; }
// A parent id of 0 means the job stands alone or is itself a parent.
bool isSubJob(const JobSummary& job) { return job.VsaParentJobID != 0; }
// The match is exact, so any other status text makes resolveLogs ask for events and adds one to
// the request count in GetJobSessions.
bool isSuccessJob(const JobSummary& job) { return job.Status == "Completed"; }
bool isArchiveJob(const JobSummary& job) { return job.JobType == "Archive"; }
bool isVMJob(const JobSummary& job) { return job.AppTypeName == "Virtual Server"; }
// All three conditions must hold. resolveAssets tests this before isVMJob, so a job that met both
// would be named after its CommCell.
bool isIndexServerJob(const JobSummary& job) {
  return job.Subclient.ApplicationId == BigDataAppsApplicationId && job.Subclient.ClientName.ends_with("_IndexServer") &&
         job.Subclient.InstanceName == "classicIndexInstance";
}

}  // namespace

const std::vector<int> JobSessionJobTypes = {JobTypeBackup,    JobTypeSynthFullBackup, JobTypeSnapToTape,
                                             JobTypeBackupCopyWorkflow, JobTypeAuxCopy, JobTypeAuxCopyScalable,
                                             JobTypeReplication};
const std::vector<int> RestoreJobTypes = {JobTypeRestore};

// The window goes out as an end time range, so a job that started before startTime is still wanted
// if it ended inside the window. Only the offset changes from page to page; the rest must stay the
// same for the offsets to refer to one listing.
std::map<std::string, Json> JobsListingBody(const std::vector<int>& jobTypes, int64_t startTime, int64_t endTime,
                                            int64_t offset) {
  Json paging = Json::object();
  paging["limit"] = PageLimit;
  paging["offset"] = offset;
  Json range = Json::object();
  range["fromTime"] = startTime;
  range["toTime"] = endTime;
  Json filter = Json::object();
  filter["showAgedJobs"] = true;
  filter["jobTypeList"] = jobTypes;
  filter["endTimeRange"] = std::move(range);
  return {{"category", Json(JobCategoryFinished)}, {"pagingConfig", std::move(paging)}, {"jobFilter", std::move(filter)}};
}

// A POST although it only reads, since the filter travels in the body. A failed request is wrapped
// as it is, while a reply that does not decode also carries the raw reply as debug data.
utils::Result<JobsResponse> EndpointApiClient::getJobs(const std::vector<int>& jobTypes, int64_t startTime,
                                                       int64_t endTime, int64_t offset) {
  http::RequestConfig cfg{.Method = "POST", .URL = "Jobs"};
  cfg.Body = JobsListingBody(jobTypes, startTime, endTime, offset);
  auto reply = apiClient->Request(std::move(cfg));
  if (!reply) return utils::Fail(utils::WrapErr(reply.error()));
  auto jobs = utils::json::Decode<JobsResponse>(*reply);
  if (!jobs) return utils::Fail(utils::WrapErrWithDebug(jobs.error(), *reply));
  return jobs;
}

// Called for a session's own job and, from resolveRetention, for its children, so one session may
// cause several of these requests.
utils::Result<JobDetailResponse> EndpointApiClient::getJobDetails(int64_t jobId) {
  http::RequestConfig cfg{.Method = "POST", .URL = "JobDetails"};
  cfg.Body = std::map<std::string, Json>{{"jobId", jobId}};
  auto reply = apiClient->Request(std::move(cfg));
  if (!reply) return utils::Fail(utils::WrapErr(reply.error()));
  auto details = utils::json::Decode<JobDetailResponse>(*reply);
  if (!details) return utils::Fail(utils::WrapErrWithDebug(details.error(), *reply));
  return details;
}

// Informational events are left out by the query, so a job that has nothing else gives an empty
// list and LogsFromEvents falls back to the job's own reason text.
utils::Result<std::vector<CommservEvent>> EndpointApiClient::getJobEvents(int64_t jobId) {
  http::RequestConfig cfg{.Method = "GET", .URL = "Events"};
  cfg.QueryParams = std::map<std::string, std::vector<std::string>>{{"jobId", {std::to_string(jobId)}},
                                                                    {"showInfo", {"false"}},
                                                                    {"showMinor", {"true"}},
                                                                    {"showMajor", {"true"}},
                                                                    {"showCritical", {"true"}}};
  auto reply = apiClient->Request(std::move(cfg));
  if (!reply) return utils::Fail(utils::WrapErr(reply.error()));
  auto events = utils::json::Decode<JobEventsResponse>(*reply);
  if (!events) return utils::Fail(utils::WrapErrWithDebug(events.error(), *reply));
  return std::move(events->CommservEvents);
}

// An empty result means the job gives no session: GetJobSessions skips it. Live update jobs are
// ruled out before the switch, whatever their operation type. The function may log, so the caller
// must hold the group's lock.
std::string resolveJobType(const JobSummary& job) {
  if (isLiveUpdateJobType(job)) return "";
  switch (job.OpType) {
    case JobTypeAuxCopy:
    case JobTypeBackupCopyWorkflow:
    case JobTypeAuxCopyScalable:
      return utils::JobTypeCopy;
    case JobTypeArchive:
      return utils::JobTypeArchive;
    case JobTypeReplication:
      return utils::JobTypeReplication;
    case JobTypeBackup:
    case JobTypeSynthFullBackup:
    case JobTypeSnapToTape:
    case JobTypeVM:
    case JobTypeVMSyntheticFull:
      return utils::JobTypeBackup;
    default:
      break;
  }
  // An operation type the switch does not know still counts as a backup if the type text contains
  // "Backup". The search is case-sensitive, so "backup" would fall through to the warning.
  if (job.JobType.find("Backup") != std::string::npos) return utils::JobTypeBackup;
  utils::AddLog(fmt::format("Job type not defined: {}. Operation type: {}", job.JobType, job.OpType), "warning");
  return "";
}

// Unlike an unknown type, an unknown level does not drop the job: the session is kept with the
// level marked as not defined. It may log, so it too needs the group's lock.
std::string resolveJobLevel(const JobSummary& job) {
  switch (job.BackupLevel) {
    case JobLevelIdCopy:
    case JobLevelIdFull:
    case JobLevelIdSynthFull:
      return utils::JobLevelFull;
    case JobLevelIdIncremental:
      return utils::JobLevelIncremental;
    case JobLevelIdDifferential:
      return utils::JobLevelDifferential;
    default:
      utils::AddLog(fmt::format("Job level not defined: {}. Backup level id: {}", job.BackupLevelName, job.BackupLevel),
                    "warning");
      return utils::JobLevelNotDefined;
  }
}

// The sign decides. A negative value means kept for good and a positive one is the expiry itself.
// Zero means no retention was given: an archive job is then kept for good, and any other job
// expires at its end time, so a job that ended at 2000 gets 2000.
int64_t resolveRetentionFromJob(const JobSummary& job, const JobDetailResponse& details) {
  const int64_t retained = details.Job.JobDetail.GeneralInfo.RetainedUntil;
  if (retained < 0) return utils::GetPermanentRetentionTime();
  if (retained > 0) return retained;
  return isArchiveJob(job) ? utils::GetPermanentRetentionTime() : job.JobEndTime;
}

// Children are asked one after another and the loop stops at the first value other than 0, which
// spares the remaining requests; a negative value counts too. If every child reports 0, or there
// are none, the parent's own details are used. Archive type and end time are always taken from the
// parent job. One failed child request fails the whole session.
utils::Result<int64_t> EndpointApiClient::resolveRetention(const std::vector<int64_t>& childJobIds,
                                                          const JobSummary& job, const JobDetailResponse& details) {
  // A parent's copies expire with its children's: the first child that has a retention decides.
  std::optional<JobDetailResponse> chosen;
  for (int64_t child : childJobIds) {
    auto childDetails = getJobDetails(child);
    if (!childDetails) return utils::Fail(utils::WrapErr(childDetails.error()));
    if (childDetails->Job.JobDetail.GeneralInfo.RetainedUntil != 0) {
      chosen = std::move(*childDetails);
      break;
    }
  }
  return resolveRetentionFromJob(job, chosen ? *chosen : details);
}

// Cuts the deletion mark and anything after it, so "Gold : scheduled for deletion" becomes "Gold"
// and the policy keeps its name while its plan is being removed.
std::string resolvePolicyNameFromPlan(const std::string& planName) {
  static constexpr std::string_view kDeleted = " : scheduled for deletion";
  auto pos = planName.find(kDeleted);
  return pos == std::string::npos ? planName : planName.substr(0, pos);
}

// The sources are tried in order: task name, plan name, then a name built from the subclient for
// jobs started by hand or without a storage policy. The warning writes to the shared log stack, so
// callers need the group's lock.
std::string resolvePolicyName(const JobDetailResponse& details) {
  const GeneralInfo& g = details.Job.JobDetail.GeneralInfo;
  if (g.TaskData && !g.TaskData->TaskName.empty()) return g.TaskData->TaskName;
  if (g.Plan.PlanName) return resolvePolicyNameFromPlan(*g.Plan.PlanName);
  if (Lower(g.JobStartedFrom) == "interactive" || Lower(g.StoragePolicy.StoragePolicyName) == "unavailable")
    return "Interactive " + g.Subclient.SubclientName;
  utils::AddLog("Empty policy name.\n Job Details Response: " + utils::json::Compact(DetailsJson(details)), "warning");
  return "";
}

std::string CutLogMessage(const std::string& message) { return utils::CutLogText(message); }

// Events win over the job's own text. Without events the pending reason is used, then the delay
// reason from the details. If both are empty the result is an empty string, not an empty JSON
// list.
std::string LogsFromEvents(const JobSummary& job, const JobDetailResponse& details,
                           const std::vector<CommservEvent>& events) {
  std::vector<utils::JobSessionLog> logs;
  if (!events.empty()) {
    // KeepEntries bounds the list: of twelve events the first ten remain.
    for (const auto& e : utils::KeepEntries(events))
      logs.push_back({std::to_string(e.TimeSource), e.EventCodeString, CutLogMessage(e.Description)});
    return utils::LogsJson(logs);
  }
  std::string message = job.PendingReason;
  if (message.empty()) message = details.Job.JobDetail.ProgressInfo.ReasonForJobDelay;
  if (message.empty()) return "";
  // This text has no event time of its own, so the job's start time stands in as the date.
  logs.push_back({std::to_string(job.JobStartTime), job.PendingReasonErrorCode, CutLogMessage(message)});
  return utils::LogsJson(logs);
}

// A completed job returns before any request is made. The request estimate in GetJobSessions
// relies on this, so the two conditions should change together.
utils::Result<std::string> EndpointApiClient::resolveLogs(const JobSummary& job, const JobDetailResponse& details) {
  if (isSuccessJob(job)) return std::string();
  auto events = getJobEvents(job.JobId);
  if (!events) return utils::Fail(events.error());
  return LogsFromEvents(job, details, *events);
}

// An index server job names its CommCell, a virtual server job its machines, and any other job its
// destination client, or the CommCell if that name is empty. A virtual server job without machine
// status gives an empty string.
std::string resolveAssets(const JobSummary& job, const JobDetailResponse& details) {
  std::vector<utils::JobSessionAsset> assets;
  if (isIndexServerJob(job)) {
    assets.push_back({job.Subclient.CommCellName});
  } else if (isVMJob(job)) {
    const auto& status = details.Job.JobDetail.ClientStatusInfo;
    if (!status || !status->VmStatus || status->VmStatus->empty()) return "";
    for (const auto& vm : *status->VmStatus) {
      // Each machine is named once, in the order of first appearance: vm1, vm2, vm1 gives vm1,
      // vm2. An empty name would be kept like any other.
      bool seen = std::any_of(assets.begin(), assets.end(), [&](const auto& a) { return a.Name == vm.VmName; });
      if (!seen) assets.push_back({vm.VmName});
    }
  } else {
    assets.push_back({job.DestClientName.empty() ? job.Subclient.CommCellName : job.DestClientName});
  }
  return utils::AssetsJson(assets);
}

// Wraps getJobs in the shared offset paging. onPage is not called for an empty page, and an error
// it returns ends the walk and becomes the result of walkJobs.
utils::Status EndpointApiClient::walkJobs(const std::vector<int>& jobTypes, int64_t startTime, int64_t endTime,
                                          const std::function<utils::Status(const JobsResponse&)>& onPage) {
  http::paging::Options o{.style = http::paging::Style::Offset, .limit = PageLimit, .stopOnTotal = true, .what = "Jobs"};
  return http::paging::Walk(o, [&](const http::paging::Position& at) -> utils::Result<http::paging::Page> {
    auto page = getJobs(jobTypes, startTime, endTime, at.offset);
    if (!page) return utils::Fail(page.error());
    if (!page->Jobs.empty())
      if (auto st = onPage(*page); !st) return utils::Fail(st.error());
    // The count includes child jobs and jobs skipped later, since it describes the page as listed.
    // A count of 0 ends the walk even when the total promises more.
    return http::paging::Page{.count = page->Jobs.size(), .total = page->TotalRecordsWithoutPaging};
  });
}

// Sessions come page by page, but within a page in the order the workers end. Only the page
// callback appends to the result, after the workers are done, so the vector needs no lock.
utils::Result<std::vector<utils::JobSession>> EndpointApiClient::GetJobSessions(int64_t startTime, int64_t endTime) {
  std::vector<utils::JobSession> sessions;
  // A later failure replaces an earlier one; the log stack is written under the group's lock.
  utils::WorkerGroup<utils::JobSession> group(MaxWorkers, utils::KeepFailure::Last);
  auto st = walkJobs(JobSessionJobTypes, startTime, endTime, [&](const JobsResponse& page) -> utils::Status {
    // Children are found on their parent's page only.
    std::map<int64_t, std::vector<int64_t>> children;
    // A pass of its own, because a child may be listed before or after its parent and the next
    // loop needs the complete list.
    for (const auto& j : page.Jobs)
      if (isSubJob(j.JobSummary)) children[j.JobSummary.VsaParentJobID].push_back(j.JobSummary.JobId);

    struct Task {
      // Points into the page, which outlives the tasks; the worker takes its own copy of the job.
      const JobSummary* job;
      std::string type;
      std::vector<int64_t> kids;
      size_t requests;  // at most: details, each child's details, events
    };
    std::vector<Task> tasks;
    for (const auto& j : page.Jobs) {
      const JobSummary& job = j.JobSummary;
      // The type is resolved before the child check, so an unknown type is logged for child jobs
      // as well, although they give no session.
      std::string type = group.Locked([&] { return resolveJobType(job); });
      if (type.empty() || isSubJob(job)) continue;
      std::vector<int64_t> kids;
      if (auto it = children.find(job.JobId); it != children.end()) kids = it->second;
      // A failed job with three children counts 1 + 3 + 1 = 5, a completed one without children 1.
      // It is an upper bound used for sorting only, as resolveRetention may stop early.
      const size_t requests = 1 + kids.size() + (isSuccessJob(job) ? 0 : 1);
      tasks.push_back({&job, std::move(type), std::move(kids), requests});
    }
    // The jobs that need the most requests start first, so the page's last workers are not the longest ones.
    // Records are added as workers end, so this changes no order the page had.
    std::stable_sort(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) { return a.requests > b.requests; });
    for (auto& t : tasks) {
      // Everything the worker needs is captured by value, so it does not depend on the task list.
      // Each early return reports a failure and adds no record.
      group.Run([this, job = *t.job, type = std::move(t.type), kids = std::move(t.kids)](auto& sink) -> utils::Status {
        auto details = getJobDetails(job.JobId);
        if (!details) return utils::Fail(details.error());
        auto expiration = resolveRetention(kids, job, *details);
        if (!expiration) return utils::Fail(expiration.error());
        auto logs = resolveLogs(job, *details);
        if (!logs) return utils::Fail(logs.error());
        std::string assets = resolveAssets(job, *details);

        utils::JobSession s;
        // Both may log: the log stack is written under the group's lock only.
        sink.Locked([&] {
          s.PolicyName = resolvePolicyName(*details);
          s.Level = resolveJobLevel(job);
        });
        s.Status = job.Status;
        s.StartTime = job.JobStartTime;
        s.EndTime = job.JobEndTime;
        s.Size = std::to_string(job.SizeOfApplication);
        s.SessionId = std::to_string(job.JobId);
        s.ExpirationAt = *expiration;
        s.Type = type;
        s.Assets = std::move(assets);
        s.Logs = std::move(*logs);
        sink.Add(std::move(s));
        return utils::Ok();
      });
    }
    // Waiting here keeps the pages apart: no further page is requested while workers run, and the
    // group is empty again when the next page uses it.
    auto done = group.Wait();
    if (!done) return utils::Fail(done.error());
    for (auto& s : *done) sessions.push_back(std::move(s));
    return utils::Ok();
  });
  if (!st) return utils::Fail(st.error());
  return sessions;
}

}  // namespace commvaultV1132::api::endpoints
