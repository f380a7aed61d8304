#include "utils/records.h"

namespace utils {

void to_json(json::OrderedJson& j, const JobSessionAsset& a) { j = json::OrderedJson{{"name", a.Name}}; }

void to_json(json::OrderedJson& j, const JobSessionLog& l) {
  j = json::OrderedJson{{"date", l.Date}, {"error_code", l.ErrorCode}, {"message", l.Message}};
}

std::string AssetsJson(const std::vector<JobSessionAsset>& assets) {
  json::OrderedJson a = json::OrderedJson::array();
  for (const auto& x : assets) a.push_back(x);
  return json::Compact(a);
}

std::string LogsJson(const std::vector<JobSessionLog>& logs) {
  json::OrderedJson a = json::OrderedJson::array();
  for (const auto& x : logs) a.push_back(x);
  return json::Compact(a);
}

void to_json(json::OrderedJson& j, const JobSession& s) {
  j = json::OrderedJson{{"PolicyName", s.PolicyName}, {"Status", s.Status},     {"StartTime", s.StartTime},
                        {"EndTime", s.EndTime},       {"Size", s.Size},         {"SessionId", s.SessionId},
                        {"Level", s.Level},           {"ExpirationAt", s.ExpirationAt}, {"Type", s.Type},
                        {"Assets", s.Assets},         {"Logs", s.Logs}};
}

void to_json(json::OrderedJson& j, const Policy& p) {
  j = json::OrderedJson{{"PolicyName", p.PolicyName}, {"AssetName", p.AssetName}};
}

void to_json(json::OrderedJson& j, const RestoreEvidence& r) {
  j = json::OrderedJson{{"SessionId", r.SessionId}, {"StartTime", r.StartTime}, {"EndTime", r.EndTime},
                        {"Status", r.Status},       {"Size", r.Size}};
}

Status FromJson(const json::Json& j, JobSession& s) {
  using json::Read;
  return json::All({Read(j, "PolicyName", s.PolicyName), Read(j, "Status", s.Status),
                    Read(j, "StartTime", s.StartTime), Read(j, "EndTime", s.EndTime), Read(j, "Size", s.Size),
                    Read(j, "SessionId", s.SessionId), Read(j, "Level", s.Level),
                    Read(j, "ExpirationAt", s.ExpirationAt), Read(j, "Type", s.Type), Read(j, "Assets", s.Assets),
                    Read(j, "Logs", s.Logs)});
}

Status FromJson(const json::Json& j, Policy& p) {
  return json::All({json::Read(j, "PolicyName", p.PolicyName), json::Read(j, "AssetName", p.AssetName)});
}

Status FromJson(const json::Json& j, RestoreEvidence& r) {
  using json::Read;
  return json::All({Read(j, "SessionId", r.SessionId), Read(j, "StartTime", r.StartTime),
                    Read(j, "EndTime", r.EndTime), Read(j, "Status", r.Status), Read(j, "Size", r.Size)});
}

}  // namespace utils
