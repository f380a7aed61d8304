/*
 * Fetches backup jobs, restores and policies over HTTP and reshapes the JSON replies into the
 * records shared by the endpoints. The FromJson overloads decode one reply page each, and the
 * client's page callbacks hand the decoded token back to GeneralPaginate to drive the walk. Job
 * lists and lookups by id both end in parseJobSession or parseRestoreJob, which send further
 * requests to find the size in the job's progress log. Policies come from joining two listings on
 * the policy id, with the backupsets loaded first. A failed listing or lookup fails the whole
 * call, while a failed progress log leaves the size at 0.
 */
#include "imports/druva/druvaV1/api/endpoints/azure/azure.h"

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

namespace druvaV1::api::endpoints::azure {

namespace json = utils::json;

// The key is "policyID" here but "policyId" in the backupset and policy listings, so the spellings
// must not be unified.
utils::Status FromJson(const json::Node& j, BackupsetInfo& v) {
  return json::All({json::Read(j, "id", v.Id), json::Read(j, "name", v.Name), json::Read(j, "policyID", v.PolicyID)});
}

// The backupset sits two levels down, so requestParams is opened by hand. When it is missing or
// null, Backupset keeps its defaults with both ids 0; when it is anything else but an object,
// decoding stops before another field is read.
utils::Status FromJson(const json::Node& j, Job& v) {
  utils::Status info = utils::Ok();
  if (const auto rp = json::Find(j, "requestParams"); rp && !rp->is_null()) {
    if (!rp->is_object()) return utils::Fail(json::TypeError(*rp, "object", "requestParams"));
    info = json::Read(*rp, "backupsetInfo", v.Backupset);
  }
  // The braced list is evaluated left to right and in full before All sees it, so one failed read
  // does not keep the later fields from being read. The nested status joins the list at the
  // position Backupset has in Job.
  return json::All({json::Read(j, "jobID", v.JobId), json::Read(j, "createdTS", v.CreatedTS),
                    json::Read(j, "endedTS", v.EndedTS), json::Read(j, "workloadName", v.WorkloadName),
                    json::Read(j, "resourceName", v.ResourceName), info, json::Read(j, "stateLabel", v.StateLabel),
                    json::Read(j, "errorCode", v.ErrorCode), json::Read(j, "errorMsg", v.ErrorMsg)});
}

utils::Status FromJson(const json::Node& j, JobsResponse& v) {
  return json::All({json::Read(j, "jobs", v.Jobs), json::Read(j, "nextPageToken", v.NextPageToken)});
}

utils::Status FromJson(const json::Node& j, JobLogStat& v) {
  return json::All({json::Read(j, "message", v.Message), json::Read(j, "createdTs", v.CreatedTs)});
}

utils::Status FromJson(const json::Node& j, JobLogsResponse& v) {
  return json::All({json::Read(j, "stats", v.Stats), json::Read(j, "nextPageToken", v.NextPageToken),
                    json::Read(j, "workloadName", v.WorkloadName)});
}

utils::Status FromJson(const json::Node& j, BackupsetItem& v) {
  return json::All({json::Read(j, "id", v.Id), json::Read(j, "name", v.Name), json::Read(j, "policyId", v.PolicyId)});
}

utils::Status FromJson(const json::Node& j, BackupsetsResponse& v) {
  return json::All({json::Read(j, "backupsetList", v.BackupsetList), json::Read(j, "nextPageToken", v.NextPageToken)});
}

namespace {
// PolicyItem's reader calls this overload directly, so it has to stay declared above that
// function.
utils::Status FromJson(const json::Node& j, api::Retention& v) {
  return json::All({json::Read(j, "daily", v.Daily), json::Read(j, "weekly", v.Weekly),
                    json::Read(j, "monthly", v.Monthly), json::Read(j, "yearly", v.Yearly)});
}
}  // namespace

// Handles retention like requestParams in Job: missing or null keeps the default Retention, and
// another non-object type is an error.
utils::Status FromJson(const json::Node& j, PolicyItem& v) {
  utils::Status retention = utils::Ok();
  if (const auto r = json::Find(j, "retention"); r && !r->is_null()) {
    if (!r->is_object()) return utils::Fail(json::TypeError(*r, "object", "retention"));
    retention = FromJson(*r, v.Retention);
  }
  return json::All({json::Read(j, "policyId", v.PolicyId), json::Read(j, "name", v.Name),
                    json::Read(j, "policyType", v.PolicyType), retention});
}

utils::Status FromJson(const json::Node& j, PoliciesResponse& v) {
  return json::All({json::Read(j, "policyList", v.PolicyList), json::Read(j, "nextPageToken", v.NextPageToken)});
}

// The match is case-sensitive and accepts the phrase anywhere in the text. It does not ask for a
// "Total Size:", so a message can pass here and still give 0 in parseLogSize.
bool isSizeLog(std::string_view message) {
  return message.find("Estimation for Backup completed") != std::string_view::npos ||
         message.find("Estimation for Restore completed") != std::string_view::npos;
}

uint64_t parseLogSize(std::string_view message) {
  constexpr std::string_view marker = "Total Size:";
  size_t first = message.find(marker);
  if (first == std::string_view::npos) return 0;
  std::string_view rest = message.substr(first + marker.size());
  // Ends the number at a second marker, if there is one: " 10 Total Size: 20" becomes " 10 ".
  // Without one, find returns npos and substr keeps the whole rest.
  rest = rest.substr(0, rest.find(marker));
  const char* blanks = " \t\n\v\f\r";
  size_t b = rest.find_first_not_of(blanks);
  if (b == std::string_view::npos) return 0;
  // The search from the end cannot fail, since a non-blank was just found at b. For " 524.288 " b
  // is 1 and the last non-blank is at 7, which keeps 7 characters.
  rest = rest.substr(b, rest.find_last_not_of(blanks) - b + 1);
  std::string digits;
  for (char c : rest)
    if (c != '.') digits += c;
  // Reached with nothing left when the text consisted of dots alone.
  if (digits.empty()) return 0;
  // strtoull alone would be too lenient: it reads "12 GB" as 12 and accepts "-5" by wrapping it to
  // a huge unsigned value.
  for (char c : digits)
    if (c < '0' || c > '9') return 0;
  // strtoull does not clear errno on success, so an old ERANGE would spoil a good number. The
  // return value cannot show overflow by itself, because it is then the same maximum that
  // "18446744073709551615" gives legitimately.
  errno = 0;
  unsigned long long v = std::strtoull(digits.c_str(), nullptr, 10);
  if (errno == ERANGE) return 0;
  return v;
}

std::shared_ptr<EndpointApiInterface> GetEndpointApiClient(std::shared_ptr<ApiClient> apiClient) {
  return std::make_shared<EndpointApiClient>(std::move(apiClient));
}

// Sent with each request of this client, progress logs included. An organization id of 7 gives
// "pType=org;pID=7".
Headers EndpointApiClient::getRequestHeaders() const {
  return Headers{{"Workloadname", endpoint},
                 {"Authentities", fmt::format("pType=org;pID={}", apiClient->GetConfig().OrganizationId)}};
}

// Walks the job list for one type and passes each job to the callback in reply order. Jobs of
// earlier pages have already been handed over when a later page fails, so callers must drop what
// they collected on error. The window goes out as given, and the returned jobs are not filtered
// against it here.
utils::Status EndpointApiClient::listJobs(const char* jobType, const std::string& start, const std::string& end,
                                          const std::function<void(const Job&)>& each) {
  Query q{{"jobTypes", {jobType}}, {"minCreatedTS", {start}}, {"maxCreatedTS", {end}}};
  return apiClient->GeneralPaginate("/unity/haydn/v1/jobs", std::move(q), std::nullopt, getRequestHeaders(),
                                    [&](const std::string& body) -> utils::Result<DefaultPaginationResponse> {
                                      auto page = json::Decode<JobsResponse>(body);
                                      if (!page) return utils::Fail(page.error());
                                      // The callback runs inside the page walk, so the size
                                      // lookups of one page's jobs finish before the next page's
                                      // token is returned.
                                      for (const auto& job : page->Jobs) each(job);
                                      return DefaultPaginationResponse{page->NextPageToken};
                                    });
}

// Each job costs a progress-log walk on top of the list, because parseJobSession looks up the
// size. On error the partly filled vector is discarded.
utils::Result<std::vector<JobSession>> EndpointApiClient::GetJobSessions(const std::string& start,
                                                                         const std::string& end) {
  std::vector<JobSession> out;
  auto st = listJobs("backup", start, end, [&](const Job& job) { out.push_back(parseJobSession(job)); });
  if (!st) return utils::Fail(st.error());
  return out;
}

utils::Result<std::vector<Restore>> EndpointApiClient::GetRestores(const std::string& start, const std::string& end) {
  std::vector<Restore> out;
  auto st = listJobs("restore", start, end, [&](const Job& job) { out.push_back(parseRestoreJob(job)); });
  if (!st) return utils::Fail(st.error());
  return out;
}

// More than a conversion: getJobSize sends requests, so this call can be slow. The error code is
// turned into text even when there is no error, so 0 becomes "0".
JobSession EndpointApiClient::parseJobSession(const Job& job) {
  return {.Endpoint = endpoint, .JobId = job.JobId, .PolicyId = job.Backupset.PolicyID,
          .BackupsetId = job.Backupset.Id, .StartTime = ConvertTimestampToApiDate(job.CreatedTS),
          .EndTime = ConvertTimestampToApiDate(job.EndedTS), .Size = getJobSize(job.JobId), .Status = job.StateLabel,
          .Asset = job.ResourceName, .ErrorCode = std::to_string(job.ErrorCode), .ErrorMessage = job.ErrorMsg};
}

// Also fetches the size over the network. A restore takes over fewer fields than a session: asset,
// policy, backupset and error details are not passed on.
Restore EndpointApiClient::parseRestoreJob(const Job& job) {
  return {.Endpoint = endpoint, .RestoreId = job.JobId, .StartTime = ConvertTimestampToApiDate(job.CreatedTS),
          .EndTime = ConvertTimestampToApiDate(job.EndedTS), .Size = getJobSize(job.JobId), .Status = job.StateLabel};
}

// Reads the progress log page by page until the first size message. The result is 0 when no such
// message exists, when its number cannot be parsed or when the log fails before one is found.
uint64_t EndpointApiClient::getJobSize(int64_t jobId) {
  uint64_t size = 0;
  // A log that cannot be read only costs the size: the job is reported all the same.
  (void)apiClient->GeneralPaginate(fmt::format("/unity/spectra/v1/progressLog/{}", jobId),
                                   Query{{"AllStats", {"true"}}}, std::nullopt, getRequestHeaders(),
                                   [&](const std::string& body) -> utils::Result<DefaultPaginationResponse> {
                                     auto page = json::Decode<JobLogsResponse>(body);
                                     if (!page) return utils::Fail(page.error());
                                     // The first size message decides even if its number parses to
                                     // 0; later ones are not tried.
                                     for (const auto& s : page->Stats)
                                       if (isSizeLog(s.Message)) {
                                         size = parseLogSize(s.Message);
                                         return DefaultPaginationResponse{};  // found: no further page
                                       }
                                     return DefaultPaginationResponse{page->NextPageToken};
                                   });
  return size;
}

// Asks for a single id with one plain request, without paging.
utils::Result<Job> EndpointApiClient::findJob(int64_t jobId) {
  http::RequestConfig cfg{.Method = "GET",
                          .URL = "/unity/haydn/v1/jobs",
                          .QueryParams = Query{{"jobIDs", {std::to_string(jobId)}}},
                          .Headers = getRequestHeaders()};
  auto body = apiClient->Request(std::move(cfg));
  if (!body) return utils::Fail(body.error());
  auto reply = json::Decode<JobsResponse>(*body);
  if (!reply) return utils::Fail(reply.error());
  // Both an empty list and several matches are refused, which makes front() valid below and avoids
  // picking one of several jobs.
  if (reply->Jobs.size() != 1) return utils::Failf("job not found");
  return reply->Jobs.front();
}

// Of the parameters only JobId is used. Once the job is found the call succeeds, even if its size
// cannot be read.
utils::Result<JobSession> EndpointApiClient::FindJobSession(const FindJobSessionParams& params) {
  auto job = findJob(params.JobId);
  if (!job) return utils::Fail(job.error());
  return parseJobSession(*job);
}

utils::Result<Restore> EndpointApiClient::FindRestore(const FindRestoreParams& params) {
  auto job = findJob(params.JobId);
  if (!job) return utils::Fail(job.error());
  return parseRestoreJob(*job);
}

// Collects all pages in reply order. A listed backupset carries just the policy's id, so
// PolicyName stays empty; GetPolicies takes the name from the policy itself.
utils::Result<std::vector<Backupset>> EndpointApiClient::getBackupsets() {
  std::vector<Backupset> out;
  auto st = apiClient->GeneralPaginate("/unity/trident/v1/backupsets", std::nullopt, std::nullopt, getRequestHeaders(),
                                       [&](const std::string& body) -> utils::Result<DefaultPaginationResponse> {
                                         auto page = json::Decode<BackupsetsResponse>(body);
                                         if (!page) return utils::Fail(page.error());
                                         // The backupset of a virtual machine is named after it.
                                         for (const auto& b : page->BackupsetList)
                                           out.push_back({.BackupsetId = b.Id, .BackupsetName = b.Name,
                                                          .PolicyId = b.PolicyId, .PolicyName = "", .AssetName = b.Name});
                                         return DefaultPaginationResponse{page->NextPageToken};
                                       });
  if (!st) return utils::Fail(st.error());
  return out;
}

// Produces one row per matching pair of policy and backupset. A policy used by two backupsets
// gives two rows, while a policy without backupsets, or a backupset whose policy is not listed,
// gives none. The backupsets must be complete before the policy walk starts, since the join
// happens inside its page callback.
utils::Result<std::vector<Policy>> EndpointApiClient::GetPolicies() {
  auto backupsets = getBackupsets();
  if (!backupsets) return utils::Fail(backupsets.error());
  std::vector<Policy> out;
  auto st = apiClient->GeneralPaginate(
      "/unity/trident/v2/policies/azurePolicy", Query{{"includeRetention", {"true"}}}, std::nullopt,
      getRequestHeaders(), [&](const std::string& body) -> utils::Result<DefaultPaginationResponse> {
        auto page = json::Decode<PoliciesResponse>(body);
        if (!page) return utils::Fail(page.error());
        // Rows follow the policy order first and the backupset order within each policy.
        // PolicyType is fixed to "Azure" whatever type the reply names.
        for (const auto& p : page->PolicyList)
          for (const auto& b : *backupsets)
            if (b.PolicyId == p.PolicyId)
              out.push_back({.PolicyId = p.PolicyId, .PolicyType = "Azure", .PolicyName = p.Name, .PolicyFullName = "",
                             .BackupsetId = b.BackupsetId, .BackupsetName = b.BackupsetName,
                             .AssetName = b.AssetName, .Retention = p.Retention});
        return DefaultPaginationResponse{page->NextPageToken};
      });
  if (!st) return utils::Fail(st.error());
  return out;
}

}  // namespace druvaV1::api::endpoints::azure
