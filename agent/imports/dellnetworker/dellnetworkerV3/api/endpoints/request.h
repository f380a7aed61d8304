#pragma once
// One GET of a resource decoded into its reply record: a request error wrapped with its place, a decoding error
// with the raw reply as debug data.
#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "imports/dellnetworker/dellnetworkerV3/api/endpoints/endpoints.h"

namespace dellnetworkerV3::api::endpoints {

using Query = std::map<std::string, std::vector<std::string>>;

template <typename T>
utils::Result<T> getDecoded(const ApiClient& client, const std::string& path, std::optional<Query> query = {},
                            std::source_location at = std::source_location::current()) {
  http::RequestConfig cfg{.Method = "GET", .URL = path};
  cfg.QueryParams = std::move(query);
  ApiClient copy = client;  // each request on a copy of the run's client
  auto reply = copy.Request(std::move(cfg));
  if (!reply) return utils::Fail(utils::WrapErr(reply.error(), at));
  auto decoded = utils::json::Decode<T>(*reply);
  if (!decoded) return utils::Fail(utils::WrapErrWithDebug(utils::ErrAt(decoded.error(), at), *reply));
  return decoded;
}

}  // namespace dellnetworkerV3::api::endpoints
