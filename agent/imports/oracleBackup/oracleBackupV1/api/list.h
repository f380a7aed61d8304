#pragma once
// Page operations and single-record lookups over a service client.
#include <string>
#include <utility>

#include "imports/oracleBackup/http/fetch.h"
#include "imports/oracleBackup/oracleBackupV1/api/client.h"
#include "imports/oracleBackup/oracleBackupV1/api/records.h"
#include "http/client.h"

namespace oracleBackupV1::api {

inline constexpr const char* PageSize = "500";

// One page of path in a compartment: compartmentId, limit 500 when sized, page, and extra; errors wrapped by
// errFormat ("error listing volume backups: {}").
template <typename T>
oracleBackup::http::CompartmentPage<T> CompartmentLister(const ServiceClient& client, std::string path,
                                                         std::string errFormat, bool sized, Query extra = {}) {
  return [&client, path = std::move(path), errFormat = std::move(errFormat), sized, extra = std::move(extra)](
             const std::string& compartmentId,
             const std::string& page) -> utils::Result<oracleBackup::http::PageResult<T>> {
    Query q = extra;
    q["compartmentId"] = {compartmentId};
    if (sized) q["limit"] = {PageSize};
    if (!page.empty()) q["page"] = {page};
    auto r = client.Get(path, q);
    if (!r) return utils::Fail(utils::Wrapf(r.error(), errFormat));
    auto items = DecodeList<T>(r->body);
    if (!items) return utils::Fail(utils::Wrapf(items.error(), errFormat));
    return oracleBackup::http::PageResult<T>{std::move(*items), std::move(r->nextPage)};
  };
}

// GET path/<id>, the id as one escaped segment.
template <typename T>
utils::Result<T> GetOne(const ServiceClient& client, const std::string& path, const std::string& id) {
  auto r = client.Get(path + "/" + ::http::PathSegmentEscape(id));
  if (!r) return utils::Fail(r.error());
  return utils::json::Decode<T>(r->body);
}

}  // namespace oracleBackupV1::api
