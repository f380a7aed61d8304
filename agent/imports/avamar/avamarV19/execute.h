#pragma once
// The Avamar importer: backup groups with their datasets and members as policies, backup and replication
// activities as job sessions, restore activities. No state between runs.
#include <memory>
#include <string>

#include "imports/executor.h"

namespace avamarV19 {

class Avamar : public imports::ToolExecutor {
 public:
  utils::Status Execute(repositories::ToolSetting tool, const http::types::RetrieveConnectionParamsResponse& params,
                        const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                        const imports::SendDataToServer& sendDataToServer) override;
};

std::shared_ptr<imports::ToolExecutor> NewAvamar();

}  // namespace avamarV19
