/*
 * Describes the file server reports as a family table and builds a workload over it.
 */
#include "imports/druva/druvaV1/api/endpoints/fileserver/fileserver.h"

namespace druvaV1::api::endpoints::fileserver {

// Jobs and restores take their start from "scheduleTime"; the policy type is the one reported.
const Family Keys{
    .endpoint = "fileserver",
    .jobAssetKey = "serverName",
    .startKey = "scheduleTime",
    .backupsetNameKey = "backupsetName",
    .backupsetAssetKey = "serverName",
    .readsPolicyType = true,
    .fixedPolicyType = nullptr,
    .firstRetentionKey = "daily",
    .integerRetention = false,
};

std::shared_ptr<EndpointApiInterface> GetEndpointApiClient(std::shared_ptr<ApiClient> apiClient) {
  return std::make_shared<ReportEndpointApiClient>(Keys, std::move(apiClient));
}

}  // namespace druvaV1::api::endpoints::fileserver
