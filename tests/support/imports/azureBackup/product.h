/*
 * Composes the JSON texts of Azure's token, list, job and policy replies and routes them on a
 * loopback product server. The free functions return plain strings, and Product places them at the
 * resource paths where they belong. A test names its groups first, then the vaults of a group,
 * then fills single vaults; lists it leaves alone keep the empty replies that Product sets up
 * itself. The fixed window constants feed the job filter, so a routed job list belongs to that one
 * window. Texts are joined without JSON escaping, so arguments must not contain quotes or
 * backslashes.
 */
#pragma once
// The identity platform's token endpoint and Azure Resource Manager, stood in by one product stand-in: a token
// route for directory "dir-1" and helpers that place list and detail replies of subscription "sub-1" where the
// importer asks for them. Unrouted lists answer empty.
//
//   testsupport::azureBackup::Product p;
//   p.Groups({"rg-1"});  p.Vaults("rg-1", {"v-1"});
//   p.Items("rg-1", "v-1", {ProtectedItem("vm-01", "DailyVM")});
//   p.Start();   // settings: Settings(); addresses: p.url() for both
#include <map>
#include <string>
#include <vector>

#include "http/client.h"
#include "support/http/product_server.h"

namespace testsupport::azureBackup {

inline constexpr const char* Subscription = "sub-1";
inline constexpr const char* Directory = "dir-1";
inline constexpr const char* TokenPath = "/dir-1/oauth2/v2.0/token";
// Repeats the value of Subscription, as TokenPath repeats Directory; a changed identifier has to
// be changed in both places.
inline constexpr const char* Sub = "/subscriptions/sub-1";

// The run's window and its texts in the job filter.
inline constexpr const char* WindowStart = "2024-10-01T14:05:09+02:00";
// Two hours ahead of UTC, so this is midnight of 2 October in UTC and WindowStart is 12:05:09. The
// filter texts below hold these UTC times.
inline constexpr const char* WindowEnd = "2024-10-02T02:00:00+02:00";
// Both bounds fall on the awkward hours of a 12-hour clock: the hour after noon is written 12 PM,
// and midnight is 12 AM, not 00.
inline constexpr const char* FilterStart = "2024-10-01 12:05:09 PM";
inline constexpr const char* FilterEnd = "2024-10-02 12:00:00 AM";

// The colon in the client secret is a character that form encoding changes, so a secret sent
// without encoding differs from an encoded one.
inline std::map<std::string, std::string> Settings() {
  return {{"subscription_id", Subscription}, {"directory_id", Directory}, {"client_id", "cid"},
          {"client_secret", "s3cr:et"}};
}

// A short expiresIn lets a test see a token run out; Product::Tokens then counts how many were
// asked for.
inline std::string Token(const std::string& token = "tok-1", int64_t expiresIn = 3600) {
  return R"({"token_type":"Bearer","expires_in":)" + std::to_string(expiresIn) + R"(,"access_token":")" + token +
         R"("})";
}

// A list reply; next is the "nextLink" when given.
inline std::string List(const std::vector<std::string>& items, const std::string& next = "") {
  // The items must be complete JSON objects, as Named or Job return them. An empty vector gives
  // {"value":[]}, and nextLink is left out entirely when there is no further page.
  std::string out = R"({"value":[)";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  out += "]";
  if (!next.empty()) out += R"(,"nextLink":")" + next + R"(")";
  return out + "}";
}
inline std::string Named(const std::string& name) { return R"({"name":")" + name + R"("})"; }
inline std::vector<std::string> Names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(Named(n));
  return out;
}

// A protected item: policyName given (or "" for none), policyId given (or "").
inline std::string ProtectedItem(const std::string& friendlyName, const std::string& policyName,
                                 const std::string& policyId = "", const std::string& computerName = "") {
  // An empty argument leaves its member out instead of writing an empty string, so a test can tell
  // a missing policyName from a present one.
  std::string props = R"("friendlyName":")" + friendlyName + R"(")";
  if (!policyName.empty()) props += R"(,"policyName":")" + policyName + R"(")";
  if (!policyId.empty()) props += R"(,"policyId":")" + policyId + R"(")";
  if (!computerName.empty()) props += R"(,"computerName":")" + computerName + R"(")";
  return R"({"properties":{)" + props + "}}";
}

// A VM policy keeping daily points for days.
inline std::string DailyPolicy(const std::string& name, int days) {
  // With days 30 the retention reads as a count of 30 and the durationType "Days"; the count is a
  // JSON number, not a string.
  return R"({"name":")" + name + R"(","properties":{"schedulePolicy":{"scheduleRunFrequency":"Daily"},)"
         R"("retentionPolicy":{"dailySchedule":{"retentionDuration":{"count":)" +
         std::to_string(days) + R"(,"durationType":"Days"}}}}})";
}

inline std::string Job(const std::string& name, const std::string& entity, const std::string& status,
                       const std::string& start, const std::string& end) {
  return R"({"name":")" + name + R"(","properties":{"entityFriendlyName":")" + entity + R"(","status":")" + status +
         R"(","startTime":")" + start + R"(","endTime":")" + end + R"("}})";
}

inline std::string JobQuery(const std::string& operation) {
  // Encodes the same filter text the importer is expected to build. Any change in wording, spacing
  // or date format here changes the query under which Product::Jobs places its list.
  return http::EncodeQuery(
      {{"api-version", {"2024-10-01"}},
       {"$filter", {std::string("startTime eq '") + FilterStart + "' and endTime eq '" + FilterEnd +
                    "' and operation eq '" + operation + "' and status ne 'InProgress'"}}});
}

inline std::string VaultPath(const std::string& group, const std::string& vault) {
  return std::string(Sub) + "/resourceGroups/" + group + "/providers/Microsoft.RecoveryServices/vaults/" + vault;
}

// Call Vaults before Items and Policies for the same vault, as Vaults itself routes both lists as
// empty. The methods only register replies; Start opens the server.
class Product {
 public:
  Product() {
    // With these two routes a Product without further setup already supports a sign-in and a run
    // over no groups.
    server_.Route("POST", TokenPath, {.body = Token()});
    server_.Route("GET", std::string(Sub) + "/resourceGroups", {.body = List({})});
  }
  ProductServer& server() { return server_; }
  void Start() { server_.Start(); }
  std::string url() const { return server_.url(); }

  void Groups(const std::vector<std::string>& names) {
    server_.Route("GET", std::string(Sub) + "/resourceGroups", {.body = List(Names(names))});
  }
  void Vaults(const std::string& group, const std::vector<std::string>& names) {
    server_.Route("GET", std::string(Sub) + "/resourceGroups/" + group + "/providers/Microsoft.RecoveryServices/vaults",
                  {.body = List(Names(names))});
    // Every named vault gets empty items, policies and jobs, so a test fills in only the lists it
    // is about.
    for (const auto& v : names) {
      Items(group, v, {});
      Policies(group, v, {});
      // Routed without a query, unlike the lists of Jobs, which are tied to one operation and the
      // fixed window.
      server_.Route("GET", VaultPath(group, v) + "/backupJobs", {.body = List({})});
    }
  }
  void Items(const std::string& group, const std::string& vault, const std::vector<std::string>& items) {
    server_.Route("GET", VaultPath(group, vault) + "/backupProtectedItems", {.body = List(items)});
  }
  void Policies(const std::string& group, const std::string& vault, const std::vector<std::string>& policies) {
    server_.Route("GET", VaultPath(group, vault) + "/backupPolicies", {.body = List(policies)});
  }
  void Jobs(const std::string& group, const std::string& vault, const std::string& operation,
            const std::vector<std::string>& jobs) {
    // The operation is part of the query, so one vault can hold a separate job list for each
    // operation.
    server_.Route("GET", VaultPath(group, vault) + "/backupJobs", {.body = List(jobs)}, JobQuery(operation));
  }
  void Detail(const std::string& group, const std::string& vault, const std::string& name, const std::string& body,
              int status = 200) {
    // The job name extends the list's path by one segment. The body is sent as given, usually the
    // text built by the free function Detail below.
    server_.Route("GET", VaultPath(group, vault) + "/backupJobs/" + name, {.status = status, .body = body});
  }
  void DetailGone(const std::string& group, const std::string& vault, const std::string& name) {
    // Stands for a job that is still listed but whose detail can no longer be read.
    Detail(group, vault, name,
           R"({"error":{"code":"ResourceNotFound","message":"The resource was not found."}})", 404);
  }
  // Counts GET requests only and takes the full path, such as VaultPath("rg-1", "v-1") +
  // "/backupJobs".
  size_t Count(const std::string& path) const { return server_.Count("GET", path); }
  size_t Tokens() const { return server_.Count("POST", TokenPath); }

 private:
  ProductServer server_;
};

// A detail reply.
inline std::string Detail(const std::string& name, const std::string& entity, const std::string& status,
                          const std::string& start, const std::string& end, const std::string& bag,
                          const std::string& errors = "") {
  // bag and errors are inserted as raw JSON, so bag must be at least "{}"; an empty string would
  // make the reply invalid. errorDetails sits beside extendedInfo and is left out when errors is
  // empty.
  std::string props = R"("entityFriendlyName":")" + entity + R"(","status":")" + status + R"(","startTime":")" +
                      start + R"(","endTime":")" + end + R"(","extendedInfo":{"propertyBag":)" + bag + "}";
  if (!errors.empty()) props += R"(,"errorDetails":)" + errors;
  return R"({"name":")" + name + R"(","properties":{)" + props + "}}";
}

}  // namespace testsupport::azureBackup
