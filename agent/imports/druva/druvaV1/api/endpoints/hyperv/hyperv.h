#pragma once
// Hyper-V virtual machines; retention counts are JSON integers. Read through the report interface under the workload key "hyperv".
#include <memory>

#include "imports/druva/druvaV1/api/endpoints/endpoints.h"

namespace druvaV1::api::endpoints::hyperv {

extern const Family Keys;

std::shared_ptr<EndpointApiInterface> GetEndpointApiClient(std::shared_ptr<ApiClient> apiClient);

}  // namespace druvaV1::api::endpoints::hyperv
