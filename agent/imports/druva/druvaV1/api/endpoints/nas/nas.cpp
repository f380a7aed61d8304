/*
 * Describes the NAS reports as a family table and builds a workload over it.
 */
#include "imports/druva/druvaV1/api/endpoints/nas/nas.h"

namespace druvaV1::api::endpoints::nas {

// A "policyType" in the report is not even read, so its JSON type cannot fail a page.
const Family Keys{
    .endpoint = "nas",
    .jobAssetKey = "hostName",
    .startKey = "startTime",
    .backupsetNameKey = "backupsetName",
    .backupsetAssetKey = "hostName",
    .readsPolicyType = false,
    .fixedPolicyType = "NAS",
    .firstRetentionKey = "allSnapshots",
    .integerRetention = false,
};

std::shared_ptr<EndpointApiInterface> GetEndpointApiClient(std::shared_ptr<ApiClient> apiClient) {
  return std::make_shared<ReportEndpointApiClient>(Keys, std::move(apiClient));
}

}  // namespace druvaV1::api::endpoints::nas
