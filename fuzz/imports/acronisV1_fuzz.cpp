// Replies of the Cyber Protect Cloud importer through their decoders and converters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imports/acronis/acronisV1/api/endpoints/endpoints.h"
#include "variables/variables.h"

using namespace acronisV1::api;

// The same body is tried as each reply type in turn. A failed decode skips only its own block, so
// a body that is no task page still reaches the activity decoder.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  ApiClient client({});
  if (auto page = utils::json::Decode<endpoints::TaskResponse>(body)) {
    for (const auto& task : page->Items) {
      (void)endpoints::resolveJobType(task);
      // Made anew for each task, so it holds one entry when the task has an error and none
      // otherwise.
      std::vector<utils::JobSessionLog> logs;
      if (task.Result.Error) logs.push_back({"0", task.Result.Error->Code, task.Result.Error->Debug.Msg});
      (void)endpoints::JobSessionFromTask(client, task, logs);
      (void)endpoints::RestoreFromTask(client, task);
    }
  }
  if (auto page = utils::json::Decode<endpoints::ActivityResponse>(body)) {
    // Gathers the warnings of the whole page, not of one activity, so CutLogs gets them as a
    // single list.
    std::vector<utils::JobSessionLog> logs;
    for (const auto& a : page->Items)
      if (a.Result.Warnings)
        for (const auto& w : *a.Result.Warnings) logs.push_back({a.CreatedAt, w.Code, w.Debug.Msg});
    (void)endpoints::LogsText(endpoints::CutLogs(logs));
  }
  (void)utils::json::Decode<endpoints::PolicyResponse>(body);
  (void)utils::json::Decode<endpoints::ResourceErrorResponse>(body);
  variables::LogStack.clear();
  return 0;
}
