#pragma once
// The eight workloads of a run behind one registry: the window and policy queries fan out over all of them, the
// re-check of a remembered job goes to the workload its row names.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imports/druva/druvaV1/api/client.h"
#include "imports/druva/druvaV1/api/endpoints/endpoints.h"

namespace druvaV1::api::handlers {

class ApiHandler {
 public:
  std::map<std::string, std::shared_ptr<endpoints::EndpointApiInterface>> endpoints;
  std::shared_ptr<ApiClient> apiClient;

  // Window bounds as API date texts; "azurevm" gets them as Unix seconds. The first failing workload fails all.
  utils::Result<std::vector<JobSession>> GetJobSessions(const std::string& start, const std::string& end);
  utils::Result<std::vector<Restore>> GetRestores(const std::string& start, const std::string& end);
  // Every workload's policies, each with PolicyFullName filled in.
  utils::Result<std::vector<Policy>> GetPolicies();

  // The workload registered under key, or nullptr.
  std::shared_ptr<endpoints::EndpointApiInterface> Find(const std::string& key) const;
  utils::Result<JobSession> FindJobSession(const std::string& key, const endpoints::FindJobSessionParams& params);
  utils::Result<Restore> FindRestore(const std::string& key, const endpoints::FindRestoreParams& params);

 private:
  utils::Result<std::pair<std::string, std::string>> boundsFor(const std::string& key, const std::string& start,
                                                               const std::string& end) const;
};

std::shared_ptr<ApiHandler> GetApiHandler(std::shared_ptr<ApiClient> apiClient);

// "<type>|<name>|<backupset>".
std::string ResolvePolicyName(const Policy& policy);

}  // namespace druvaV1::api::handlers
