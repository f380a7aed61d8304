// Task details and retention rules of the Clumio importer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imports/clumio/clumioV1/processors.h"
#include "utils/json.h"

using namespace clumioV1;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto j = utils::json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  // A failed parse or a top-level value such as an array ends the run here, so the lookups below
  // have an object to search.
  if (!j || !j->is_object()) return 0;
  auto text = [&](const char* key) {
    const auto* v = utils::json::Find(*j, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  std::vector<TaskDetail> details;
  // Only entries of exactly three strings become details: ["a","b","c"] is kept, while ["a","b",1]
  // and ["a","b"] are passed over.
  if (const auto* d = utils::json::Find(*j, "details"); d && d->is_array())
    for (const auto& x : *d)
      if (x.is_array() && x.size() == 3 && x[0].is_string() && x[1].is_string() && x[2].is_string())
        details.push_back({x[0].get<std::string>(), x[1].get<std::string>(), x[2].get<std::string>()});
  (void)convertLogsToJson(details);
  // A key that is absent or not a string arrives as an empty string, so one small object also runs
  // the converters on empty times and types.
  Task task{"t", "s", text("created"), text("start"), text("end"), text("type"), "a", text("asset_type")};
  int64_t value = 0;
  if (const auto* v = utils::json::Find(*j, "value"); v && v->is_number_integer()) value = v->get<int64_t>();
  // The value stays 0 unless the key holds an integer.
  PolicyOperation op{text("op"), text("unit"), value};
  Policy policy{"p", "P", {op}};
  (void)getRetentionTimestamp(task, getPolicyOperation(task, &policy), utils::Zone::Fixed(7200));
  (void)incrementTime(text("start"), 1);
  (void)getJobLevel(text("type"));
  return 0;
}
