#include "support/imports/kit.h"

#include "repositories/repositories.h"
#include "variables/build_values.h"
#include "variables/variables.h"

namespace testsupport {

void ImporterTest::SetUp() {
  variables::GPATH = dir.path();
  variables::LogStack.clear();
}

void ImporterTest::TearDown() {
  variables::GPATH.clear();
  variables::LogStack.clear();
}

void ImporterTest::CreateStore() const {
  auto db = repositories::DBConnection();
  ASSERT_TRUE(db) << db.error().text();
  for (const auto& s : repositories::SchemaStatements()) ASSERT_TRUE(db->Exec(s));
}

std::vector<std::string> ImporterTest::Logged(int severity) const {
  std::vector<std::string> out;
  for (const auto& l : variables::LogStack)
    if (l.Severity == severity) out.push_back(l.Message);
  return out;
}

imports::SendDataToServer SendRecorder::Callback() {
  // Captures this, so the recorder must outlive the callback. The lists are overwritten by each
  // call and hold the last one's records; only the count adds up.
  return [this](const std::vector<utils::JobSession>& s, const std::vector<utils::Policy>& p,
                const std::vector<utils::RestoreEvidence>& r) {
    ++calls;
    sessions = s;
    policies = p;
    restores = r;
    return reply;
  };
}

std::optional<database::ExportFile> PassResult::File() const {
  EXPECT_EQ(uploads.size(), 1u) << process.out << process.err;
  // EXPECT_EQ reports a failure but does not stop the function, so this return keeps uploads[0]
  // from being read on an empty list.
  if (uploads.size() != 1) return std::nullopt;
  EXPECT_TRUE(uploads[0].file) << uploads[0].decryptError;
  return uploads[0].file;
}

bool PassResult::Succeeded(const std::string& name) const {
  return process.out.find("Name: " + name + ", Tool: ") != std::string::npos &&
         process.out.find(" was processed successfully") != std::string::npos;
}

PassRunner::PassRunner(PassConnection connection) : central_(variables::build::signingSecret) {
  Add(std::move(connection));
  central_.Start();
  dir_.write("settings.ini", "[GLOBAL]\nURL=" + central_.url() + "\n");
}

void PassRunner::Add(PassConnection c) {
  central_.AddConnection({.connectionId = c.connectionId, .tenantId = c.tenantId, .toolName = c.tool,
                          .settings = c.settings, .lastCollectDate = c.lastCollectDate});
  // Moved last, because the call above still reads the fields of c.
  connections_.push_back(std::move(c));
}

void PassRunner::SetLastCollectDate(const std::string& connectionId, const std::string& rfc3339) {
  for (auto& c : connections_)
    if (c.connectionId == connectionId) {
      c.lastCollectDate = rfc3339;
      central_.AddConnection({.connectionId = c.connectionId, .tenantId = c.tenantId, .toolName = c.tool,
                              .settings = c.settings, .lastCollectDate = c.lastCollectDate});
    }
}

void PassRunner::Register() {
  // Connections go into import.db once, on the first Run; adding them again would repeat the rows
  // for every pass.
  if (registered_) return;
  registered_ = true;
  // The agent creates import.db with its tables; the connections are then added as the console would.
  std::vector<std::string> env = {"QUENMAR_TEST_CA_FILE=" + TestCA::Shared().caFile()};
  auto r = RunProcess(BuiltProgram("quenmar_fixture"), {"--version", "--path=" + dir_.path()}, "", "", env);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // AddToolSetting runs in the test's own process and takes no folder, so GPATH points at the
  // runner's folder for the loop and is then put back for the calling test.
  const std::string saved = variables::GPATH;
  variables::GPATH = dir_.path();
  for (const auto& c : connections_) {
    auto st = repositories::AddToolSetting(c.name, c.tenantId, c.agentId, c.connectionId, c.tool, c.version, "");
    EXPECT_TRUE(st) << st.error().text();
  }
  variables::GPATH = saved;
}

PassResult PassRunner::Run(int timeoutSeconds, const std::vector<std::string>& extraEnv,
                           const std::function<void(pid_t)>& started, const std::vector<std::string>& extraArgs) {
  Register();
  std::vector<std::string> env = {"QUENMAR_TEST_CA_FILE=" + TestCA::Shared().caFile()};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  PassResult out;
  std::vector<std::string> args = {"--mode=increment", "--path=" + dir_.path()};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  out.process = RunProcess(BuiltProgram("quenmar_fixture"), args, "", "", env, timeoutSeconds, started);
  auto uploads = central_.Uploads();
  out.uploads.assign(uploads.begin() + static_cast<std::ptrdiff_t>(std::min(uploadsSeen_, uploads.size())),
                     uploads.end());
  uploadsSeen_ = uploads.size();
  auto reports = central_.LogReports();
  out.logReports.assign(reports.begin() + static_cast<std::ptrdiff_t>(std::min(reportsSeen_, reports.size())),
                        reports.end());
  reportsSeen_ = reports.size();
  return out;
}

}  // namespace testsupport
