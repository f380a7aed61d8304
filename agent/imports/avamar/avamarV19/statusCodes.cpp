// The product's activity status codes and their labels, kept as the embedded JSON text the run decodes.
#include <vector>

#include "imports/avamar/avamarV19/client.h"

namespace avamarV19 {

namespace {

// The labels are sent as they stand, so editing one changes the status text in the records. Lookup
// takes the first entry with a matching code; 30998 appears twice with the same label, so either
// would do, and the order of the entries does not matter otherwise. Most labels repeat their code,
// but the one for -2 does not. A syntax error in this text shows up when the run decodes it, not
// when it is built.
const char* const StatusCodeJson = R"json([
  {"code": 30917, "label": "30917 - Client Backup Disabled"},
  {"code": 31032, "label": "31032 - No vCD vApp Proxy"},
  {"code": 30918, "label": "30918 - Scheduled Backup Disabled"},
  {"code": 31070, "label": "31070 - No DD"},
  {"code": 30004, "label": "30004 - Completed with Promotion"},
  {"code": 30006, "label": "30006 - Partial Replication"},
  {"code": 30998, "label": "30998 - Unknown"},
  {"code": 30000, "label": "30000 - Completed"},
  {"code": 30928, "label": "30928 - Fault Tolerant"},
  {"code": 30921, "label": "30921 - Option incompatibility"},
  {"code": 30930, "label": "30930 - Expiration in Past"},
  {"code": 31013, "label": "31013 - Hard limit exceeded"},
  {"code": 30010, "label": "30010 - Canceled"},
  {"code": 30998, "label": "30998 - Unknown"},
  {"code": 31000, "label": "31000 - Unsupported Number of Targets"},
  {"code": 31039, "label": "31039 - No Backup"},
  {"code": 31104, "label": "31104 - No vCenter at Root Domain"},
  {"code": 30927, "label": "30927 - No vm"},
  {"code": 31040, "label": "31040 - Unsupported Version"},
  {"code": 30999, "label": "30999 - Failed"},
  {"code": 31041, "label": "31041 - Entity Migration Failed"},
  {"code": 31049, "label": "31049 - Invalid proxy selected"},
  {"code": 31107, "label": "31107 - Vm in Suspended State"},
  {"code": 30901, "label": "30901 - Timed Out - Start"},
  {"code": 31111, "label": "31111 - No OpenStack Proxy"},
  {"code": 30983, "label": "30983 - No Eligible Proxies"},
  {"code": 31008, "label": "31008 - Duplicate VM Targets"},
  {"code": 31071, "label": "31071 - DD Unsupported"},
  {"code": 31038, "label": "31038 - Reached IA limit"},
  {"code": 30981, "label": "30981 - Vm Disk Capacity 0"},
  {"code": 30919, "label": "30919 - Restore Disabled"},
  {"code": 30932, "label": "30932 - Unsupported Backup"},
  {"code": 31042, "label": "31042 - Post Migrate Task Failed"},
  {"code": 30900, "label": "30900 - Timed Out - End"},
  {"code": 30920, "label": "30920 - Validate Disabled"},
  {"code": 31059, "label": "31059 - Rejected"},
  {"code": 30910, "label": "30910 - Dropped Session"},
  {"code": 31102, "label": "31102 - DD Unsupported Exchange Client"},
  {"code": 30902, "label": "30902 - Timed Out - Response"},
  {"code": 30982, "label": "30982 - Proxy Selection Error"},
  {"code": 31037, "label": "31037 - Config Files Only"},
  {"code": 30914, "label": "30914 - Client Not Registered"},
  {"code": 31009, "label": "31009 - Config Files"},
  {"code": 30931, "label": "30931 - No Proxy"},
  {"code": 30005, "label": "30005 - Completed w/Exception(s)"},
  {"code": 30915, "label": "30915 - No Data"},
  {"code": 30916, "label": "30916 - Plugin Disabled"},
  {"code": 31103, "label": "31103 - Verify Login Failed"},
  {"code": -2, "label": "Partial Repl. & Completed w/Exception"}
])json";

// One decoded entry of the table.
struct StatusCodeType {
  int64_t Code = 0;
  std::string Label;
};

// Lets Decode build each element of the JSON array; the keys here must match those in the text
// above.
utils::Status FromJson(const utils::json::Node& j, StatusCodeType& o) {
  return utils::json::All({utils::json::Read(j, "code", o.Code), utils::json::Read(j, "label", o.Label)});
}

// Its label is the answer for codes that the table lacks.
const StatusCodeType statusCodeDefault{30998, "30998 - Unknown"};
// Shared by the whole process without a lock, so loading must be finished before another thread
// resolves a code.
std::vector<StatusCodeType> statusCodeList;  // filled anew by every run

}  // namespace

// Decodes into a local list first and replaces the shared one only on success, so a failed load
// leaves the earlier list as it was. Calling it again replaces the entries and does not add to
// them.
utils::Status LoadStatusCodes() {
  auto list = utils::json::Decode<std::vector<StatusCodeType>>(StatusCodeJson);
  if (!list) return utils::Fail(list.error());
  statusCodeList = std::move(*list);
  return utils::Ok();
}

// Scans the list from the front. Before the first load the list is empty, and even 30000 gives
// "30998 - Unknown".
std::string resolveStatusCode(int64_t code) {
  for (const auto& s : statusCodeList)
    if (s.Code == code) return s.Label;
  return statusCodeDefault.Label;
}

}  // namespace avamarV19
