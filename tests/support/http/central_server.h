#pragma once
// The central server, stood in on a loopback HTTPS server: activation, settings, inventory upload and log
// reports. Every call's X-Connection-Agent-Signature is checked against the test secret (401 on mismatch);
// every uploaded export file is kept and decrypted so a test can look at the rows the server would receive;
// each call can be scripted to answer with a given status and body.
//
//   testsupport::TrustTestCA trust;
//   testsupport::CentralServer central(variables::SigningSecret);
//   central.AddConnection({.connectionId = "c-1", .tenantId = "t-1", .toolName = "NetBackup",
//                          .settings = {{"api_url", product.url()}}, .lastCollectDate = "2024-05-01T00:00:00Z"});
//   central.Script(testsupport::CentralCall::Inventory, 403, R"({"message":"busy"})");   // first upload only
//   central.Start();
//   variables::GUrl = central.url();
//   ... run ...
//   auto uploads = central.Uploads();
//   ASSERT_TRUE(uploads[0].file) << uploads[0].decryptError;
//   EXPECT_EQ(uploads[0].file->jobSessions.size(), 3u);
//
// The class has no main of its own, so a small program can serve it as well.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/database/export_reader.h"
#include "support/http/product_server.h"
#include "support/http/server.h"

namespace testsupport {

enum class CentralCall { Activate, Settings, Inventory, Logs };

// Where a held inventory upload waits: after the first bytes of its body (the rest unread, so the upload has not
// reached the server in full), or with the whole file received and recorded, before the reply goes out.
enum class UploadHold { MidBody, BeforeReply };

struct CentralRequest {
  CentralCall call{};
  std::string method, path;
  std::string connectionId;  // from the path, decoded
  HeaderPairs headers;       // names as sent
  std::string body;          // raw body (empty for multipart uploads; see CentralUpload)
  std::string expectedPayload;  // what the stand-in signed to check the header
  bool signatureOk = false;
  int answeredStatus = 0;

  std::string Header(const std::string& name) const;
  size_t HeaderCount(const std::string& name) const;
};

// One upload that passed the signature check.
struct CentralUpload {
  std::string connectionId, agentId, tenantId;
  std::vector<std::string> partNames;  // form part names in the order sent
  std::string startedAt, endedAt;      // the form fields
  std::string fieldName, fileName, fileContentType;
  std::string bytes;                   // the file as received
  std::string savedPath;               // a copy of it, kept until the stand-in goes away
  std::optional<database::ExportFile> file;  // decrypted rows; empty when the file could not be read
  std::string decryptError;
};

struct CentralConnection {
  std::string connectionId{}, tenantId{};
  std::string server = "server-1";
  std::string toolName{};
  std::map<std::string, std::string> settings{};
  std::string lastCollectDate{};  // RFC 3339; "" sends null
};

class CentralServer {
 public:
  explicit CentralServer(std::string secret, const CertFiles& cert = TestCA::Shared().Loopback());
  ~CentralServer();  // releases every hold first, so no handler is left waiting

  // Known connections answer activate and settings; unknown ones get 404 {"message":"connection not found"}.
  void AddConnection(CentralConnection c);
  // The next answer of that call (in order, before the defaults): status and raw body. Signatures are still
  // checked first.
  void Script(CentralCall call, int status, std::string body);

  void Start() { server_.Start(); }
  void Stop() { server_.Stop(); }
  std::string url() const { return server_.url(); }

  // Settings requests of a held connection wait (at most 30 s) until it is released, so a test can keep an agent
  // process inside a connection run; WaitForHeld waits (bounded) until n of them are waiting.
  void Hold(const std::string& connectionId);
  void Release(const std::string& connectionId);  // the settings hold and any upload hold of that connection
  bool WaitForHeld(const std::string& connectionId, size_t n, std::chrono::milliseconds within);
  // Inventory uploads of a held connection wait (at most 30 s) at `where` until released. One held mid-body is
  // then dropped unread (answered 400, not recorded), as by a server whose connection broke off there; one held
  // before the reply was recorded and is answered as usual.
  void HoldUpload(const std::string& connectionId, UploadHold where);
  bool WaitForHeldUpload(const std::string& connectionId, UploadHold where, std::chrono::milliseconds within);

  std::vector<CentralRequest> Requests() const;
  std::vector<CentralRequest> Requests(CentralCall call) const;
  std::vector<CentralUpload> Uploads() const;
  std::vector<nlohmann::json> LogReports() const;  // parsed bodies of the log calls that passed the signature check
  void ClearRecords();

 private:
  void Handle(CentralCall call, const httplib::Request& req, httplib::Response& res, CentralUpload* upload = nullptr);
  std::optional<std::pair<int, std::string>> Scripted(CentralCall call);

  bool WaitIfHeld(const std::string& key);  // whether it was held

  std::string secret_;
  TempDir dir_;
  LoopbackServer server_;
  mutable std::mutex mu_;
  std::map<std::string, CentralConnection> connections_;
  std::map<CentralCall, std::deque<std::pair<int, std::string>>> scripts_;
  std::vector<CentralRequest> requests_;
  std::vector<CentralUpload> uploads_;
  std::vector<nlohmann::json> logs_;
  std::mutex gateMu_;
  std::condition_variable gateCv_;
  std::map<std::string, bool> held_;
  std::map<std::string, size_t> waiting_;
  bool closing_ = false;
};

}  // namespace testsupport
