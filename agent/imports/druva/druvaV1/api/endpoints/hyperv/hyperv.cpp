/*
 * Describes the Hyper-V reports as a family table and builds a workload over it.
 */
#include "imports/druva/druvaV1/api/endpoints/hyperv/hyperv.h"

namespace druvaV1::api::endpoints::hyperv {

// "policyType" is still decoded, but the fixed "HyperV" replaces it; the backupset name doubles as
// asset.
const Family Keys{
    .endpoint = "hyperv",
    .jobAssetKey = "vmName",
    .startKey = "startTime",
    .backupsetNameKey = "name",
    .backupsetAssetKey = nullptr,
    .readsPolicyType = true,
    .fixedPolicyType = "HyperV",
    .firstRetentionKey = "allSnapshots",
    .integerRetention = true,
};

std::shared_ptr<EndpointApiInterface> GetEndpointApiClient(std::shared_ptr<ApiClient> apiClient) {
  return std::make_shared<ReportEndpointApiClient>(Keys, std::move(apiClient));
}

}  // namespace druvaV1::api::endpoints::hyperv
