/*
 * Supplies the reply field names of SQL Server as one constant table and passes it to the shared
 * report client, so this workload is told apart from its siblings by data, not by code.
 */
#include "imports/druva/druvaV1/api/endpoints/sqlserver/sqlserver.h"

namespace druvaV1::api::endpoints::sqlserver {

const Family Keys{
    .endpoint = "sqlserver",
    .jobAssetKey = "resourceName",
    .startKey = "startTime",
    .backupsetNameKey = "backupsetName",
    .backupsetAssetKey = "resourceName",
    .readsPolicyType = true,
    .fixedPolicyType = nullptr,
    .firstRetentionKey = "allSnapshots",
    .integerRetention = false,
};

std::shared_ptr<EndpointApiInterface> GetEndpointApiClient(std::shared_ptr<ApiClient> apiClient) {
  return std::make_shared<ReportEndpointApiClient>(Keys, std::move(apiClient));
}

}  // namespace druvaV1::api::endpoints::sqlserver
