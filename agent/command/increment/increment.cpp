/*
 * Imports job sessions, policies and restore evidence for one connection at a time and uploads
 * them as an encrypted database file. Process takes the connection's lock, fetches its parameters
 * and finds the executor; executeToolProcess then makes the work folder and gives the executor a
 * callback built by makeSender. That callback writes the export, counts it, uploads it and removes
 * the folder. A failure travels back as false with a text, which is either printed or returned
 * depending on retrieveFeedback. The log stack and execution times in variables are shared state,
 * set anew for each run.
 */
#include "command/increment/increment.h"

#include <execinfo.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <set>

#include <fmt/format.h>

#include "database/database.h"
#include "http/central.h"
#include "imports/executor.h"
#include "utils/convert.h"
#include "utils/files.h"
#include "utils/json.h"
#include "utils/logs.h"
#include "utils/times.h"
#include "variables/variables.h"

namespace increment {

using repositories::ToolSetting;
using utils::Error;
using utils::Status;

namespace {

// Retries come on top of the first attempt: at most six uploads, with 5 x 300 s = 25 minutes of
// waiting between them.
constexpr int REQUEST_RETRY_LIMIT = 5;
constexpr std::chrono::seconds REQUEST_RETRY_DELAY{300};

struct ExecutionTimes {
  utils::ZonedTime startTime, endTime;
  utils::Zone location;
};

struct Counters {
  int jobSessionTotal = 0, policyTotal = 0, restoreTotal = 0, assetTotal = 0;
};

// The text goes one way only: printed with an empty string returned, or returned without being
// printed, so the operator does not see it twice.
std::pair<bool, std::string> handleError(const Error& err, bool retrieveFeedback) {
  if (!retrieveFeedback) {
    std::cout << err.text() << std::endl;
    return {false, ""};
  }
  return {false, err.text()};
}

// 401 and 403 skip the error log but are still printed or returned. An absent status differs from
// both, so a failure without one is logged.
std::pair<bool, std::string> handleConnectionError(const Error& err, std::optional<int> status,
                                                   bool retrieveFeedback) {
  if (status != 401 && status != 403) utils::MakeLog(err.text(), "error");
  return handleError(err, retrieveFeedback);
}

// Null means that no executor fits this tool and version; the caller must test for it before
// dereferencing. The message has been logged by then.
std::shared_ptr<imports::ToolExecutor> validateToolExecutor(const ToolSetting& c, bool retrieveFeedback) {
  auto ex = imports::FindExecutor(c.Tool, c.Version);
  if (!ex) {
    utils::MakeLog("Tool or version not supported", "error");
    if (!retrieveFeedback) std::cout << "Tool or version not supported" << std::endl;
  }
  return ex;
}

// The window closes ten minutes before now. At 12:00 a start of 11:30 gives an end of 11:50; a
// start of 11:55 lies past that, so the end becomes 11:50:01.
utils::ZonedTime calculateEndDate(const utils::ZonedTime& start, const utils::Zone& zone) {
  utils::ZonedTime end{utils::Now() - 10 * 60, zone};
  if (end.unix < start.unix) end.unix += 1;  // moved one second only; the run goes ahead
  return end;
}

ExecutionTimes setupExecutionTimes(const http::types::RetrieveConnectionParamsResponse& reply) {
  ExecutionTimes t;
  t.startTime = reply.Result.LastCollectDate;
  t.location = t.startTime.zone;
  t.endTime = calculateEndDate(t.startTime, t.location);
  return t;
}

// The id keeps connections of the same tool and version apart: tool "x", version "2", id 7 gives
// storage/x/2/7 under GPATH.
std::string connectionFolder(const ToolSetting& c) {
  std::string dir = utils::JoinPath(utils::JoinPath(fmt::format("storage/{}", c.Tool), c.Version), std::to_string(c.Id));
  return utils::JoinPath(variables::GPATH, dir);
}

constexpr const char* EXPORT_FILE_PREFIX = "corvenal";

// A run that was killed leaves its export file (and journal) in the work folder. Export names go by the second,
// so the next run may want that very name; under the connection lock no other run uses them. Only regular files
// are removed: anything else (a planted link) stays, and creating the export refuses it as before.
void removeLeftoverExports(const std::string& dir) {
  namespace fs = std::filesystem;
  const std::string prefix = std::string(EXPORT_FILE_PREFIX) + "_";
  std::error_code ec;
  // The error-code overloads make a folder that cannot be read end the loop instead of throwing.
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    // symlink_status looks at the entry itself; status would follow a link and report its target
    // as a regular file.
    if (it->path().filename().string().starts_with(prefix) && it->symlink_status(typeEc).type() == fs::file_type::regular)
      fs::remove(it->path(), typeEc);  // a failure shows when the export is created
  }
}

// The work folder is the agent's own (0700): another local user must not plant files or links in it. A folder
// left by an earlier run is reused once it is a real folder of this user, narrowed to 0700.
utils::Result<std::string> createDefaultDirectory(const ToolSetting& c) {
  std::string dir = connectionFolder(c);
  if (auto st = utils::MakePrivateDirs(dir); !st) return utils::Fail(st.error());
  if (auto st = utils::NarrowDir(dir); !st) return utils::Fail(st.error());
  // Swept only after the narrowing, so that another user cannot put entries back once they are
  // removed.
  removeLeftoverExports(dir);
  return dir;
}

// Can run twice for one failed send, first in the sender and again in executeToolProcess;
// remove_all does not treat a missing folder as an error. A failed debug copy does not hold up the
// removal.
void handleRemoveDir(const std::string& folder, const std::string& tool) {
  if (variables::GDebug) (void)utils::CopyDir(folder, fmt::format("storage/{}", tool));
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// Shows at most 64 frames. backtrace_symbols returns a single allocated block, so one free
// releases all the names; it is null when memory runs out, and the frames then show as "?".
std::string StackTrace() {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** names = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) out += fmt::format("{}\n", names ? names[i] : "?");
  free(names);
  return out;
}

// Used for the sender's failure exits: cleans up the work folder first, then returns the error
// text with the call stack appended.
Error handleErrorOnProcessing(const Error& err, const std::string& folder, const ToolSetting& c) {
  handleRemoveDir(folder, c.Tool);
  return Error(err.text() + "\n Stack: " + StackTrace(), err);
}

// The first three totals are plain row counts, while assets are distinct names over the jobs' JSON
// lists and the policies. Jobs naming A and B plus a policy for B give 2. Restores add no names.
utils::Result<Counters> getCounters(const std::vector<utils::JobSession>& jobs, const std::vector<utils::Policy>& policies,
                                    const std::vector<utils::RestoreEvidence>& restores) {
  Counters c;
  c.jobSessionTotal = static_cast<int>(jobs.size());
  c.policyTotal = static_cast<int>(policies.size());
  c.restoreTotal = static_cast<int>(restores.size());
  std::set<std::string> names;
  for (const auto& j : jobs) {
    if (j.Assets.empty()) continue;
    auto parsed = utils::json::Document::Parse(j.Assets);
    const utils::json::Node list = parsed ? parsed->Root() : utils::json::Node();
    // JSON null is a list left empty, as the reading rules have it: no assets, not a failure.
    utils::Status st = !parsed                             ? utils::Status(utils::Fail(parsed.error()))
                       : list.is_null() || list.is_array() ? utils::Ok()
                                                           : utils::Fail(utils::json::TypeError(list, "array", "Assets"));
    // One element that is not an object fails the whole count, before names are taken from this
    // list; with several, the last one is reported.
    if (st)
      for (const utils::json::Node a : list)
        if (!a.is_object()) st = utils::Fail(utils::json::TypeError(a, "object", "Assets"));
    if (!st) return utils::Fail(utils::WrapErrWithDebug(st.error(), j.Assets));
    for (const utils::json::Node a : list) {
      // Declared inside the loop so that an asset without a name starts empty and is skipped,
      // rather than inheriting the one before it.
      std::string name;
      (void)utils::json::Read(a, "name", name);
      if (!name.empty()) names.insert(name);
    }
  }
  for (const auto& p : policies)
    if (!p.AssetName.empty()) names.insert(p.AssetName);
  c.assetTotal = static_cast<int>(names.size());
  return c;
}

// Uploads with the retry rule: 401 fails at once, other 4xx retried up to 5 times 300 s apart.
Status upload(const std::string& file, const ToolSetting& c, const std::string& startText, const std::string& endText) {
  for (int retries = 0;; ++retries) {
    auto reply = http::ImportData(http::types::FileInfo{"data", file}, c.ConnectionId, c.AgentId, c.TenantId,
                                  startText, endText);
    // A rejection can arrive as a reply or as an error, so the status is taken from whichever is
    // there. Without a status the result is returned at once, with no retry.
    std::optional<int> status = reply ? std::optional<int>(*reply) : reply.error().status();
    Status st = reply ? utils::Ok() : Status(utils::Fail(reply.error()));
    if (!status) return st;
    // A reply carrying 401 has left st at success, so an error is made for it; an error that came
    // from the call is kept as it is.
    if (*status == 401) return st ? utils::Fail(Error::WithStatus("upload rejected with status 401", 401)) : st;
    if (*status >= 400 && *status < 500) {
      // retries is 0 to 4 on the passes that sleep; at 5, the sixth rejected attempt, the loop
      // gives up. The connection's lock stays held throughout the waiting.
      if (retries < REQUEST_RETRY_LIMIT) {
        utils::Sleep(REQUEST_RETRY_DELAY);
        continue;
      }
      if (st) return utils::Fail(Error::WithStatus(fmt::format("upload failed with status {}", *status), *status));
      return st;
    }
    return st;
  }
}

imports::SendDataToServer makeSender(const std::string& folder, const ToolSetting& c, const std::string& startText,
                                     const std::string& endText) {
  // Captures copies, so the callback does not depend on how long the caller's strings live.
  return [=](const std::vector<utils::JobSession>& jobs, const std::vector<utils::Policy>& policies,
             const std::vector<utils::RestoreEvidence>& restores) -> Status {
    utils::MakeLog("Importing data to server...", "info");
    std::string name = utils::UniqueFileName(EXPORT_FILE_PREFIX);
    std::string file = utils::JoinPath(folder, name + ".db");
    {
      // The inner scope ends the database object's life before the upload, which needs a finished
      // file.
      auto db = database::CreateEncryptedDatabase(folder, name);
      if (!db) return utils::Fail(handleErrorOnProcessing(db.error(), folder, c));
      // In order, stopping at the first failure.
      Status st = database::InsertJobSessions(*db, jobs);
      if (st) st = database::InsertPolicies(*db, policies);
      if (st) st = database::InsertRestoreEvidences(*db, restores);
      if (!st) return utils::Fail(handleErrorOnProcessing(st.error(), folder, c));
      // Closed explicitly because a failure here must stop the upload, and a destructor could not
      // return it.
      if (auto st = db->Close(); !st) return utils::Fail(handleErrorOnProcessing(st.error(), folder, c));
    }
    // Counting comes before the upload: the totals are only logged, but malformed Assets in one
    // job fail the send before the file goes to the server.
    auto counters = getCounters(jobs, policies, restores);
    if (!counters) return utils::Fail(handleErrorOnProcessing(counters.error(), folder, c));
    utils::MakeLog(fmt::format("Total Job Sessions: {}, Policies: {}, Restores: {}, Assets: {}",
                               counters->jobSessionTotal, counters->policyTotal, counters->restoreTotal,
                               counters->assetTotal),
                   "info");
    if (auto st = upload(file, c, startText, endText); !st)
      return utils::Fail(handleErrorOnProcessing(st.error(), folder, c));
    utils::MakeLog("Removing files...", "info");
    handleRemoveDir(folder, c.Tool);
    return utils::Ok();
  };
}

std::pair<bool, std::string> executeToolProcess(const ToolSetting& c, const http::types::RetrieveConnectionParamsResponse& reply,
                                                imports::ToolExecutor& executor, const ExecutionTimes& times,
                                                bool retrieveFeedback) {
  std::string startText = utils::FormatReport(times.startTime);
  std::string endText = utils::FormatReport(times.endTime);
  // Emptied for each run so that entries from the previous connection do not carry over into this
  // one.
  variables::LogStack.clear();
  variables::StartTimeExecution = startText;
  auto folder = createDefaultDirectory(c);
  if (!folder) return handleError(folder.error(), retrieveFeedback);
  auto sender = makeSender(*folder, c, startText, endText);
  Status st = utils::Ok();
  try {
    st = executor.Execute(c, reply, utils::FormatRFC3339(times.startTime), utils::FormatRFC3339(times.endTime),
                          times.location, sender);
  } catch (const std::exception& e) {
    st = utils::Failf("importer failed: {}", e.what());  // a library exception never ends the pass
  }
  variables::EndTimeExecution = endText;
  std::optional<Error> err;
  if (!st) err = st.error();
  // Reached on success and on failure alike, after EndTimeExecution is set. Runs that stop
  // earlier, at the lock, the parameters or the work folder, do not get here.
  imports::HandleFinished(c, variables::GMode, err, startText, retrieveFeedback);
  if (!err) return {true, ""};
  // Needed for failures that never reached the sender, such as an exception while collecting. On
  // success the sender has already removed the folder.
  handleRemoveDir(*folder, c.Tool);
  return handleError(*err, retrieveFeedback);
}

}  // namespace

void Run(const std::vector<ToolSetting>& connections) {
  for (const auto& c : connections) {
    if (!c.IsActive) continue;
    utils::MakeLog(fmt::format("Operation: {}, Name: {}, Tool: {} start processing...", variables::GMode, c.Name, c.Tool),
                   "info");
    (void)Process(c, false);
  }
}

std::pair<bool, std::string> Process(const ToolSetting& c, bool retrieveFeedback) {
  // One run per connection at a time, across processes (a pass, a second pass, the console): the lock is held
  // from before the work folder is made until after it is removed, and the kernel drops it if the process dies.
  const std::string lockPath = connectionFolder(c) + ".lock";
  // The lock file lies beside the work folder, as in 7.lock next to 7, so removing the folder
  // leaves the lock in place. Only the parent has to exist at this point.
  auto parent = utils::MakePrivateDirs(std::filesystem::path(lockPath).parent_path().string());
  if (!parent) return handleError(parent.error(), retrieveFeedback);
  auto lock = utils::FileLock::TryLock(lockPath);
  if (!lock) return handleError(lock.error(), retrieveFeedback);
  // Two separate outcomes: the check above catches a lock that could not be tried, while an empty
  // value here means another run holds it.
  if (!*lock) {
    std::string busy = fmt::format("Connection {} is being imported by another process", c.Name);
    utils::MakeLog(busy, "warning");
    if (!retrieveFeedback) {
      std::cout << busy << std::endl;
      return {false, ""};
    }
    return {false, busy};
  }
  auto reply = http::RetrieveConnectionParams(c.ConnectionId, c.AgentId, c.TenantId);
  if (!reply) return handleConnectionError(reply.error(), reply.error().status(), retrieveFeedback);
  auto executor = validateToolExecutor(c, retrieveFeedback);
  if (!executor) return {false, ""};
  return executeToolProcess(c, *reply, *executor, setupExecutionTimes(*reply), retrieveFeedback);
}

}  // namespace increment
