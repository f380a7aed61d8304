/*
 * Builds the requests to the central server, signs them and turns the replies into values or
 * errors. A call first checks its identifier, so an empty one fails before anything is sent, then
 * takes method, address and time limits from CentralRequest, sets the headers, calls Send and
 * judges the reply. Error texts come from ResponseError or, for uploads, responseError; an empty
 * text does not mean success, so the status still has to be looked at. Addresses, version and run
 * times are read from the process-wide `variables` during the call, so they must be set
 * beforehand.
 */
#include "http/central.h"

#include <fmt/format.h>

#include "http/client.h"
#include "http/payloads/payloads.h"
#include "utils/json.h"
#include "utils/logcut.h"
#include "utils/logs.h"
#include "utils/records.h"

namespace http {

namespace {

constexpr const char* kSignatureHeader = "X-Connection-Agent-Signature";

// Blank text gives "". For " ab\n", b is 1 and the last kept index is 2, so two characters are
// taken from index 1.
std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// An identifier as one path segment: it can never add segments or a query to the address.
utils::Result<std::string> Segment(const std::string& id, const char* what) {
  // `what` names the identifier in the error, as in "connection id is empty". Without this check
  // an empty id would leave two slashes in a row in the address.
  if (id.empty()) return utils::Failf("{} is empty", what);
  return PathSegmentEscape(id);
}

// Reads centralTimeouts when called, so changed limits apply from the next request on. The caller
// picks `timeout`: the upload limit for ImportData, the call limit for the others.
Request CentralRequest(std::string method, std::string url, std::chrono::milliseconds timeout) {
  Request req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.connectTimeout = centralTimeouts.connect;
  req.timeout = timeout;
  req.proxyFromEnvironment = true;
  // An activation, an upload or a report must never arrive twice: only reads may go out on a kept connection.
  req.reuseConnection = req.method == "GET";
  return req;
}

// Appends to the headers, so callers assign their own req.headers list first; an assignment
// afterwards would drop these three. AddConnection does not use it, having no tenant id to send.
void AgentHeaders(Request& req, const std::string& agentId, const std::string& tenantId, const std::string& signature) {
  req.headers.emplace_back("X-Connection-Agent-Id", agentId);
  req.headers.emplace_back("X-Tenant", tenantId);
  req.headers.emplace_back(kSignatureHeader, signature);
}

// The last resort for a bad status without a usable message: 409 gives "unexpected reply from the
// central server: status 409", and the number is kept in the error as well.
utils::Error UnexpectedStatus(long status) {
  return utils::Error::WithStatus(fmt::format("unexpected reply from the central server: status {}", status),
                                  static_cast<int>(status));
}

bool Is2xx(long status) { return status >= 200 && status <= 299; }

}  // namespace

// Gives a text whatever the body holds: when parsing or reading fails, the decoder's complaint
// becomes the text. An object without the field leaves `message` empty, and the caller then has to
// fall back on the status.
std::string ResponseErrorFormat(const std::string& body) {
  auto j = utils::json::Parse(body);
  if (!j) return "Error unmarshalling response body: " + j.error().text();
  std::string message;
  if (auto st = utils::json::Read(*j, "message", message); !st)
    return "Error unmarshalling response body: " + st.error().text();
  return utils::CutBody(message);
}

std::string ResponseError(const std::string& body, int status) {
  switch (status) {
    case 400: case 401: case 403: case 404: case 422:
      return ResponseErrorFormat(body);
    default:
      return status >= 500 ? UnexpectedServerError : "";
  }
}

// Differs from ResponseError in three ways: 403 gives "", so ImportData hands that status back as
// a value; 415 has a text of its own; and a body that does not decode is a failed Result instead
// of a text.
utils::Result<std::string> responseError(const std::string& body, int status) {
  switch (status) {
    case 400: case 401: case 404: case 422: {
      auto j = utils::json::Parse(body);
      if (!j) return utils::Fail(j.error());
      std::string message;
      if (auto st = utils::json::Read(*j, "message", message); !st) return utils::Fail(st.error());
      return utils::CutBody(message);
    }
    case 415:
      return std::string(WrongVersionError);
    default:
      return std::string(status >= 500 ? UnexpectedServerError : "");
  }
}

utils::Result<types::AddConnectionResponse> AddConnection(const std::string& connectionId, const std::string& agentId) {
  // Trimmed before the check, so a token of spaces alone counts as empty. The other calls use
  // their connection id untrimmed.
  auto segment = Segment(Trim(connectionId), "connection token");
  if (!segment) return utils::Fail(segment.error());
  Request req = CentralRequest("POST", variables::GUrl + "/central/connections/" + *segment + "/activate",
                               centralTimeouts.call);
  std::string payload = payloads::AddConnectionPayload(agentId);
  req.headers = {{"Accept", "application/json"},
                 {"Content-Type", "application/json"},
                 {kSignatureHeader, payloads::Signature(payload)}};
  req.body = payload;  // the body is the signed payload, byte for byte
  auto res = Send(req);
  if (!res) return utils::Fail(res.error());

  const int status = static_cast<int>(res->status);
  // A 404 with a message fails with that message. A 404 with `{}` gives "" here and is caught by
  // the 2xx check below; both errors carry the status.
  if (std::string text = ResponseError(res->body, status); !text.empty())
    return utils::Fail(utils::Error::WithStatus(text, status));
  if (!Is2xx(status)) return utils::Fail(UnexpectedStatus(status));
  return utils::json::Decode<types::AddConnectionResponse>(res->body);
}

utils::Result<types::RetrieveConnectionParamsResponse> RetrieveConnectionParams(const std::string& connectionId,
                                                                                const std::string& agentId,
                                                                                const std::string& tenantId) {
  auto segment = Segment(connectionId, "connection id");
  if (!segment) return utils::Fail(segment.error());
  Request req = CentralRequest("GET", variables::GUrl + "/connections/" + *segment + "/agent/settings", centralTimeouts.call);
  req.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  AgentHeaders(req, agentId, tenantId, payloads::RetrieveConnectionParamsSignature());
  auto res = Send(req);
  if (!res) return utils::Fail(res.error());

  const int status = static_cast<int>(res->status);
  // This error carries no status, unlike the one in AddConnection. A 401 or 403 without a message
  // gets past this line and keeps its status in the next check, so the order of the two decides
  // what the caller can tell apart.
  if (std::string text = ResponseError(res->body, status); !text.empty()) return utils::Fail(utils::Error(text));
  if (status == 401 || status == 403)
    return utils::Fail(utils::Error::WithStatus("error retrieving connection params", status));
  if (!Is2xx(status)) return utils::Fail(UnexpectedStatus(status));
  return utils::json::Decode<types::RetrieveConnectionParamsResponse>(res->body);
}

utils::Result<int> ImportData(const types::FileInfo& fileinfo, const std::string& connectionId, const std::string& agentId,
                              const std::string& tenantId, const std::string& startedAt, const std::string& endedAt) {
  auto segment = Segment(connectionId, "connection id");
  if (!segment) return utils::Fail(segment.error());
  // Hashed and sent from one open descriptor, in pieces: the file never sits in memory whole, and the size fixed
  // here is what is hashed and what is sent (a file cut short meanwhile fails the upload).
  auto file = payloads::OpenForUpload(fileinfo.Dir);
  if (!file) return utils::Fail(file.error());
  // "/data/x.db/" first loses its last slash; the remaining one is then at index 5 and the name
  // becomes "x.db". A lone "/" is kept as it is.
  std::string fileName = fileinfo.Dir;
  while (fileName.size() > 1 && fileName.back() == '/') fileName.pop_back();
  if (auto slash = fileName.rfind('/'); slash != std::string::npos && fileName.size() > 1) fileName = fileName.substr(slash + 1);
  // The file part has to be the last one and empty, because the frame is cut right before its
  // closing line to make room for the file.
  auto frame = BuildMultipart({{.name = "started_at", .content = startedAt},
                               {.name = "ended_at", .content = endedAt},
                               {.name = fileinfo.Name, .content = "", .filename = fileName,
                                .contentType = "application/octet-stream"}});
  if (!frame) return utils::Fail(frame.error());
  // The file's bytes go where the empty last part's content stands: just before its closing line.
  const std::string closing = "\r\n--" + frame->contentType.substr(frame->contentType.find('=') + 1) + "--\r\n";
  // With a boundary of 10 characters `closing` is 2 + 2 + 10 + 2 + 2 = 18 bytes, and `head` is the
  // frame without them. `file` must outlive Send, since the body holds its descriptor and not the
  // bytes.
  FileBody fileBody{.head = frame->body.substr(0, frame->body.size() - closing.size()), .fd = file->fd(),
                    .size = file->size, .tail = closing};
  // Takes the end before the start, the reverse of this function's own parameters. Both are
  // strings, so the compiler would not notice a swap, but the signed dates would no longer match
  // the form fields.
  std::string signature = payloads::Signature(payloads::ImportDataPayload(file->sha256Hex, endedAt, startedAt));

  const std::string& base = variables::IsHubActive ? variables::HubUrl : variables::GUrl;
  Request req = CentralRequest("POST", base + "/connections/" + *segment + "/agent/data-collect/inventory",
                               centralTimeouts.upload);
  req.headers = {{"Accept", "application/json"}, {"Content-Type", frame->contentType}};
  AgentHeaders(req, agentId, tenantId, signature);
  req.fileBody = std::move(fileBody);
  auto res = Send(req);
  if (!res) return utils::Fail(res.error());

  const int status = static_cast<int>(res->status);
  // A 403 or 409 yields an empty text and reaches the return at the end, so a returned value alone
  // does not prove that the server took the file.
  auto text = responseError(res->body, status);
  if (!text) return utils::Fail(utils::Error::WithStatus(text.error().text(), status));
  if (!text->empty()) return utils::Fail(utils::Error::WithStatus(*text, status));
  return status;
}

utils::Status SendLogs(const std::string& connectionId, const std::string& agentId, const std::string& tenantId,
                       const std::vector<variables::Log>& logMessages, int status) {
  auto segment = Segment(connectionId, "connection id");
  if (!segment) return utils::Fail(segment.error());
  types::SendLogsRequest report;
  report.Messages.reserve(logMessages.size());
  for (const auto& log : logMessages) {
    // Cut on a character boundary: the report is JSON and must stay valid UTF-8.
    std::string message = utils::CutLogText(log.Message);
    // Must be finished before the report is signed, because the signature covers the status. Once
    // raised, the status no longer equals STATUS_SUCCESS and stays put for the remaining entries;
    // any other given status is left alone.
    if (status == utils::STATUS_SUCCESS && (log.Severity == utils::BACKEND_LOG_WARNING || log.Severity == utils::BACKEND_LOG_ERROR))
      status = utils::STATUS_ERROR;
    report.Messages.push_back({log.Date, log.Severity, std::move(message)});
  }
  report.Status = status;
  report.CurrentVersion = variables::CURRENT_VERSION;
  report.StartedAt = variables::StartTimeExecution;
  report.EndedAt = variables::EndTimeExecution;

  Request req = CentralRequest("POST", variables::GUrl + "/connections/" + *segment + "/agent/data-collect/logs",
                               centralTimeouts.call);
  req.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  // Signed from the report's own fields, so the header and the body cannot disagree on version,
  // times or status.
  AgentHeaders(req, agentId, tenantId,
               payloads::SendLogsSignature(report.CurrentVersion, report.StartedAt, report.EndedAt, report.Status));
  req.body = utils::json::Compact(types::ToJson(report));
  auto res = Send(req);
  if (!res) return utils::Fail(res.error());
  if (res->status != 201)
    return utils::Fail(utils::Error::WithStatus(fmt::format("error sending logs: {}", utils::CutBody(res->body)),
                                                static_cast<int>(res->status)));
  return utils::Ok();
}

}  // namespace http
