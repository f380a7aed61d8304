// The demo: one real import pass of the agent against local stand-ins of the central server (and of a backup
// product), then what the central server received. Nothing leaves this machine: every server is on 127.0.0.1
// with a certificate authority made for this run.
#include <cstdio>
#include <iostream>

#include "repositories/repositories.h"
#include "support/demo/demo_data.h"
#include "support/http/central_server.h"
#include "support/support.h"
#include "variables/build_values.h"
#include "variables/variables.h"

using namespace testsupport;

int main() {
  std::cout << "Demo: the agent runs one import pass against LOCAL STAND-INS of the central server and of a Commvault\n"
               "Command Center, all on 127.0.0.1 with a throwaway certificate authority. No real product or server is used.\n\n";
  TempDir dir;
  CentralServer central(variables::build::signingSecret);
  DemoProduct product = StartDemoProduct(dir);
  central.AddConnection({.connectionId = "demo-connection", .tenantId = "demo-tenant", .server = "demo-server",
                         .toolName = product.toolName, .settings = product.settings,
                         .lastCollectDate = "2024-05-01T00:00:00Z"});
  central.Start();
  // The agent learns the central server's address from this file, so it is written after Start and
  // before the agent is first run.
  dir.write("settings.ini", "[GLOBAL]\nURL=" + central.url() + "\n");

  // The agent's test build: the shipped start-up plus a hook that trusts the stand-ins' certificate authority.
  std::string agent = BuiltProgram("quenmar_fixture");
  std::vector<std::string> env = {"QUENMAR_TEST_CA_FILE=" + TestCA::Shared().caFile()};
  auto init = RunProcess(agent, {"--version", "--path=" + dir.path()}, "", "", env);
  if (init.exitCode != 0) {
    std::cerr << "the agent did not start: " << init.out << init.err << "\n";
    return 1;
  }
  // AddToolSetting runs in this process, not in the agent, so the folder the agent gets through
  // --path is set here by hand before the call.
  variables::GPATH = dir.path();
  // The server, tenant and connection ids repeat those given to AddConnection above; change them
  // in both places together.
  auto id = repositories::AddToolSetting("demo-server", "demo-tenant", "DEMO-AGENT", "demo-connection",
                                         product.toolName, product.version, "");
  if (!id) {
    std::cerr << "cannot register the demo connection: " << id.error().text() << "\n";
    return 1;
  }
  std::cout << "$ quenmar --mode=increment --path=" << dir.path() << "\n";
  auto run = RunProcess(agent, {"--mode=increment", "--path=" + dir.path()}, "", "", env, 600);
  std::cout << run.out << run.err;

  auto uploads = central.Uploads();
  std::cout << "\nThe central-server stand-in received " << uploads.size() << " export file(s).\n";
  for (const auto& u : uploads) {
    std::cout << "  " << u.fileName << " (" << u.bytes.size() << " bytes, window " << u.startedAt << " .. "
              << u.endedAt << ")\n";
    // An upload that cannot be decrypted is listed with its error and the loop goes on. It still
    // counts as received for the exit status.
    if (!u.file) {
      std::cout << "  could not be decrypted: " << u.decryptError << "\n";
      continue;
    }
    std::cout << "  decrypted: " << u.file->jobSessions.size() << " job sessions, " << u.file->policies.size()
              << " policies, " << u.file->restoreEvidences.size() << " restores\n";
    for (const auto& s : u.file->jobSessions)
      std::cout << "    job " << s.session_id << "  " << s.policy_name << "  " << s.status << "  " << s.level << "  "
                << s.assets << "\n";
    for (const auto& p : u.file->policies) std::cout << "    policy " << p.policy_name << " -> " << p.asset_name << "\n";
    for (const auto& r : u.file->restoreEvidences)
      std::cout << "    restore " << r.session_id << "  " << r.status << "  " << r.size << " bytes\n";
  }
  for (const auto& report : central.LogReports()) {
    // The status is printed as a JSON value, so a text keeps its quotes, while get<std::string>()
    // below prints each message without them.
    std::cout << "\nThe run's log report (status " << report["status"] << "):\n";
    for (const auto& m : report["messages"]) std::cout << "  " << m["message"].get<std::string>() << "\n";
  }
  // The conditional operator binds last, so both conditions must hold for 0: an agent that ends
  // with 0 but uploads nothing still makes the demo fail.
  return run.exitCode == 0 && !uploads.empty() ? 0 : 1;
}
