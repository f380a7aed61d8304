/*
 * Turns the record structs into ordered JSON and reads three of them back. The to_json overloads
 * build JSON values, and the FromJson overloads look up the same member names, so a name changed
 * on one side must change on the other. AssetsJson and LogsJson append text straight to a string
 * instead. JobSession keeps such texts in Assets and Logs, which therefore pass through here as
 * strings, not as nested arrays.
 */
#include "utils/records.h"

namespace utils {

void to_json(json::OrderedJson& j, const JobSessionAsset& a) { j = json::OrderedJson{{"name", a.Name}}; }

void to_json(json::OrderedJson& j, const JobSessionLog& l) {
  j = json::OrderedJson{{"date", l.Date}, {"error_code", l.ErrorCode}, {"message", l.Message}};
}

// Written directly, as Compact writes the same arrays: one of each goes with every job.
std::string AssetsJson(const std::vector<JobSessionAsset>& assets) {
  std::string out = "[";
  for (size_t i = 0; i < assets.size(); ++i) {
    // Elements after the first bring their own comma: names a and b give
    // [{"name":"a"},{"name":"b"}], and an empty vector gives [].
    out += i ? ",{\"name\":" : "{\"name\":";
    json::AppendQuoted(out, assets[i].Name);
    out += '}';
  }
  out += ']';
  return out;
}

// Keys and their order must stay those of to_json for JobSessionLog: the test compares both texts
// byte for byte.
std::string LogsJson(const std::vector<JobSessionLog>& logs) {
  std::string out = "[";
  for (size_t i = 0; i < logs.size(); ++i) {
    out += i ? ",{\"date\":" : "{\"date\":";
    json::AppendQuoted(out, logs[i].Date);
    out += ",\"error_code\":";
    json::AppendQuoted(out, logs[i].ErrorCode);
    out += ",\"message\":";
    json::AppendQuoted(out, logs[i].Message);
    out += '}';
  }
  out += ']';
  return out;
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

Status FromJson(const json::Node& j, JobSession& s) {
  using json::Read;
  // Each Read in the braced list runs, in order, before json::All is called, so s may be partly
  // filled when a member fails.
  return json::All({Read(j, "PolicyName", s.PolicyName), Read(j, "Status", s.Status),
                    Read(j, "StartTime", s.StartTime), Read(j, "EndTime", s.EndTime), Read(j, "Size", s.Size),
                    Read(j, "SessionId", s.SessionId), Read(j, "Level", s.Level),
                    Read(j, "ExpirationAt", s.ExpirationAt), Read(j, "Type", s.Type), Read(j, "Assets", s.Assets),
                    Read(j, "Logs", s.Logs)});
}

Status FromJson(const json::Node& j, Policy& p) {
  return json::All({json::Read(j, "PolicyName", p.PolicyName), json::Read(j, "AssetName", p.AssetName)});
}

Status FromJson(const json::Node& j, RestoreEvidence& r) {
  using json::Read;
  return json::All({Read(j, "SessionId", r.SessionId), Read(j, "StartTime", r.StartTime),
                    Read(j, "EndTime", r.EndTime), Read(j, "Status", r.Status), Read(j, "Size", r.Size)});
}

}  // namespace utils
