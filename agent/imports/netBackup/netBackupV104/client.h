#pragma once
// The NetBackup REST client of one run: its own exchanges (one per request, no retries, 60 s), one login token
// shared by every worker of the run, and the two list paging walks of the product.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "http/token.h"
#include "utils/error.h"
#include "utils/json.h"

namespace netBackupV104 {

struct Config {
  std::string ApiUrl;  // base of the REST interface; paths are appended as they stand
  std::string Username;
  std::string Password;
  std::string DomainType;
  std::string DomainName;
};

inline constexpr const char* ContentType = "application/vnd.netbackup+json;version=1.0";
inline constexpr int PageLimit = 100;
// Worker tasks of one step at once.
inline constexpr size_t Workers = 10;

using Params = std::map<std::string, std::string>;
// A page's body and its parse, made once for the walk and the handler; a body that does not parse is the
// handler's to report.
using PageHandler =
    std::function<utils::Status(const std::string& body, const utils::Result<utils::json::Document>& page)>;

// A parsed reply read into a record, as utils::json::Decode does with the text.
template <typename T>
utils::Result<T> FromParsed(const utils::json::Node& j) {
  T out{};
  if (j.is_null()) return out;
  if (auto st = utils::json::ReadValue(j, out, "value"); !st) return utils::Fail(st.error());
  return out;
}

// The paging part of a list reply.
struct MetaWithCursor {
  int64_t Pages = 0;
  int64_t Offset = 0;
  int64_t Count = 0;
  utils::json::Json Next;  // a text cursor, or absent / null
};
struct Meta {
  int64_t Pages = 0;
};
utils::Status FromJson(const utils::json::Node& j, MetaWithCursor& m);
utils::Status FromJson(const utils::json::Node& j, Meta& m);

// The JSON login body: "userName", "password", then "domainName" and "domainType" when both are set.
std::string LoginBody(const Config& c);

class NetBackupClient {
 public:
  explicit NetBackupClient(Config config);
  NetBackupClient(const NetBackupClient&) = delete;
  NetBackupClient& operator=(const NetBackupClient&) = delete;

  // Logs in now; every GET after the token's validity has run out logs in again first.
  utils::Status MakeRequestLogin();
  // GET of ApiUrl + path + "?" + params; status 200 gives the body after a 200 ms pause.
  utils::Result<std::string> makeRequestGet(const std::string& path, const Params& params);
  // Cursor pages ("page[after]"), handing over to offset pages when the reply has a "count".
  utils::Status getDataPaginatedWithCursor(const std::string& path, Params& params, const PageHandler& handler);
  utils::Status getDataPaginated(const std::string& path, Params& params, const PageHandler& handler);

  const Config& config() const { return config_; }

 private:
  utils::Result<http::Token> login();
  Config config_;
  http::TokenCache tokens_;
};

// "error message: %s and error code: %d" of a rejected request, or "request failed with status %d: " and the
// decoder's error for a body that is no JSON object; both carry the status.
utils::Error RejectedRequest(long status, const std::string& body);

}  // namespace netBackupV104
