/*
 * Answers four kinds of HTTPS call for tests, checks the HMAC signature of the calls it handles,
 * and keeps what arrived for later inspection. The constructor binds URL patterns to handlers
 * leading to Handle, which rebuilds the signed payload, compares signatures, records the call and
 * answers from the script queue or the known connections. Two locks split the shared state: mu_
 * guards connections, scripts and records, while gateMu_ with gateCv_ guards the holds that park
 * handlers. No handler waits on a hold while it owns mu_, so a test can read records meanwhile. A
 * hold or script affects only requests that reach its check after it was set.
 */
#include "support/http/central_server.h"

#include "utils/codes.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "utils/crypto.h"
#include "utils/json.h"

namespace testsupport {

namespace {

bool EqualsFold(const std::string& a, const std::string& b) { return utils::EqualFoldASCII(a, b); }

// Turns %XX escapes into bytes, so "a%2Fb" becomes "a/b". A '%' without two hex digits after it is
// copied as it stands, and '+' is not turned into a space.
std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The id segment between prefix and suffix of the raw target, decoded; nullopt when the shape does not fit
// (an id that was not encoded as one segment, for example).
std::optional<std::string> IdFromTarget(const std::string& target, const std::string& prefix, const std::string& suffix) {
  // Works on the raw target, where an encoded slash still differs from a separator:
  // "/connections/c%2F1/agent/settings?x=1" gives "c/1", whereas an unencoded "c/1" is refused
  // below.
  std::string path = target.substr(0, target.find('?'));
  // The size test refuses an empty id and also keeps the length in the substr below from wrapping
  // around when prefix and suffix overlap.
  if (!path.starts_with(prefix) || !path.ends_with(suffix) || path.size() <= prefix.size() + suffix.size())
    return std::nullopt;
  std::string raw = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  if (raw.find('/') != std::string::npos) return std::nullopt;
  return PercentDecode(raw);
}

std::string Message(const std::string& text) {
  utils::json::OrderedJson j;
  j["message"] = text;
  return utils::json::Compact(j);
}

std::string Sign(const std::string& secret, const std::string& payload) {
  return utils::crypto::HmacSha256Hex(secret, payload);
}

// Gate keys: a settings hold is keyed by the connection id alone.
std::string UploadKey(const std::string& connectionId, UploadHold where) {
  // Upload holds share held_ and waiting_ with settings holds, so the prefix and newline keep the
  // three kinds of key for one connection apart.
  return (where == UploadHold::MidBody ? "upload-mid\n" : "upload-reply\n") + connectionId;
}

// A missing key and a value that is not a string both give "", so a malformed field goes into the
// rebuilt payload as an empty string instead of throwing.
std::string JsonText(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string CentralRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (EqualsFold(k, name)) return v;
  return "";
}

// Header returns only the first match, so this count is what reveals a header sent twice.
size_t CentralRequest::HeaderCount(const std::string& name) const {
  size_t n = 0;
  for (const auto& [k, v] : headers) n += EqualsFold(k, name) ? 1 : 0;
  return n;
}

CentralServer::CentralServer(std::string secret, const CertFiles& cert)
    : secret_(std::move(secret)), server_(LoopbackServer::Https(cert)) {
  auto& s = server_.raw();
  // The pattern's .+ also matches slashes, so an id with a decoded slash still gets here.
  // IdFromTarget then judges the shape on the raw target.
  s.Post(R"(/central/connections/.+/activate)", [this](const httplib::Request& req, httplib::Response& res) {
    Handle(CentralCall::Activate, req, res);
  });
  s.Get(R"(/connections/.+/agent/settings)", [this](const httplib::Request& req, httplib::Response& res) {
    Handle(CentralCall::Settings, req, res);
  });
  s.Post(R"(/connections/.+/agent/data-collect/logs)", [this](const httplib::Request& req, httplib::Response& res) {
    Handle(CentralCall::Logs, req, res);
  });
  // This route takes a ContentReader so that the body arrives in chunks and a hold can stop it
  // partway, which a handler given the finished body could not do.
  s.Post(R"(/connections/.+/agent/data-collect/inventory)",
         [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
           const std::string id =
               IdFromTarget(req.target, "/connections/", "/agent/data-collect/inventory").value_or("");
           // A mid-body hold reads no further: once released, the upload is dropped as a server would drop one
           // whose connection broke off (the rest of the file may sit unread in the socket buffers meanwhile).
           bool gated = false;
           // Runs after each chunk but consults the gate only on the first. Its result tells the
           // reader whether to go on: true when nothing was held, false once a hold was met, even
           // if that hold ended by release or timeout.
           auto midBody = [&] {
             if (gated) return true;
             gated = true;
             return !WaitIfHeld(UploadKey(id, UploadHold::MidBody));
           };
           // Read the parts in the order they were sent; Handle finds them in the upload being built.
           CentralUpload up;
           std::string raw;
           bool complete;
           if (req.is_multipart_form_data()) {
             // Each part's bytes go straight to where they are kept: the file is the size of a whole export,
             // and every copy of it here would lengthen the agent's wait for the reply.
             const size_t announced = static_cast<size_t>(
                 std::min<uint64_t>(req.get_header_value<uint64_t>("Content-Length"), uint64_t{1} << 32));
             std::string ignored;
             // Destination of the current part's data. The first callback below repoints it at
             // each part header and the second appends to it, so parts of no interest end up in
             // ignored.
             std::string* into = &ignored;
             complete = reader(
                 [&](const httplib::MultipartFormData& p) {
                   up.partNames.push_back(p.name);
                   into = &ignored;
                   if (p.filename.empty() && p.name == "started_at") into = &up.startedAt;
                   else if (p.filename.empty() && p.name == "ended_at") into = &up.endedAt;
                   else if (!p.filename.empty()) {
                     up.fieldName = p.name;
                     up.fileName = p.filename;
                     up.fileContentType = p.content_type;
                     up.bytes.reserve(announced);
                     into = &up.bytes;
                   }
                   into->clear();  // of a part sent twice, the last counts
                   return true;
                 },
                 [&](const char* data, size_t n) {
                   into->append(data, n);
                   return midBody();
                 });
           } else {
             // A body that is not multipart leaves up empty. Handle then signs over zero file
             // bytes and empty dates, and the raw text is kept in the request record.
             complete = reader([&](const char* data, size_t n) {
               raw.append(data, n);
               return midBody();
             });
           }
           // Returning before Handle means that a broken or dropped upload leaves neither a
           // request record nor an upload, and uses up no scripted answer.
           if (!complete) {
             res.status = 400;
             res.set_content(Message("upload body incomplete"), "application/json");
             return;
           }
           // req is const, so a copy carries the collected body to Handle along with the original
           // target and headers.
           httplib::Request copy = req;
           copy.body = raw;
           Handle(CentralCall::Inventory, copy, res, &up);
           // Handle has released mu_ by now, so a test can already see the upload through
           // Uploads() while the reply, which leaves only when this handler returns, is held.
           WaitIfHeld(UploadKey(id, UploadHold::BeforeReply));
         });
}

// closing_ is set under gateMu_ so that a handler about to wait cannot miss it. The lock is
// dropped before Stop because a woken handler needs gateMu_ to leave WaitIfHeld.
CentralServer::~CentralServer() {
  {
    std::lock_guard<std::mutex> lock(gateMu_);
    closing_ = true;
    held_.clear();
  }
  gateCv_.notify_all();
  server_.Stop();
}

// Adding an id again replaces the earlier connection. The key is read from c before the assignment
// moves its contents away.
void CentralServer::AddConnection(CentralConnection c) {
  std::lock_guard<std::mutex> lock(mu_);
  connections_[c.connectionId] = std::move(c);
}

void CentralServer::Script(CentralCall call, int status, std::string body) {
  std::lock_guard<std::mutex> lock(mu_);
  scripts_[call].emplace_back(status, std::move(body));
}

// The caller must hold mu_, as Handle does; locking here again would deadlock, since std::mutex is
// not recursive. Each scripted answer is removed when taken, so it serves one request.
std::optional<std::pair<int, std::string>> CentralServer::Scripted(CentralCall call) {
  auto& q = scripts_[call];
  if (q.empty()) return std::nullopt;
  auto front = q.front();
  q.pop_front();
  return front;
}

// Checks run in a fixed order: path shape (404), JSON body (400), signature (401), scripted
// answer, defaults. A request refused by the first three therefore leaves the script queue
// untouched. upload must be non-null for Inventory, and its contents are moved away once the
// signature passes.
void CentralServer::Handle(CentralCall call, const httplib::Request& req, httplib::Response& res, CentralUpload* upload) {
  CentralRequest rec;
  rec.call = call;
  rec.method = req.method;
  rec.path = req.path;
  rec.body = req.body;
  // httplib adds these four entries itself, so they are left out to keep only the headers the
  // client sent.
  for (const auto& [k, v] : req.headers)
    if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") rec.headers.emplace_back(k, v);

  std::optional<std::string> id;
  switch (call) {
    case CentralCall::Activate: id = IdFromTarget(req.target, "/central/connections/", "/activate"); break;
    case CentralCall::Settings: id = IdFromTarget(req.target, "/connections/", "/agent/settings"); break;
    case CentralCall::Inventory: id = IdFromTarget(req.target, "/connections/", "/agent/data-collect/inventory"); break;
    case CentralCall::Logs: id = IdFromTarget(req.target, "/connections/", "/agent/data-collect/logs"); break;
  }
  rec.connectionId = id.value_or("");
  // Must come before mu_ is taken, or one held request would block the other handlers and the
  // test's own reads. The request is not recorded until it is answered, so a held one does not yet
  // show in Requests().
  if (call == CentralCall::Settings && id) WaitIfHeld(*id);

  std::lock_guard<std::mutex> lock(mu_);
  // Every way out of the code below goes through this lambda, so each request is recorded once,
  // with its final status. It stores a copy of rec, so fields must be filled in before it is
  // called.
  auto answer = [&](int status, const std::string& body) {
    rec.answeredStatus = status;
    res.status = status;
    res.set_content(body, "application/json");
    requests_.push_back(rec);
  };
  if (!id) return answer(404, Message("no such path"));

  // The payload the server signs, rebuilt from what it received.
  nlohmann::json body;
  if (call == CentralCall::Activate || call == CentralCall::Logs) {
    // With exceptions turned off, a syntax error yields a discarded value, which the next line
    // turns into a 400.
    body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      return answer(400, Message("body is not a JSON object"));
    }
  }
  switch (call) {
    case CentralCall::Activate: {
      // The signature covers the exact text, so key names, key order and compact form must match
      // what the agent signs. Keys are added alphabetically here and in the cases below.
      utils::json::OrderedJson p;
      p["agent_id"] = JsonText(body, "agent_id");
      rec.expectedPayload = utils::json::Compact(p);
      break;
    }
    case CentralCall::Settings:
      rec.expectedPayload = "";
      break;
    case CentralCall::Inventory: {
      const CentralUpload& up = *upload;
      utils::json::OrderedJson p;
      // The file enters the payload as the hex SHA-256 of its bytes, so changing any byte of it
      // changes the expected signature.
      p["data"] = utils::crypto::Hex(utils::crypto::Sha256(up.bytes));
      p["ended_at"] = up.endedAt;
      p["started_at"] = up.startedAt;
      rec.expectedPayload = utils::json::Compact(p);
      break;
    }
    case CentralCall::Logs: {
      utils::json::OrderedJson p;
      p["current_version"] = JsonText(body, "current_version");
      p["ended_at"] = JsonText(body, "ended_at");
      p["started_at"] = JsonText(body, "started_at");
      // Only an integer status is carried over. A text such as "200" becomes null in the payload,
      // so a client that signed the text fails the check.
      auto st = body.find("status");
      if (st != body.end() && st->is_number_integer()) p["status"] = st->get<int64_t>();
      else p["status"] = nullptr;
      rec.expectedPayload = utils::json::Compact(p);
      break;
    }
  }
  // Exactly one signature header is required; with two, Header would show the first and hide the
  // other.
  rec.signatureOk = rec.HeaderCount("X-Connection-Agent-Signature") == 1 &&
                    rec.Header("X-Connection-Agent-Signature") == Sign(secret_, rec.expectedPayload);
  if (!rec.signatureOk) return answer(401, Message("invalid signature"));

  // Uploads and logs are stored before the scripted answer is looked up, so a call scripted to
  // fail with 403 still shows what was sent.
  if (call == CentralCall::Inventory) {
    CentralUpload& up = *upload;
    up.connectionId = *id;
    up.agentId = rec.Header("X-Connection-Agent-Id");
    up.tenantId = rec.Header("X-Tenant");
    std::string safe;
    // Replaces anything but letters, digits, '.', '_' and '-', so a path separator cannot lead out
    // of dir_. A first upload named "my file.bin" is saved as "upload1_my_file.bin".
    for (char c : up.fileName) safe += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' ? c : '_';
    up.savedPath = dir_.file("upload" + std::to_string(uploads_.size() + 1) + "_" + safe);
    // Saved and decrypted when a test asks (Uploads), so the agent's upload is not kept waiting on the stand-in.
    uploads_.push_back(std::move(up));
    // Remembers the index, not a pointer, because uploads_ may reallocate as it grows.
    unread_.push_back(uploads_.size() - 1);
  }
  if (call == CentralCall::Logs) logs_.push_back(body);

  if (auto scripted = Scripted(call)) return answer(scripted->first, scripted->second);

  // Only activation and settings look at this result. Inventory and log calls succeed for an
  // unknown connection too, provided the signature is right.
  auto known = connections_.find(*id);
  switch (call) {
    case CentralCall::Activate: {
      if (known == connections_.end()) return answer(404, Message("connection not found"));
      const auto& c = known->second;
      nlohmann::json data = {{"server", c.server}, {"tool", {{"name", c.toolName}}}, {"tenant_id", c.tenantId},
                             {"connection_id", c.connectionId}, {"settings", c.settings}};
      return answer(200, nlohmann::json{{"result", {{"data", data}}}}.dump());
    }
    case CentralCall::Settings: {
      if (known == connections_.end()) return answer(404, Message("connection not found"));
      const auto& c = known->second;
      nlohmann::json result = {{"settings", c.settings}, {"last_collect_date", nullptr}};
      if (!c.lastCollectDate.empty()) result["last_collect_date"] = c.lastCollectDate;
      return answer(200, nlohmann::json{{"result", result}}.dump());
    }
    case CentralCall::Inventory:
      return answer(200, Message("data received"));
    case CentralCall::Logs:
      return answer(201, Message("logs received"));
  }
}

void CentralServer::Hold(const std::string& connectionId) {
  std::lock_guard<std::mutex> lock(gateMu_);
  held_[connectionId] = true;
}

// Clears all three keys of the connection under one lock, then wakes everyone, as waiters for
// different keys share gateCv_.
void CentralServer::Release(const std::string& connectionId) {
  {
    std::lock_guard<std::mutex> lock(gateMu_);
    held_[connectionId] = false;
    held_[UploadKey(connectionId, UploadHold::MidBody)] = false;
    held_[UploadKey(connectionId, UploadHold::BeforeReply)] = false;
  }
  gateCv_.notify_all();
}

// Counts the handlers waiting now, not those that ever waited, and returns false if n are not
// reached in time.
bool CentralServer::WaitForHeld(const std::string& connectionId, size_t n, std::chrono::milliseconds within) {
  std::unique_lock<std::mutex> lock(gateMu_);
  return gateCv_.wait_for(lock, within, [&] { return waiting_[connectionId] >= n; });
}

void CentralServer::HoldUpload(const std::string& connectionId, UploadHold where) {
  std::lock_guard<std::mutex> lock(gateMu_);
  held_[UploadKey(connectionId, where)] = true;
}

bool CentralServer::WaitForHeldUpload(const std::string& connectionId, UploadHold where,
                                      std::chrono::milliseconds within) {
  std::unique_lock<std::mutex> lock(gateMu_);
  const std::string key = UploadKey(connectionId, where);
  return gateCv_.wait_for(lock, within, [&] { return waiting_[key] >= 1; });
}

// Returns true if the key was held on arrival, however the wait ended: release, shutdown or the 30
// seconds running out. Raising waiting_ and notifying first is what lets WaitForHeld and
// WaitForHeldUpload see this handler; the count drops again on leaving.
bool CentralServer::WaitIfHeld(const std::string& key) {
  std::unique_lock<std::mutex> lock(gateMu_);
  if (closing_ || !held_[key]) return false;
  ++waiting_[key];
  gateCv_.notify_all();
  gateCv_.wait_for(lock, std::chrono::seconds(30), [&] { return closing_ || !held_[key]; });
  --waiting_[key];
  gateCv_.notify_all();
  return true;
}

std::vector<CentralRequest> CentralServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<CentralRequest> CentralServer::Requests(CentralCall call) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<CentralRequest> out;
  for (const auto& r : requests_)
    if (r.call == call) out.push_back(r);
  return out;
}

// Handles each upload once, on the first call after it arrived, and keeps mu_ meanwhile, so
// requests arriving then wait in Handle. A file that cannot be read is reported in decryptError,
// and the others are still processed.
std::vector<CentralUpload> CentralServer::Uploads() const {
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i : unread_) {
    CentralUpload& up = uploads_[i];
    // The temporary stream closes at the end of this statement, so the data is on file before
    // ReadExportFile opens it.
    std::ofstream(up.savedPath, std::ios::binary) << up.bytes;
    auto file = database::ReadExportFile(up.savedPath, secret_);
    if (file) up.file = std::move(*file);
    else up.decryptError = file.error().text();
  }
  unread_.clear();
  return uploads_;
}

std::vector<nlohmann::json> CentralServer::LogReports() const {
  std::lock_guard<std::mutex> lock(mu_);
  return logs_;
}

// unread_ must be emptied together with uploads_, whose indexes it holds. Connections, scripted
// answers and holds stay in force.
void CentralServer::ClearRecords() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
  uploads_.clear();
  unread_.clear();
  logs_.clear();
}

}  // namespace testsupport
