#pragma once
// The contract every importer meets, and the end-of-run report.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/types/types.h"
#include "imports/registry.h"
#include "repositories/repositories.h"
#include "utils/error.h"
#include "utils/records.h"
#include "utils/times.h"

namespace imports {

// The send callback: writes and uploads the export file; called once, from the thread that called Execute.
using SendDataToServer = std::function<utils::Status(const std::vector<utils::JobSession>&,
                                                     const std::vector<utils::Policy>&,
                                                     const std::vector<utils::RestoreEvidence>&)>;

class ToolExecutor {
 public:
  virtual ~ToolExecutor() = default;
  // Reads the product for [startDate, endDate] (RFC 3339 texts in loc), calls sendDataToServer exactly once and
  // returns its error unchanged; any earlier failure is returned without calling it.
  virtual utils::Status Execute(repositories::ToolSetting tool, const http::types::RetrieveConnectionParamsResponse& params,
                                const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                                const SendDataToServer& sendDataToServer) = 0;
};

// The end of every connection run that reached Execute: terminal line, log, last_updated, log report.
void HandleFinished(const repositories::ToolSetting& tool, const std::string& operation,
                    const std::optional<utils::Error>& err, const std::string& startTimeExecution,
                    bool retrieveFeedback);

}  // namespace imports
