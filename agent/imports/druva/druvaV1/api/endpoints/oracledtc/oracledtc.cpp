/*
 * Describes the Oracle reports as a family table and builds a workload over it.
 */
#include "imports/druva/druvaV1/api/endpoints/oracledtc/oracledtc.h"

namespace druvaV1::api::endpoints::oracledtc {

// The path and the records' Endpoint say "oraclesbt", while policies carry the type "OracleDTC".
const Family Keys{
    .endpoint = "oraclesbt",
    .jobAssetKey = "serverName",
    .startKey = "startTime",
    .backupsetNameKey = "backupsetName",
    .backupsetAssetKey = "serverName",
    .readsPolicyType = false,
    .fixedPolicyType = "OracleDTC",
    .firstRetentionKey = "daily",
    .integerRetention = false,
};

std::shared_ptr<EndpointApiInterface> GetEndpointApiClient(std::shared_ptr<ApiClient> apiClient) {
  return std::make_shared<ReportEndpointApiClient>(Keys, std::move(apiClient));
}

}  // namespace druvaV1::api::endpoints::oracledtc
