/*
 * Fetches AWS Backup plans, selections, rules and jobs over the signed client and turns the JSON
 * replies into the structs of the header. A public operation builds a path and query and hands
 * them to ListAll or GetOne; these send the call through AwsClient::Do, have ObjectReply check the
 * body, and let json::Read fill the result through the FromJson overloads. Listings repeat this
 * page by page until no token is left. Failures come back as error results, and those found while
 * reading a reply are prefixed with the service and the operation. Nothing is kept between calls.
 */
#include "imports/awsBackup/awsBackupV1/api/backup.h"

#include <cmath>

#include <fmt/format.h>

#include "http/client.h"
#include "http/paging.h"
#include "utils/times.h"

namespace awsBackupV1::api {

namespace json = utils::json;

// Two encodings are accepted because the same member may come as a number or as text. out is
// written just before a successful return, so the caller's default survives both absence and
// failure.
utils::Status ReadTime(const json::Node& obj, std::string_view key, int64_t& out) {
  if (!obj.is_object()) return utils::Ok();
  const auto v = json::Find(obj, key);
  if (!v || v->is_null()) return utils::Ok();
  // Integers are taken before floats so that they are copied exactly instead of passing through a
  // double.
  if (v->is_number_integer()) {
    out = v->get<int64_t>();
    return utils::Ok();
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // Casting a double outside the int64_t range is undefined, so the check comes before the cast.
    // The bounds lie just inside the limits of about 9.223e18; 1e300 is finite but fails here.
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return utils::Failf("json: {} is out of range", key);
    // floor drops the fraction towards the past: 1714557600.123 gives 1714557600, and -0.5 gives
    // -1 where a bare cast would give 0.
    out = static_cast<int64_t>(std::floor(d));
    return utils::Ok();
  }
  if (v->is_string()) {
    auto t = utils::ParseRFC3339(v->get<std::string>());
    if (!t) return utils::Fail(t.error());
    out = t->unix;
    return utils::Ok();
  }
  // Booleans, lists and objects end up here and fail the whole reply instead of leaving a
  // misleading 0.
  return utils::Fail(json::TypeError(*v, "number", key));
}

// Fixing the zone to UTC gives the text its Z ending and makes it independent of the host's zone:
// 1714550400 gives "2024-05-01T08:00:00Z".
std::string QueryTime(int64_t unixSeconds) { return utils::FormatRFC3339({unixSeconds, utils::Zone::UTC()}); }

// The braced list evaluates each read before json::All looks at the results, so a failed field
// does not stop the later ones from being read. After an error r may therefore be partly filled
// and should be dropped.
utils::Status FromJson(const json::Node& j, BackupPlanEntry& r) {
  return json::All({json::Read(j, "BackupPlanId", r.BackupPlanId), json::ReadOptional(j, "BackupPlanName", r.BackupPlanName)});
}
utils::Status FromJson(const json::Node& j, BackupSelectionEntry& r) { return json::Read(j, "SelectionId", r.SelectionId); }
utils::Status FromJson(const json::Node& j, BackupSelection& r) { return json::Read(j, "Resources", r.Resources); }
utils::Status FromJson(const json::Node& j, RuleLifecycle& r) { return json::ReadOptional(j, "DeleteAfterDays", r.DeleteAfterDays); }
// Lifecycle is optional and so is the DeleteAfterDays inside it; a user of the rule has to test
// both levels before taking the number.
utils::Status FromJson(const json::Node& j, BackupRule& r) {
  return json::All({json::Read(j, "RuleId", r.RuleId), json::ReadOptional(j, "Lifecycle", r.Lifecycle)});
}
utils::Status FromJson(const json::Node& j, BackupPlan& r) { return json::Read(j, "Rules", r.Rules); }
utils::Status FromJson(const json::Node& j, RecoveryPointCreator& r) {
  return json::All({json::ReadOptional(j, "BackupPlanId", r.BackupPlanId), json::Read(j, "BackupRuleId", r.BackupRuleId)});
}
// The dates go through ReadTime because they may be fractional numbers or text; their struct
// default 0 stands for an absent date.
utils::Status FromJson(const json::Node& j, BackupJob& r) {
  return json::All({json::Read(j, "BackupJobId", r.BackupJobId),
                    json::ReadOptional(j, "BackupSizeInBytes", r.BackupSizeInBytes),
                    ReadTime(j, "CompletionDate", r.CompletionDate), json::ReadOptional(j, "CreatedBy", r.CreatedBy),
                    json::ReadOptional(j, "MessageCategory", r.MessageCategory),
                    json::Read(j, "ResourceArn", r.ResourceArn), json::ReadOptional(j, "ResourceName", r.ResourceName),
                    ReadTime(j, "StartBy", r.StartBy), json::Read(j, "State", r.State),
                    json::ReadOptional(j, "StatusMessage", r.StatusMessage)});
}
utils::Status FromJson(const json::Node& j, RestoreJob& r) {
  return json::All({json::ReadOptional(j, "BackupSizeInBytes", r.BackupSizeInBytes),
                    ReadTime(j, "CompletionDate", r.CompletionDate), ReadTime(j, "CreationDate", r.CreationDate),
                    json::Read(j, "RestoreJobId", r.RestoreJobId), json::Read(j, "Status", r.Status)});
}

namespace {

template <typename T>
struct ListPage {
  std::vector<T> items;
  std::string NextToken;
};

// Reads one listing over all its pages: the list under `member`, the pages joined in the order received.
// A reply of the service: a JSON object. Any other value is an error, not a reply without members (which would
// read as an empty listing and end the run as a success).
utils::Result<json::Document> ObjectReply(const std::string& body, const std::string& operation, const char* member) {
  auto j = json::Document::Parse(body);
  // The new error carries the prefixed text, and the parse error is passed along with it as the
  // cause.
  if (!j) return utils::Fail(utils::Error(fmt::format("{} {}: {}", Backup.name, operation, j.error().text()), j.error()));
  // A body such as [] or null parses well but stops here; member serves just to label the type
  // error.
  if (!j->Root().is_object()) {
    auto e = json::TypeError(j->Root(), "object", member);
    return utils::Fail(utils::Error(fmt::format("{} {}: {}", Backup.name, operation, e.text()), e));
  }
  return j;
}

template <typename T>
utils::Result<std::vector<T>> ListAll(const AwsClient& aws, const std::string& operation, const std::string& path,
                                      const Params& query, const char* member) {
  std::vector<T> all;
  // A page can be empty and still carry a token, so emptiness must not end the walk; the missing
  // token does.
  http::paging::Options o{.style = http::paging::Style::PageToken, .stopOnEmpty = false, .what = operation};
  auto st = http::paging::Walk(o, [&](const http::paging::Position& at) -> utils::Result<http::paging::Page> {
    // Each page starts from a fresh copy of the filters. Appending to a shared list would pile up
    // one nextToken per page.
    Params q = query;
    // The first position has no token, so the first request goes out without the parameter. The
    // request spells it nextToken, the reply NextToken.
    if (!at.token.empty()) q.emplace_back("nextToken", at.token);
    auto body = aws.Do(RestCall(Backup, operation, path, q));
    if (!body) return utils::Fail(body.error());
    auto j = ObjectReply(*body, operation, member);
    if (!j) return utils::Fail(j.error());
    std::vector<T> items;
    std::string next;
    // The last page has no NextToken; next then stays empty, which tells the walk that the listing
    // is done.
    auto read = json::All({json::Read(j->Root(), member, items), json::Read(j->Root(), "NextToken", next)});
    if (!read) return utils::Fail(utils::Error(fmt::format("{} {}: {}", Backup.name, operation, read.error().text()), read.error()));
    const size_t n = items.size();
    for (auto& i : items) all.push_back(std::move(i));
    return http::paging::Page{.count = n, .next = next};
  });
  // An error on a later page discards the pages already gathered, so a caller cannot mistake a
  // partial listing for a full one.
  if (!st) return utils::Fail(st.error());
  return all;
}

// For operations that wrap a single object in one member. There is no paging, and the steps and
// error prefixes match those of ListAll.
template <typename T>
utils::Result<T> GetOne(const AwsClient& aws, const std::string& operation, const std::string& path, const char* member) {
  auto body = aws.Do(RestCall(Backup, operation, path));
  if (!body) return utils::Fail(body.error());
  auto j = ObjectReply(*body, operation, member);
  if (!j) return utils::Fail(j.error());
  T out{};
  if (auto st = json::Read(j->Root(), member, out); !st)
    return utils::Fail(utils::Error(fmt::format("{} {}: {}", Backup.name, operation, st.error().text()), st.error()));
  return out;
}

// RestCall expects an encoded path. Without the escape, a slash inside an id would add a path
// segment and address another resource.
std::string Seg(const std::string& id) { return http::PathSegmentEscape(id); }

}  // namespace

utils::Result<std::vector<BackupPlanEntry>> ListBackupPlans(const AwsClient& aws) {
  return ListAll<BackupPlanEntry>(aws, "ListBackupPlans", "/backup/plans/", {}, "BackupPlansList");
}

utils::Result<std::vector<BackupSelectionEntry>> ListBackupSelections(const AwsClient& aws, const std::string& planId) {
  return ListAll<BackupSelectionEntry>(aws, "ListBackupSelections", "/backup/plans/" + Seg(planId) + "/selections/", {},
                                       "BackupSelectionsList");
}

utils::Result<BackupSelection> GetBackupSelection(const AwsClient& aws, const std::string& planId,
                                                  const std::string& selectionId) {
  return GetOne<BackupSelection>(aws, "GetBackupSelection",
                                 "/backup/plans/" + Seg(planId) + "/selections/" + Seg(selectionId), "BackupSelection");
}

// The closing slash belongs to this operation's path, while GetBackupSelection has none. The path
// is sent as written, so the two forms are not interchangeable.
utils::Result<BackupPlan> GetBackupPlan(const AwsClient& aws, const std::string& planId) {
  return GetOne<BackupPlan>(aws, "GetBackupPlan", "/backup/plans/" + Seg(planId) + "/", "BackupPlan");
}

// The bounds are given as plain text because query values are encoded when sent; encoding the
// colons here would encode them twice. Both bounds filter on completion, not on the start of the
// job.
utils::Result<std::vector<BackupJob>> ListBackupJobs(const AwsClient& aws, int64_t completeAfter, int64_t completeBefore) {
  return ListAll<BackupJob>(aws, "ListBackupJobs", "/backup-jobs/",
                            {{"completeAfter", QueryTime(completeAfter)}, {"completeBefore", QueryTime(completeBefore)}},
                            "BackupJobs");
}

utils::Result<std::vector<RestoreJob>> ListRestoreJobs(const AwsClient& aws, int64_t completeAfter,
                                                       int64_t completeBefore) {
  return ListAll<RestoreJob>(aws, "ListRestoreJobs", "/restore-jobs/",
                             {{"completeAfter", QueryTime(completeAfter)}, {"completeBefore", QueryTime(completeBefore)}},
                             "RestoreJobs");
}

}  // namespace awsBackupV1::api
