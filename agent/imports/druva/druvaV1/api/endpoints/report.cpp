/*
 * Turns the paged reports of a family into contract records, with the Family table supplying the
 * keys that differ. Each operation hands ApiClient::Paginate a callback that decodes one body,
 * converts its items and returns the page token. An error from a page ends the operation with that
 * error, so callers get a complete result or none. Policies need two reports: the backupsets are
 * read first, then joined to the policies by policy id.
 */
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "http/client.h"
#include "imports/druva/druvaV1/api/endpoints/endpoints.h"

namespace druvaV1::api::endpoints {

namespace json = utils::json;

namespace {

// Member key of obj as an object: missing or null gives an empty one (a missing Node, which reads as empty),
// another type is a decode error.
utils::Result<json::Node> Object(const json::Node& obj, std::string_view key) {
  const json::Node m = json::Find(obj, key);
  if (m.is_null()) return json::Node();
  if (!m.is_object()) return utils::Fail(json::TypeError(m, "object", key));
  return m;
}

// Shared frame of the four page decoders: it checks the outer JSON shape and leaves the members of
// an item to read. The first error returned by read discards the items decoded so far.
template <typename T, typename Reader>
utils::Result<ReportPage<T>> DecodePage(const std::string& body, std::string_view listKey, Reader read) {
  auto doc = json::Document::Parse(body);
  if (!doc) return utils::Fail(doc.error());
  const json::Node j = doc->Root();
  ReportPage<T> page;
  // A body that is just null counts as an empty page with no token.
  if (j.is_null()) return page;
  if (!j.is_object()) return utils::Fail(json::TypeError(j, "object", "value"));
  // Read before the list, so that a page whose list is null or missing still returns its token.
  if (auto st = json::Read(j, "nextPageToken", page.NextPageToken); !st) return utils::Fail(st.error());
  const json::Node list = json::Find(j, listKey);
  if (list.is_null()) return page;
  if (!list.is_array()) return utils::Fail(json::TypeError(list, "array", listKey));
  page.Items.reserve(list.size());
  for (const json::Node item : list) {
    T t{};
    // A null item is not skipped: it is added as a default record, with id 0 and empty texts.
    if (!item.is_null()) {
      if (!item.is_object()) return utils::Fail(json::TypeError(item, "object", listKey));
      if (auto st = read(item, t); !st) return utils::Fail(st.error());
    }
    page.Items.push_back(std::move(t));
  }
  return page;
}

}  // namespace

utils::Result<ReportPage<ReportJob>> DecodeJobsPage(const Family& f, const std::string& body) {
  // Ids and asset sit on the item itself, times, status and errors in "executionDetails", and the
  // size in "dataTransfer". A job lacking either object still decodes, with those fields left at
  // their defaults.
  return DecodePage<ReportJob>(body, "jobs", [&](const json::Node& item, ReportJob& j) -> utils::Status {
    auto ed = Object(item, "executionDetails");
    if (!ed) return utils::Fail(ed.error());
    auto dt = Object(item, "dataTransfer");
    if (!dt) return utils::Fail(dt.error());
    // All the reads in the braces run before All looks at their statuses, so j can be partly
    // filled on failure; DecodePage then drops it.
    return json::All({json::Read(item, "jobID", j.JobId), json::Read(item, f.jobAssetKey, j.Asset),
                      json::Read(item, "backupPolicyID", j.BackupPolicyId), json::Read(item, "backupsetID", j.BackupsetId),
                      json::Read(*ed, f.startKey, j.StartTime), json::Read(*ed, "endTime", j.EndTime),
                      json::Read(*ed, "status", j.Status), json::Read(*ed, "errorCode", j.ErrorCode),
                      json::Read(*ed, "errorMessage", j.ErrorMessage),
                      json::Read(*dt, "dataTransferCloudInBytes", j.DataTransferCloudInBytes)});
  });
}

utils::Result<ReportPage<ReportRestore>> DecodeRestoresPage(const Family& f, const std::string& body) {
  // The restores report also lists its items under "jobs" and identifies them by "jobID".
  return DecodePage<ReportRestore>(body, "jobs", [&](const json::Node& item, ReportRestore& r) -> utils::Status {
    auto ed = Object(item, "executionDetails");
    if (!ed) return utils::Fail(ed.error());
    return json::All({json::Read(item, "jobID", r.JobId), json::Read(*ed, f.startKey, r.StartTime),
                      json::Read(*ed, "endTime", r.EndTime), json::Read(*ed, "status", r.Status),
                      json::Read(*ed, "restoredDataInBytes", r.RestoredDataInBytes)});
  });
}

utils::Result<ReportPage<ReportBackupset>> DecodeBackupsetsPage(const Family& f, const std::string& body) {
  return DecodePage<ReportBackupset>(body, "backupsets", [&](const json::Node& item, ReportBackupset& b) -> utils::Status {
    // Families without an asset key have nothing to look up; ToBackupset uses the name for them.
    auto asset = f.backupsetAssetKey ? json::Read(item, f.backupsetAssetKey, b.Asset) : utils::Ok();
    return json::All({json::Read(item, "backupsetID", b.BackupsetId), json::Read(item, f.backupsetNameKey, b.Name), asset,
                      json::Read(item, "backupPolicyName", b.BackupPolicyName),
                      json::Read(item, "backupPolicyID", b.BackupPolicyId)});
  });
}

utils::Result<ReportPage<ReportPolicy>> DecodePoliciesPage(const Family& f, const std::string& body) {
  return DecodePage<ReportPolicy>(body, "policies", [&](const json::Node& item, ReportPolicy& p) -> utils::Status {
    auto ret = Object(item, "Retention");
    if (!ret) return utils::Fail(ret.error());
    // This order is the index order of both retention arrays, and ToPolicy relies on it.
    const char* keys[4] = {f.firstRetentionKey, "weekly", "monthly", "yearly"};
    utils::Status retention = utils::Ok();
    // The loop stops at the first failed read; going on would overwrite that error with the status
    // of the next member.
    for (size_t i = 0; i < 4 && retention; ++i)
      retention = f.integerRetention ? json::Read(*ret, keys[i], p.RetentionCounts[i])
                                     : json::Read(*ret, keys[i], p.RetentionTexts[i]);
    // ReportPolicy.PolicyType stays empty when the family does not read it, so such a family needs
    // a fixedPolicyType for its policies to have a type.
    auto type = f.readsPolicyType ? json::Read(item, "policyType", p.PolicyType) : utils::Ok();
    return json::All({json::Read(item, "policyId", p.PolicyId), json::Read(item, "policyName", p.PolicyName), type,
                      retention});
  });
}

// Size is the amount transferred to the cloud, in bytes. The times stay as the API's texts, and an
// empty EndTime passes through as the sign of a running job.
JobSession ToJobSession(const Family& f, const ReportJob& j) {
  return {.Endpoint = f.endpoint, .JobId = j.JobId, .PolicyId = j.BackupPolicyId, .BackupsetId = j.BackupsetId,
          .StartTime = j.StartTime, .EndTime = j.EndTime, .Size = j.DataTransferCloudInBytes, .Status = j.Status,
          .Asset = j.Asset, .ErrorCode = j.ErrorCode, .ErrorMessage = j.ErrorMessage};
}

// The "jobID" of the report becomes the RestoreId, which is what FindRestore checks afterwards.
Restore ToRestore(const Family& f, const ReportRestore& r) {
  return {.Endpoint = f.endpoint, .RestoreId = r.JobId, .StartTime = r.StartTime, .EndTime = r.EndTime,
          .Size = r.RestoredDataInBytes, .Status = r.Status};
}

Backupset ToBackupset(const Family& f, const ReportBackupset& b) {
  return {.BackupsetId = b.BackupsetId, .BackupsetName = b.Name, .PolicyId = b.BackupPolicyId,
          .PolicyName = b.BackupPolicyName, .AssetName = f.backupsetAssetKey ? b.Asset : b.Name};
}

// Builds the policy as it applies to one backupset, so a policy shared by three backupsets is
// converted three times, each with its own backupset and asset names.
Policy ToPolicy(const Family& f, const ReportPolicy& p, const Backupset& backupset) {
  // A fixed type wins even when the report gave one: for Hyper-V, a reported "Given" becomes
  // "HyperV".
  Policy out{.PolicyId = p.PolicyId, .PolicyType = f.fixedPolicyType ? f.fixedPolicyType : p.PolicyType,
             .PolicyName = p.PolicyName, .PolicyFullName = "", .BackupsetId = backupset.BackupsetId,
             .BackupsetName = backupset.BackupsetName, .AssetName = backupset.AssetName, .Retention = {}};
  int64_t counts[4];
  for (size_t i = 0; i < 4; ++i) {
    if (f.integerRetention) {
      counts[i] = p.RetentionCounts[i];
    } else {
      // Only Value is used and the error is dropped, so a count beyond 64 bits arrives as the
      // nearest limit, not as 0.
      counts[i] = ParseRetention(p.RetentionTexts[i]).Value;  // an unreadable count is 0
    }
  }
  // First member, weekly, monthly, yearly: "3 days", "4 weeks", "12 months" and "1 years" give {3,
  // 4, 12, 1}.
  out.Retention = {counts[0], counts[1], counts[2], counts[3]};
  return out;
}

// Only the organisation is escaped: "../7?x=1" becomes "..%2F7%3Fx%3D1". The report must go in
// unescaped, because "jobs/backups" spans two path segments.
std::string ResolveEndpoint(const std::string& endpoint, const std::string& organizationId, const std::string& report) {
  // The organisation is a connection setting: it may name one path segment, never change the path.
  return fmt::format("/phoenix/{}/v1/orgs/{}/reports/{}", endpoint, http::PathSegmentEscape(organizationId), report);
}

// The start goes out as "fromTime", not "startTime". Both texts are passed on unchanged, so they
// must already be in the API's date form.
Query ResolveJobsQueryParams(const std::string& startTime, const std::string& endTime) {
  return Query{{"fromTime", {startTime}}, {"endTime", {endTime}}};
}

RetentionCount ParseRetention(const std::string& text) {
  // Without a blank, find gives npos and the whole text is the piece. A leading blank gives an
  // empty piece, which is rejected below.
  const std::string piece = text.substr(0, text.find(' '));
  size_t i = 0;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) ++i;
  // Starts false when nothing follows the optional sign, which rejects "", "+" and "-".
  bool digits = i < piece.size();
  // strtoll alone would accept "5days" as 5 and turn "days" into 0, so each character is checked
  // first.
  for (size_t k = i; k < piece.size(); ++k) digits = digits && piece[k] >= '0' && piece[k] <= '9';
  if (!digits) return {0, utils::Error(fmt::format("parsing retention \"{}\": invalid syntax", piece))};
  // strtoll sets errno on overflow but does not clear it on success; a stale ERANGE would make a
  // good count look out of range.
  errno = 0;
  long long v = std::strtoll(piece.c_str(), nullptr, 10);  // saturates at the limits
  if (errno == ERANGE) return {v, utils::Error(fmt::format("parsing retention \"{}\": value out of range", piece))};
  return {v, std::nullopt};
}

namespace {

std::string Path(const Family& f, ApiClient& c, const char* report) {
  return ResolveEndpoint(f.endpoint, c.GetConfig().OrganizationId, report);
}

// A page that does not decode carries its body, which names the offending value.
template <typename Page>
utils::Result<Page> Decoded(utils::Result<Page> page, const std::string& body) {
  if (!page) return utils::Fail(utils::WrapErrWithDebug(page.error(), body));
  return page;
}

}  // namespace

// Jobs keep the order of the pages and are not deduplicated: one listed on two pages appears
// twice.
utils::Result<std::vector<JobSession>> GetJobSessions(const Family& f, ApiClient& apiClient, const std::string& startTime,
                                                      const std::string& endTime) {
  std::vector<JobSession> out;
  auto st = apiClient.Paginate(Path(f, apiClient, "jobs/backups"), ResolveJobsQueryParams(startTime, endTime),
                               [&](const std::string& body) -> utils::Result<DefaultPaginationResponse> {
                                 auto page = Decoded(DecodeJobsPage(f, body), body);
                                 if (!page) return utils::Fail(page.error());
                                 for (const auto& j : page->Items) out.push_back(ToJobSession(f, j));
                                 return DefaultPaginationResponse{page->NextPageToken};
                               });
  if (!st) return utils::Fail(st.error());
  return out;
}

// Finds the job by scanning the backup jobs report of the given window, so the window must be one
// in which the report lists the job.
utils::Result<JobSession> FindJob(const Family& f, ApiClient& apiClient, const FindJobSessionParams& params) {
  JobSession found;
  auto st = apiClient.Paginate(Path(f, apiClient, "jobs/backups"),
                               ResolveJobsQueryParams(params.StartTime, params.EndTime),
                               [&](const std::string& body) -> utils::Result<DefaultPaginationResponse> {
                                 auto page = Decoded(DecodeJobsPage(f, body), body);
                                 if (!page) return utils::Fail(page.error());
                                 for (const auto& j : page->Items)
                                   if (j.JobId == params.JobId) {
                                     found = ToJobSession(f, j);  // a later page replaces it
                                     // Ends the scan of this page only. Within a page the first
                                     // match counts; across pages the last one does.
                                     break;
                                   }
                                 // The token is returned even after a match, so the remaining
                                 // pages are still read.
                                 return DefaultPaginationResponse{page->NextPageToken};
                               });
  if (!st) return utils::Fail(st.error());
  // Id 0 marks "nothing found", so asking for job 0 fails even if the report lists a job with that
  // id.
  if (found.JobId == 0) return utils::Failf("job id {} not found", params.JobId);
  return found;
}

utils::Result<std::vector<Restore>> GetRestores(const Family& f, ApiClient& apiClient, const std::string& startTime,
                                                const std::string& endTime) {
  std::vector<Restore> out;
  auto st = apiClient.Paginate(Path(f, apiClient, "jobs/restores"), ResolveJobsQueryParams(startTime, endTime),
                               [&](const std::string& body) -> utils::Result<DefaultPaginationResponse> {
                                 auto page = Decoded(DecodeRestoresPage(f, body), body);
                                 if (!page) return utils::Fail(page.error());
                                 for (const auto& r : page->Items) out.push_back(ToRestore(f, r));
                                 return DefaultPaginationResponse{page->NextPageToken};
                               });
  if (!st) return utils::Fail(st.error());
  return out;
}

// Works as FindJob does, but on the restores report: params.JobId is compared with the reported
// job id, and a match on a later page replaces an earlier one.
utils::Result<Restore> FindRestore(const Family& f, ApiClient& apiClient, const FindRestoreParams& params) {
  Restore found;
  auto st = apiClient.Paginate(Path(f, apiClient, "jobs/restores"),
                               ResolveJobsQueryParams(params.StartTime, params.EndTime),
                               [&](const std::string& body) -> utils::Result<DefaultPaginationResponse> {
                                 auto page = Decoded(DecodeRestoresPage(f, body), body);
                                 if (!page) return utils::Fail(page.error());
                                 for (const auto& r : page->Items)
                                   if (r.JobId == params.JobId) {
                                     found = ToRestore(f, r);
                                     break;
                                   }
                                 return DefaultPaginationResponse{page->NextPageToken};
                               });
  if (!st) return utils::Fail(st.error());
  // RestoreId keeps its default 0 until a match is copied in, so restore id 0 cannot be found
  // either.
  if (found.RestoreId == 0) return utils::Failf("restore id {} not found", params.JobId);
  return found;
}

utils::Result<std::vector<Backupset>> GetBackupsets(const Family& f, ApiClient& apiClient) {
  std::vector<Backupset> out;
  // This report takes no time window, hence no query.
  auto st = apiClient.Paginate(Path(f, apiClient, "backupsets"), std::nullopt,
                               [&](const std::string& body) -> utils::Result<DefaultPaginationResponse> {
                                 auto page = Decoded(DecodeBackupsetsPage(f, body), body);
                                 if (!page) return utils::Fail(page.error());
                                 for (const auto& b : page->Items) out.push_back(ToBackupset(f, b));
                                 return DefaultPaginationResponse{page->NextPageToken};
                               });
  if (!st) return utils::Fail(st.error());
  return out;
}

utils::Result<std::vector<Policy>> GetPolicies(const Family& f, ApiClient& apiClient) {
  // Read first because the result is built from the backupsets; if this fails, the policies are
  // not requested.
  auto backupsets = GetBackupsets(f, apiClient);
  if (!backupsets) return utils::Fail(backupsets.error());

  std::map<int64_t, ReportPolicy> byId;  // the policy read last wins
  auto st = apiClient.Paginate(Path(f, apiClient, "policies"), std::nullopt,
                               [&](const std::string& body) -> utils::Result<DefaultPaginationResponse> {
                                 auto page = Decoded(DecodePoliciesPage(f, body), body);
                                 if (!page) return utils::Fail(page.error());
                                 // The key is read before the move assignment runs, so moving p
                                 // does not disturb it.
                                 for (auto& p : page->Items) byId[p.PolicyId] = std::move(p);
                                 return DefaultPaginationResponse{page->NextPageToken};
                               });
  if (!st) return utils::Fail(st.error());

  std::vector<Policy> out;
  // Joined only after all pages of both reports are in, so page boundaries do not matter. The
  // result follows the backupsets' order; a backupset with an unknown policy id and a policy
  // without backupsets are both left out.
  for (const auto& b : *backupsets)
    if (auto it = byId.find(b.PolicyId); it != byId.end()) out.push_back(ToPolicy(f, it->second, b));
  return out;
}

}  // namespace druvaV1::api::endpoints
