/*
 * Writes log reports as JSON and decodes nested replies. Read follows the nesting: a response
 * reads "result", whose own decoder reads the next level, down to the settings map. Decoding stops
 * at the first failed read, so fields read before it stay filled in the output.
 */
#include "http/types/types.h"

namespace http::types {

using utils::json::Json;
using utils::json::Node;
using utils::json::Read;

utils::json::OrderedJson ToJson(const SendLogsRequest& r) {
  utils::json::OrderedJson j;
  j["status"] = r.Status;
  j["current_version"] = r.CurrentVersion;
  j["started_at"] = r.StartedAt;
  j["ended_at"] = r.EndedAt;
  // Set before the loop so that a report without messages still carries an empty array.
  j["messages"] = utils::json::OrderedJson::array();
  for (const auto& m : r.Messages) {
    utils::json::OrderedJson e;
    e["date"] = m.Date;
    e["severity"] = m.Severity;
    e["message"] = m.Message;
    j["messages"].push_back(std::move(e));
  }
  return j;
}

utils::Status FromJson(const Node& j, RetrieveConnectionParamsResult& out) {
  if (auto st = Read(j, "settings", out.Settings); !st) return st;
  std::string date;
  if (auto st = Read(j, "last_collect_date", date); !st) return st;
  // A missing or null date leaves the text empty, so presence is checked separately: absence keeps
  // the default time, while a date that is present must parse or the whole decode fails.
  const auto present = utils::json::Find(j, "last_collect_date");
  if (present && !present->is_null()) {
    auto t = utils::ParseRFC3339(date);
    if (!t) return utils::Fail(t.error());
    out.LastCollectDate = *t;
  }
  return utils::Ok();
}

utils::Status FromJson(const Node& j, RetrieveConnectionParamsResponse& out) { return Read(j, "result", out.Result); }

utils::Status FromJson(const Node& j, AddConnectionTool& out) { return Read(j, "name", out.Name); }

utils::Status FromJson(const Node& j, AddConnectionData& out) {
  if (auto st = Read(j, "server", out.Name); !st) return st;
  if (auto st = Read(j, "tool", out.Tool); !st) return st;
  if (auto st = Read(j, "tenant_id", out.TenantId); !st) return st;
  if (auto st = Read(j, "connection_id", out.ConnectionId); !st) return st;
  return Read(j, "settings", out.Settings);
}

utils::Status FromJson(const Node& j, AddConnectionResult& out) { return Read(j, "data", out.Data); }

utils::Status FromJson(const Node& j, AddConnectionResponse& out) { return Read(j, "result", out.Result); }

}  // namespace http::types
