/*
 * Configures the same report client that sqlserver uses with the field names of VMware replies.
 */
#include "imports/druva/druvaV1/api/endpoints/vmware/vmware.h"

namespace druvaV1::api::endpoints::vmware {

// Jobs take their asset from "vmName", while no asset key is given for backupsets.
const Family Keys{
    .endpoint = "vmware",
    .jobAssetKey = "vmName",
    .startKey = "startTime",
    .backupsetNameKey = "name",
    .backupsetAssetKey = nullptr,
    .readsPolicyType = true,
    .fixedPolicyType = nullptr,
    .firstRetentionKey = "allSnapshots",
    .integerRetention = false,
};

std::shared_ptr<EndpointApiInterface> GetEndpointApiClient(std::shared_ptr<ApiClient> apiClient) {
  return std::make_shared<ReportEndpointApiClient>(Keys, std::move(apiClient));
}

}  // namespace druvaV1::api::endpoints::vmware
