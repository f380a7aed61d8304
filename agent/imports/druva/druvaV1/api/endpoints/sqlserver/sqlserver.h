#pragma once
// SQL Server databases. Read through the report interface under the workload key "sqlserver".
#include <memory>

#include "imports/druva/druvaV1/api/endpoints/endpoints.h"

namespace druvaV1::api::endpoints::sqlserver {

extern const Family Keys;

std::shared_ptr<EndpointApiInterface> GetEndpointApiClient(std::shared_ptr<ApiClient> apiClient);

}  // namespace druvaV1::api::endpoints::sqlserver
