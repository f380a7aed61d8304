/*
 * Reads policies, assets, tasks, task details and transfer statistics from the Clumio REST service
 * and turns them into the plain records of client.h. A public call builds a path and often a
 * filter text, paginate or a single request fetches the JSON, and the reply records below carry it
 * to the result. Every HTTP call goes through request, which sets headers, retry settings and
 * accepted statuses in one place. Lists are gathered whole, so an error on a later page yields an
 * error and not a partial list. The client's only state is its Config, so calls may come in any
 * order.
 */
#include "imports/clumio/clumioV1/client.h"

#include <functional>

#include <fmt/format.h>

#include "http/client.h"
#include "http/paging.h"
#include "http/rest.h"
#include "http/status.h"
#include "utils/json.h"

namespace clumioV1 {

using utils::json::All;
using utils::json::Json;
using utils::json::Node;
using utils::json::Read;
using utils::json::ReadOptional;

namespace {

// 33 characters, one backslash before the asterisk.
constexpr const char* AcceptHeader = "application/api.clumio.\\*=v1+json";
// The same condition in two spellings: the AWS entity and S3 asset lists are sent "$in", the MSSQL
// and Microsoft 365 lists "$eq".
constexpr const char* ProtectedIn = R"({"protection_status": {"$in": ["protected"]}})";
constexpr const char* ProtectedEq = R"({"protection_status": {"$eq": "protected"}})";

// Reply records: only the members the importer reads.
struct NextLink {
  std::string Href;
};
struct Links {
  std::optional<NextLink> Next;
};
// One page of a list. Items stays empty when the page has no "_embedded", and Links_ holds the way
// to the next page.
template <typename Item>
struct ListReply {
  std::vector<Item> Items;
  Links Links_;
};

struct RetentionDuration {
  std::string Unit;
  int64_t Value = 0;
};
struct Sla {
  RetentionDuration Retention;
};
struct OperationItem {
  std::string Type;
  std::vector<Sla> Slas;
};
struct PolicyItem {
  std::string Id, Name;
  std::vector<OperationItem> Operations;
};
struct ProtectionInfo {
  std::string PolicyId, InheritingEntityType;
};
// The policy id stands at the top level here, while the other asset records take it from
// "protection_info".
struct AwsEntity {
  std::string Id, PolicyId, NativeId, Name, EntityType;
};
struct MsSqlDatabase {
  std::string Id, Name, InstanceName, HostEndpoint;
  ProtectionInfo Protection;
};
struct S3Asset {
  std::string Id, BucketName;
  ProtectionInfo Protection;
};
struct O365Common {
  std::string Id, Email;
  ProtectionInfo Protection;
};
struct O365Site {
  std::string Id, DisplayName;
  ProtectionInfo Protection;
};
struct PrimaryEntity {
  std::string Id, Type, Value;
};
// Start and End are optional because a task may not have begun or ended yet; a null in the reply
// reads as absent.
struct TaskItem {
  std::string Id, Type, Category;
  PrimaryEntity Entity;
  std::string Status, Created;
  std::optional<std::string> Start, End;
};
struct DetailItem {
  std::string Details, Severity, Timestamp;
};
struct StatDetails {
  uint64_t Transferred = 0;
};
struct StatItem {
  StatDetails Details;
};

// These overloads are picked by argument type when a nested member or a list is read, so a new
// reply record needs its own one here.
utils::Status FromJson(const Node& j, NextLink& o) { return Read(j, "href", o.Href); }
utils::Status FromJson(const Node& j, Links& o) { return ReadOptional(j, "_next", o.Next); }
// An absent or null "_embedded" is an empty page and not an error, while any other non-object,
// such as a list, fails with a type error. "_links" is read in both good cases, so an empty page
// can still point to a next one.
template <typename Item>
utils::Status FromJson(const Node& j, ListReply<Item>& o) {
  const auto embedded = utils::json::Find(j, "_embedded");
  if (embedded && !embedded->is_null()) {
    if (!embedded->is_object()) return utils::Fail(utils::json::TypeError(*embedded, "object", "_embedded"));
    if (auto st = Read(*embedded, "items", o.Items); !st) return st;
  }
  return Read(j, "_links", o.Links_);
}
// Every Read in the braces runs before All sees the results, so fields after a failed one may
// already be filled. A record is usable only when the status is good.
utils::Status FromJson(const Node& j, RetentionDuration& o) { return All({Read(j, "unit", o.Unit), Read(j, "value", o.Value)}); }
utils::Status FromJson(const Node& j, Sla& o) { return Read(j, "retention_duration", o.Retention); }
utils::Status FromJson(const Node& j, OperationItem& o) { return All({Read(j, "type", o.Type), Read(j, "slas", o.Slas)}); }
utils::Status FromJson(const Node& j, PolicyItem& o) {
  return All({Read(j, "id", o.Id), Read(j, "name", o.Name), Read(j, "operations", o.Operations)});
}
utils::Status FromJson(const Node& j, ProtectionInfo& o) {
  return All({Read(j, "policy_id", o.PolicyId), Read(j, "inheriting_entity_type", o.InheritingEntityType)});
}
utils::Status FromJson(const Node& j, AwsEntity& o) {
  return All({Read(j, "id", o.Id), Read(j, "policy_id", o.PolicyId), Read(j, "native_id", o.NativeId),
              Read(j, "name", o.Name), Read(j, "entity_type", o.EntityType)});
}
utils::Status FromJson(const Node& j, MsSqlDatabase& o) {
  return All({Read(j, "id", o.Id), Read(j, "protection_info", o.Protection), Read(j, "name", o.Name),
              Read(j, "instance_name", o.InstanceName), Read(j, "host_endpoint", o.HostEndpoint)});
}
utils::Status FromJson(const Node& j, S3Asset& o) {
  return All({Read(j, "id", o.Id), Read(j, "protection_info", o.Protection), Read(j, "bucket_name", o.BucketName)});
}
utils::Status FromJson(const Node& j, O365Common& o) {
  return All({Read(j, "id", o.Id), Read(j, "protection_info", o.Protection), Read(j, "email", o.Email)});
}
utils::Status FromJson(const Node& j, O365Site& o) {
  return All({Read(j, "id", o.Id), Read(j, "protection_info", o.Protection), Read(j, "display_name", o.DisplayName)});
}
utils::Status FromJson(const Node& j, PrimaryEntity& o) {
  return All({Read(j, "id", o.Id), Read(j, "type", o.Type), Read(j, "value", o.Value)});
}
utils::Status FromJson(const Node& j, TaskItem& o) {
  return All({Read(j, "id", o.Id), Read(j, "type", o.Type), Read(j, "category", o.Category),
              Read(j, "primary_entity", o.Entity), Read(j, "status", o.Status), Read(j, "created_timestamp", o.Created),
              ReadOptional(j, "start_timestamp", o.Start), ReadOptional(j, "end_timestamp", o.End)});
}
utils::Status FromJson(const Node& j, DetailItem& o) {
  return All({Read(j, "details", o.Details), Read(j, "severity", o.Severity), Read(j, "timestamp", o.Timestamp)});
}
utils::Status FromJson(const Node& j, StatDetails& o) { return Read(j, "transferred", o.Transferred); }
utils::Status FromJson(const Node& j, StatItem& o) { return Read(j, "details", o.Details); }

// Filled by position, so the order must match the fields of Task: the service's "type" lands in
// Level, and the category and the entity's value are left out.
Task TaskOf(const TaskItem& t) {
  return {t.Id, t.Status, t.Created, t.Start, t.End, t.Type, t.Entity.Id, t.Entity.Type};
}

using Query = std::map<std::string, std::vector<std::string>>;

class Client : public ClientInterface {
 public:
  explicit Client(Config c) : config(std::move(c)) {}

  Config GetConfig() const override { return config; }

  // The id is escaped as one path segment, so "t/1" is asked for as /tasks/t%2F1 and not as a
  // deeper path. A body that does not decode is attached to the error as debug text.
  utils::Result<Task> FindTask(const std::string& taskId) override {
    auto body = request({.Method = "GET", .URL = resolveURL("/tasks/" + http::PathSegmentEscape(taskId))});
    if (!body) return utils::Fail(utils::WrapErr(body.error()));
    auto t = utils::json::Decode<TaskItem>(*body);
    if (!t) return utils::Fail(utils::WrapErrWithDebug(t.error(), *body));
    return TaskOf(*t);
  }

  // Backups and restores come from the same list; only the categories passed here and below tell
  // them apart.
  utils::Result<std::vector<Task>> GetBackupTasks(const std::string& start, const std::string& end) override {
    return getTasks(start, end, {"backup", "snapshot"});
  }
  utils::Result<std::vector<Task>> GetRestoreTasks(const std::string& start, const std::string& end) override {
    return getTasks(start, end, {"restore", "snapshot_restore"});
  }

  // Policies are read before assets, and a failure of either ends the call. Both helpers have
  // already wrapped their errors, so these are passed on as they are.
  utils::Result<std::pair<std::vector<Policy>, std::vector<PolicyAsset>>> GetPolicies() override {
    auto policies = getPolicies();
    if (!policies) return utils::Fail(policies.error());
    auto assets = getAssets();
    if (!assets) return utils::Fail(assets.error());
    auto joined = JoinPolicyAssets(*policies, *assets);
    // The join holds its own copies of the strings, so the policies can be moved out after it, but
    // not before.
    return std::pair{std::move(*policies), std::move(joined)};
  }

  // Only entries of severity error and warning are asked for, so a task without them gives an
  // empty list and not an error.
  utils::Result<std::vector<TaskDetail>> GetTaskDetails(const std::string& taskId) override {
    std::vector<TaskDetail> out;
    auto st = paginate<DetailItem>("/tasks/" + http::PathSegmentEscape(taskId) + "/details",
                                   R"({"severity": {"$in": ["error", "warning"]}})", [&](DetailItem& d) {
                                     out.push_back({d.Details, d.Severity, d.Timestamp});
                                   });
    if (!st) return utils::Fail(utils::WrapErr(st.error()));
    return out;
  }

  // Asks for one item and uses only the first one received. A reply without items gives Size 0, so
  // a zero does not tell "nothing transferred" from "no statistics".
  utils::Result<TaskProtectionStatistic> GetTaskProtectionStatistics(const std::string& assetId, const std::string& from,
                                                                     const std::string& to) override {
    Query q{{"limit", {"1"}}, {"filter", {ProtectionStatsFilter(assetId, from, to)}}};
    auto body = request({.Method = "GET", .URL = resolveURL("/stats/protection/activity"), .QueryParams = q});
    if (!body) return utils::Fail(utils::WrapErr(body.error()));
    auto reply = utils::json::Decode<ListReply<StatItem>>(*body);
    if (!reply) return utils::Fail(utils::WrapErr(reply.error()));
    if (reply->Items.empty()) return TaskProtectionStatistic{};
    return TaskProtectionStatistic{reply->Items.front().Details.Transferred};
  }

 private:
  std::string resolveURL(const std::string& path) const { return config.ApiUrl + path; }

  // Takes the config by value and fills in what all calls share, replacing any headers set by the
  // caller. Only 200 and 201 count as success: a 204 becomes an error too, as it brings no body to
  // decode. The error carries the status as a number besides the text.
  utils::Result<std::string> request(http::RequestConfig cfg) {
    cfg.Headers = std::map<std::string, std::string>{{"Accept", AcceptHeader}, {"Authorization", "Bearer " + config.Token}};
    cfg.UseSSL = true;
    cfg.Retries = 5;
    cfg.RetryWaitMin = std::chrono::nanoseconds(0);
    cfg.RetryWaitMax = std::chrono::seconds(60);
    const std::string url = cfg.URL;
    auto res = http::GetHttpClient(cfg)->Do();
    if (!res) return utils::Fail(res.error());
    if (res->status == 200 || res->status == 201) return std::move(res->body);
    return utils::Fail(utils::Error::WithStatus(fmt::format("request error: {}\n Status: {}\n URL: {}",
                                                            utils::CutBody(res->body), http::StatusText(res->status),
                                                            http::SafeURL(url)),
                                                static_cast<int>(res->status)));
  }

  // Walks a list: "limit" and "filter" on the first page, then the next links as received, appended to the
  // address. A link is followed only when it stays on the address's scheme, host and port.
  template <typename Item>
  utils::Status paginate(const std::string& path, const std::string& filter, const std::function<void(Item&)>& take) {
    // The query of the first page only. Later links bring their own, so sending these again would
    // repeat "limit" and "filter".
    Query first{{"limit", {std::to_string(maxPerPage)}}};
    if (!filter.empty()) first["filter"] = {filter};
    // With stopOnEmpty off, a page without items does not end the walk as long as it has a next
    // link.
    http::paging::Options o{.style = http::paging::Style::NextLink, .stopOnEmpty = false, .base = config.ApiUrl,
                            .what = path};
    return http::paging::Walk(o, [&](const http::paging::Position& at) -> utils::Result<http::paging::Page> {
      http::RequestConfig cfg{.Method = "GET"};
      // An empty token marks the first page; after that it is the full address which the page
      // before returned as next.
      if (at.token.empty()) {
        cfg.URL = resolveURL(path);
        cfg.QueryParams = first;
      } else {
        cfg.URL = at.token;
      }
      auto body = request(cfg);
      if (!body) return utils::Fail(body.error());
      auto page = utils::json::Decode<ListReply<Item>>(*body);
      if (!page) return utils::Fail(page.error());
      // Items are handed over before the next link is checked, so take may have run for some pages
      // when the walk fails. Callers must drop what they gathered on an error status.
      for (auto& item : page->Items) take(item);
      std::string next;
      // Without a next link, next stays empty and the walk ends. The length is tested first so
      // that both characters exist: "" and "/" are refused, "/tasks?start=2" passes.
      if (page->Links_.Next) {
        const std::string& href = page->Links_.Next->Href;
        // One leading "/" only: "//host", "@host" or ".host" appended to the address would name another host.
        if (href.size() < 2 || href[0] != '/' || href[1] == '/')
          return utils::Failf("paging of {}: next link \"{}\" is not a path", path, href);
        next = config.ApiUrl + href;
      }
      return http::paging::Page{.count = page->Items.size(), .next = next};
    });
  }

  // Sends no filter, so the first request has only "limit". A policy without operations is kept
  // with an empty list.
  utils::Result<std::vector<Policy>> getPolicies() {
    std::vector<Policy> out;
    auto st = paginate<PolicyItem>("/policies/definitions", "", [&](PolicyItem& p) {
      Policy policy{p.Id, p.Name, {}};
      for (const auto& op : p.Operations) {
        // An operation without SLAs reads as no retention.
        PolicyOperation o{op.Type, "", 0};
        // Only the first SLA counts: 30 days followed by 9 years reads as 30 days.
        if (!op.Slas.empty()) o = {op.Type, op.Slas.front().Retention.Unit, op.Slas.front().Retention.Value};
        policy.Operations.push_back(std::move(o));
      }
      out.push_back(std::move(policy));
    });
    if (!st) return utils::Fail(utils::WrapErr(st.error()));
    return out;
  }

  // Runs the sources in the order listed and gives up at the first failure. That order shows in
  // the result, since JoinPolicyAssets keeps it within a policy. The sources all append to the one
  // out by reference, so they must run before this method returns.
  utils::Result<std::vector<Asset>> getAssets() {
    std::vector<Asset> out;
    std::vector<std::function<utils::Status()>> sources = {
        [&] {
          return paginate<AwsEntity>("/datasources/aws/entities", ProtectedIn, [&](AwsEntity& e) {
            // These assets come with their bucket name from the S3 asset list below, so taking
            // them here as well would list them twice.
            if (e.EntityType == "protection_group_s3_asset") return;
            // A nameless entity goes by its native id, for example "i-0abc".
            out.push_back({e.Id, e.PolicyId, e.Name.empty() ? e.NativeId : e.Name});
          });
        },
        [&] {
          return paginate<MsSqlDatabase>("/datasources/aws/ec2-mssql/databases", ProtectedEq, [&](MsSqlDatabase& d) {
            // The host endpoint serves as the name, so databases on one host share it and differ
            // only by Id.
            out.push_back({d.Id, d.Protection.PolicyId, d.HostEndpoint});
          });
        },
        [&] {
          return paginate<S3Asset>("/datasources/protection-groups/s3-assets", ProtectedIn,
                                   [&](S3Asset& s) { out.push_back({s.Id, s.Protection.PolicyId, s.BucketName}); });
        },
        [&] {
          // Mailboxes and drives are both named by email, so one address can give two assets of
          // the same name with different ids.
          return paginate<O365Common>("/datasources/microsoft365/mailboxes", ProtectedEq,
                                      [&](O365Common& m) { out.push_back({m.Id, m.Protection.PolicyId, m.Email}); });
        },
        [&] {
          return paginate<O365Common>("/datasources/microsoft365/drives", ProtectedEq,
                                      [&](O365Common& m) { out.push_back({m.Id, m.Protection.PolicyId, m.Email}); });
        },
        [&] {
          return paginate<O365Site>("/datasources/microsoft365/sites", ProtectedEq, [&](O365Site& s) {
            // The suffix marks the asset as a site: "Team" becomes "Team (o365_site)".
            out.push_back({s.Id, s.Protection.PolicyId, s.DisplayName + " (o365_site)"});
          });
        },
    };
    for (auto& source : sources)
      if (auto st = source(); !st) return utils::Fail(utils::WrapErr(st.error()));
    return out;
  }

  // The bounds apply to the creation time, so a task created before start that ends inside the
  // window is not listed. Such a task has to be fetched by id with FindTask.
  utils::Result<std::vector<Task>> getTasks(const std::string& start, const std::string& end,
                                            const std::vector<std::string>& categories) {
    std::vector<Task> out;
    auto st = paginate<TaskItem>("/tasks", TaskFilter(categories, start, end), [&](TaskItem& t) { out.push_back(TaskOf(t)); });
    if (!st) return utils::Fail(utils::WrapErr(st.error()));
    return out;
  }

  Config config;
};

}  // namespace

// Keys are written in the order they are first set, so moving these lines changes the text sent;
// "$lte" comes before "$gte". Both bounds are inclusive: a task created exactly at end still
// matches.
std::string TaskFilter(const std::vector<std::string>& categories, const std::string& start, const std::string& end) {
  utils::json::OrderedJson f;
  f["category"]["$in"] = categories;
  // The vector makes this a JSON array of one, because "$in" takes a list.
  f["genre"]["$in"] = std::vector<std::string>{"operational"};
  f["created_timestamp"]["$lte"] = end;
  f["created_timestamp"]["$gte"] = start;
  return utils::json::Compact(f);
}

// The upper bound is exclusive here, unlike in TaskFilter, so an activity that starts exactly at
// to is left out. "primary_entity.id" is one key with a dot in it, not a nested object.
std::string ProtectionStatsFilter(const std::string& assetId, const std::string& from, const std::string& to) {
  utils::json::OrderedJson f;
  f["primary_entity.id"]["$in"] = std::vector<std::string>{assetId};
  f["activity_start_timestamp"]["$lt"] = to;
  f["activity_start_timestamp"]["$gte"] = from;
  return utils::json::Compact(f);
}

// Groups the assets by policy id once and then walks the policies, so rows follow policy order
// and, within a policy, asset order. An asset whose policy is not in the list drops out: with only
// policy p1, an asset of p9 gives no row. A policy listed twice gives its rows twice.
std::vector<PolicyAsset> JoinPolicyAssets(const std::vector<Policy>& policies, const std::vector<Asset>& assets) {
  // Holds pointers into assets, so that vector must stay unchanged until the loop below is done.
  std::map<std::string, std::vector<const Asset*>> byPolicy;
  for (const auto& a : assets) byPolicy[a.PolicyId].push_back(&a);
  std::vector<PolicyAsset> out;
  for (const auto& p : policies) {
    auto it = byPolicy.find(p.Id);
    if (it == byPolicy.end()) {
      out.push_back({p.Id, p.PolicyName, "", ""});
      continue;
    }
    for (const Asset* a : it->second) out.push_back({p.Id, p.PolicyName, a->Id, a->Name});
  }
  return out;
}

// Each call makes a separate client that owns its Config; nothing is sent until one of its methods
// is called.
std::shared_ptr<ClientInterface> GetClient(Config config) { return std::make_shared<Client>(std::move(config)); }

}  // namespace clumioV1
