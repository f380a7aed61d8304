/*
 * Closes a connection run: the presence of an error picks the terminal line, the log level and the
 * status, and both outcomes then end in one log report. The last-updated stamp is moved on success
 * only, so a failed run leaves it as it was.
 */
#include <iostream>

#include "http/central.h"
#include "imports/executor.h"
#include "utils/logs.h"
#include "variables/variables.h"

namespace imports {

void HandleFinished(const repositories::ToolSetting& tool, const std::string& operation,
                    const std::optional<utils::Error>& err, const std::string& startTimeExecution,
                    bool retrieveFeedback) {
  std::string head = "Operation: " + operation + ", Name: " + tool.Name + ", Tool: " + tool.Tool;
  int status;
  if (err) {
    // The flag silences the terminal line alone; the log entry is made either way.
    if (!retrieveFeedback)
      std::cout << head << " was not processed correctly, see logs for more information" << std::endl;
    utils::MakeLog(head + ", Error: " + err->text(), "error");
    status = utils::STATUS_ERROR;
  } else {
    (void)repositories::LastUpdatedChange(tool.Id, startTimeExecution);  // a failed stamp is ignored
    std::string done = head + " was processed successfully";
    if (!retrieveFeedback) std::cout << done << std::endl;
    utils::MakeLog(done, "info");
    utils::RemoveLog("info");
    status = utils::STATUS_SUCCESS;
  }
  // Nothing is returned, so a report that fails leaves no more than a warning in the log.
  if (auto sent = http::SendLogs(tool.ConnectionId, tool.AgentId, tool.TenantId, variables::LogStack, status); !sent)
    utils::MakeLog(sent.error().text(), "warning");
}

}  // namespace imports
