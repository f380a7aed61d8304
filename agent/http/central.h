#pragma once
// The agent's link to the central server: four signed calls. Errors carry the reply's status (Error::status())
// where the caller decides on it; none of the calls retries.
#include <chrono>
#include <string>
#include <vector>

#include "http/types/types.h"
#include "utils/error.h"
#include "variables/variables.h"

namespace http {

// Bounds of every central-server call, so a server that never answers cannot hang the agent. The upload carries
// a whole export file and gets more time. Tests may shorten them.
struct CentralTimeouts {
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  std::chrono::milliseconds call = std::chrono::minutes(2);
  std::chrono::milliseconds upload = std::chrono::minutes(15);
};
inline CentralTimeouts centralTimeouts;

// Activates a pasted connection token (trimmed here; empty is an error) for a new agent identity. Fails with the
// reply's status when the server refused (Error::status()), or without a status when no usable reply came.
utils::Result<types::AddConnectionResponse> AddConnection(const std::string& connectionId, const std::string& agentId);

// The connection's settings and next window start. A 401 or 403 without a message fails with the text
// "error retrieving connection params" and that status; other failures carry no status except replies outside
// 200-299 that carry no message, which fail naming and carrying their status.
utils::Result<types::RetrieveConnectionParamsResponse> RetrieveConnectionParams(const std::string& connectionId,
                                                                                const std::string& agentId,
                                                                                const std::string& tenantId);

// Uploads one export file. The value is the reply's status when the server accepted or answered without an error
// text (403 and other 4xx outside the error list included: the caller decides on retries); an error carries the
// reply's status when a reply arrived, none when it did not.
utils::Result<int> ImportData(const types::FileInfo& fileinfo, const std::string& connectionId, const std::string& agentId,
                              const std::string& tenantId, const std::string& startedAt, const std::string& endedAt);

// Reports a run's log stack; status 1 becomes 2 when any entry is a warning or an error. Only 201 is success.
utils::Status SendLogs(const std::string& connectionId, const std::string& agentId, const std::string& tenantId,
                       const std::vector<variables::Log>& logMessages, int status);

// Error texts of replies (AddConnection, RetrieveConnectionParams): the body's "message" for 400, 401, 403, 404
// and 422; "" for other statuses below 500; the support text for 500 and above.
std::string ResponseError(const std::string& body, int status);
// The body's "message"; "Error unmarshalling response body: ..." when the body is not JSON.
std::string ResponseErrorFormat(const std::string& body);
// Error texts of upload replies: "message" for 400, 401, 404 and 422 (a body that does not decode is the error),
// the update text for 415, "" below 500 otherwise (403 included), the support text for 500 and above.
utils::Result<std::string> responseError(const std::string& body, int status);

inline constexpr const char* UnexpectedServerError =
    "An unexpected error occurred, please check server status or contact support.";
inline constexpr const char* WrongVersionError = "Wrong version, you must update to the latest version!";

}  // namespace http
