#pragma once
// The Arcserve UDP importer: reads the console's SQL Server database with three queries; plans as policies,
// backup, copy and replication jobs as job sessions (one per protected machine), restore jobs as restore
// evidences. Nothing is kept between runs.
#include <memory>
#include <string>

#include "imports/arcServeUDP/arcServeUDPV9/client.h"
#include "imports/executor.h"

namespace arcServeUDPV9 {

class ArcServeUDP : public imports::ToolExecutor {
 public:
  utils::Status Execute(repositories::ToolSetting tool, const http::types::RetrieveConnectionParamsResponse& params,
                        const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                        const imports::SendDataToServer& sendDataToServer) override;
};

// The registry's factory.
std::shared_ptr<imports::ToolExecutor> NewArcServeUDP();

// An RFC 3339 window text as a UTC bound of the queries, "2024-03-01 08:00:00"; a bound before SQL Server's first
// datetime is written as that instant.
utils::Result<std::string> convertDateToApiFormat(const std::string& rfc3339);

// The driver's record from the connection settings; "database_port" must be a decimal integer.
utils::Result<Config> ConfigFromSettings(const http::types::RetrieveConnectionParamsResult& settings);

}  // namespace arcServeUDPV9
