#pragma once
// NAS shares. Read through the report interface under the workload key "nas".
#include <memory>

#include "imports/druva/druvaV1/api/endpoints/endpoints.h"

namespace druvaV1::api::endpoints::nas {

extern const Family Keys;

std::shared_ptr<EndpointApiInterface> GetEndpointApiClient(std::shared_ptr<ApiClient> apiClient);

}  // namespace druvaV1::api::endpoints::nas
