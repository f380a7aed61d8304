#pragma once
// The NetWorker REST client (interface version 3, global scope) of one run: Basic authorisation on every
// request, transport failures retried by the REST routine, any status but 200 and 201 an error.
#include <cstdint>
#include <string>

#include "http/rest.h"
#include "utils/error.h"
#include "utils/times.h"

namespace dellnetworkerV3::api {

struct Config {
  std::string Host;
  std::string Port;
  std::string Username;
  std::string Password;
  utils::Zone Location;
};

// "https://<Host>:<Port>/nwrestapi/v3/global/<path>", the path inserted as it stands.
std::string resolveURL(const Config& config, const std::string& path);

class ApiClient {
 public:
  explicit ApiClient(Config config) : config(std::move(config)) {}

  // Sends cfg (URL: the resource path below the base address). Status 200 or 201 gives the reply body; any
  // other status is "request error: ..." carrying that status; errors of the REST routine come back as they are.
  utils::Result<std::string> Request(http::RequestConfig cfg) const;

  // Unix seconds of an RFC 3339 reply date (a fraction of a second does not count).
  utils::Result<int64_t> ConvertApiDateToTimestamp(const std::string& date, bool inLocation) const;

  const Config& GetConfig() const { return config; }

 private:
  Config config;
};

ApiClient GetApiClient(Config config);

}  // namespace dellnetworkerV3::api
