#pragma once
// What every importer's tests share: a fixture with its own GPATH and log stack, a recorder standing in for the
// send callback, and a runner of whole passes of the real agent (test build `quenmar_fixture`) against the
// central-server stand-in, returning what the central server received, decrypted.
//
//   class MyTest : public testsupport::ImporterTest {};
//   TEST_F(MyTest, Run) {
//     testsupport::SendRecorder send;
//     auto st = executor->Execute({}, params, start, end, utils::Zone::UTC(), send.Callback());
//     EXPECT_EQ(send.calls, 1);  EXPECT_THAT(Warnings(), ...);
//   }
//
//   testsupport::PassRunner pass({.tool = "NetBackup", .version = "104", .settings = {{"api_url", nb.url()}},
//                                 .lastCollectDate = "2024-05-01T00:00:00Z"});
//   auto r = pass.Run();
//   ASSERT_EQ(r.uploads.size(), 1u);  auto file = r.File();  // decrypted rows of the one upload
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "imports/executor.h"
#include "support/http/central_server.h"
#include "support/http/product_server.h"
#include "support/http/tls.h"
#include "support/support.h"
#include "utils/records.h"

// Records as their JSON forms in test failures, in place of gtest's byte dumps.
namespace utils {
inline void PrintTo(const JobSession& s, std::ostream* os) { *os << json::OrderedJson(s).dump(); }
inline void PrintTo(const Policy& p, std::ostream* os) { *os << json::OrderedJson(p).dump(); }
inline void PrintTo(const RestoreEvidence& r, std::ostream* os) { *os << json::OrderedJson(r).dump(); }
}  // namespace utils

namespace testsupport {

// A temporary GPATH (so logs and import.db go to a folder of the test's own), an empty log stack, the test CA.
class ImporterTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Log-stack messages of one severity: 1 info, 2 warning, 3 error.
  std::vector<std::string> Logged(int severity) const;
  std::vector<std::string> Infos() const { return Logged(1); }
  std::vector<std::string> Warnings() const { return Logged(2); }
  std::vector<std::string> Errors() const { return Logged(3); }
  // import.db in the test's GPATH with the local store's tables, for importers that keep rows there.
  void CreateStore() const;

  TempDir dir;
  TrustTestCA trust;
};

// Stands in for the send callback: records each call and answers with `reply`.
struct SendRecorder {
  int calls = 0;
  std::vector<utils::JobSession> sessions;
  std::vector<utils::Policy> policies;
  std::vector<utils::RestoreEvidence> restores;
  utils::Status reply = utils::Ok();
  imports::SendDataToServer Callback();
};

struct PassConnection {
  std::string tool;
  std::string version;
  std::map<std::string, std::string> settings{};
  std::string lastCollectDate{};  // RFC 3339; "" sends null
  std::string name = "conn-1";    // the connection's server name in import.db
  std::string connectionId = "connection-1";
  std::string tenantId = "tenant-1";
  std::string agentId = "AGENT-1";
};

struct PassResult {
  ProcessResult process;
  std::vector<CentralUpload> uploads;         // of this pass only
  std::vector<nlohmann::json> logReports;     // of this pass only
  // Decrypted rows of the pass's single upload; fails the calling test when there is not exactly one.
  std::optional<database::ExportFile> File() const;
  bool Succeeded(const std::string& name = "conn-1") const;  // the "was processed successfully" line
};

// One folder with settings.ini and import.db, one central-server stand-in, and one or more connections; each
// Run() is one `quenmar_fixture --mode=increment` in that folder. Passes run one after another on the same
// import.db, so what one pass remembers the next one sees.
class PassRunner {
 public:
  explicit PassRunner(PassConnection connection);
  PassRunner(const PassRunner&) = delete;
  PassRunner& operator=(const PassRunner&) = delete;

  // A further connection in the same folder (registered before the first Run).
  void Add(PassConnection connection);
  // The window start the central server gives next (for a second pass over a later window).
  void SetLastCollectDate(const std::string& connectionId, const std::string& rfc3339);
  // started gets the agent's process id as soon as it runs (crash tests kill it from another thread);
  // extraArgs go after the mode and path flags (for example "--debug").
  PassResult Run(int timeoutSeconds = 120, const std::vector<std::string>& extraEnv = {},
                 const std::function<void(pid_t)>& started = {}, const std::vector<std::string>& extraArgs = {});

  CentralServer& central() { return central_; }
  const TempDir& dir() const { return dir_; }
  std::string importDb() const { return dir_.file("import.db"); }

 private:
  void Register();
  TempDir dir_;
  CentralServer central_;
  std::vector<PassConnection> connections_;
  bool registered_ = false;
  size_t uploadsSeen_ = 0, reportsSeen_ = 0;
};

// Requests alternating between logging in (isLogin) and reading, on one thread: every read rode one kept
// connection, and each login had a connection of its own that no later request used.
inline ::testing::AssertionResult ReadsKeptLoginsAlone(const std::vector<RecordedRequest>& requests,
                                                      const std::function<bool(const RecordedRequest&)>& isLogin,
                                                      size_t expectLogins, size_t expectReads) {
  std::vector<int> logins, reads;
  for (const auto& r : requests) (isLogin(r) ? logins : reads).push_back(r.clientPort);
  if (logins.size() != expectLogins || reads.size() != expectReads)
    return ::testing::AssertionFailure() << logins.size() << " logins and " << reads.size() << " reads";
  for (int port : reads)
    if (port != reads.front()) return ::testing::AssertionFailure() << "reads rode more than one connection";
  std::set<int> distinct(logins.begin(), logins.end());
  if (!reads.empty()) distinct.insert(reads.front());
  if (distinct.size() != expectLogins + (reads.empty() ? 0 : 1))
    return ::testing::AssertionFailure() << "a login rode a kept connection or left one behind";
  return ::testing::AssertionSuccess();
}

}  // namespace testsupport
