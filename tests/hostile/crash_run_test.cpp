// The real agent (test build) killed with SIGKILL in the middle of a connection run of an importer that
// remembers jobs between runs. The next pass reads the same window, every remembered row is still there,
// import.db is sound, and the killed run's leftovers (work folder, lock) do not stand in the next run's way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/http/product_server.h"
#include "support/imports/kit.h"
#include "support/imports/netBackup/product.h"
#include "utils/sqlite.h"

namespace {

using namespace testsupport;
namespace nb = testsupport::netBackup;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::pair<int64_t, uint64_t>> RunningJobs(const std::string& importDb) {
  std::vector<std::pair<int64_t, uint64_t>> out;
  auto db = utils::sqlite::Db::Open(importDb);
  EXPECT_TRUE(db);
  if (!db) return out;
  auto st = db->Prepare("SELECT type, data FROM running_jobs ORDER BY type, id");
  EXPECT_TRUE(st);
  while (st && *st->Step())
    out.push_back({st->Int(0), nlohmann::json::parse(st->Text(1))["attributes"]["jobId"].get<uint64_t>()});
  return out;
}

std::string IntegrityCheck(const std::string& importDb) {
  auto db = utils::sqlite::Db::Open(importDb);
  if (!db) return db.error().text();
  auto st = db->Prepare("PRAGMA integrity_check");
  if (!st) return st.error().text();
  std::string out;
  while (*st->Step()) out += st->Text(0);
  return out;
}

// Runs a pass and kills the agent with SIGKILL once `reached` holds (polled; bounded by the pass time-out).
PassResult KilledPass(PassRunner& pass, const std::function<bool()>& reached) {
  std::atomic<pid_t> pid{0};
  std::atomic<bool> done{false}, killed{false};
  std::thread killer([&] {
    for (int i = 0; i < 6000 && !done; ++i) {
      if (pid != 0 && reached()) {
        ::kill(pid, SIGKILL);
        killed = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  auto r = pass.Run(90, {}, [&](pid_t p) { pid = p; });
  done = true;
  killer.join();
  EXPECT_TRUE(killed) << r.process.out << r.process.err;
  return r;
}

const database::ExportJobSession* Session(const database::ExportFile& f, const std::string& id) {
  for (const auto& s : f.jobSessions)
    if (s.session_id == id) return &s;
  return nullptr;
}

TEST(CrashRun, NetBackupKilledWhileReadingTheProductKeepsItsParkedChildren) {
  TrustTestCA trust;
  ProductServer product;
  nb::MountBasics(product);
  // Pass 1 parks child 12 of the unlisted parent 11.
  const std::string start1 = "2024-05-01T10:00:00.000Z";
  product.Route("GET", "/admin/jobs", {.body = nb::JobsPage({{1, 0, 10}, {12, 11, 30}})}, nb::BackupJobsQuery(start1));
  product.Route("GET", "/admin/jobs", {.body = nb::JobsPage({})}, nb::RestoreJobsQuery(start1));
  product.Route("GET", "/admin/jobs/1", {.body = nb::Detail({.jobId = 1})});
  product.Route("GET", "/admin/jobs/12/try-logs",
                {.body = nb::TryLogs({{{"Error", "child failed to write", "2024-05-01T11:10:00.000Z"}}})});
  product.Start();
  PassRunner pass({.tool = "NetBackup", .version = "104",
                   .settings = {{"api_url", product.url()}, {"username", "admin"}, {"password", "pw"}},
                   .lastCollectDate = "2024-05-01T07:00:00-03:00", .name = "nb-prod", .connectionId = "conn-nb"});
  auto r1 = pass.Run();
  ASSERT_TRUE(r1.Succeeded("nb-prod")) << r1.process.out << r1.process.err;
  ASSERT_THAT(RunningJobs(pass.importDb()), ElementsAre(std::pair<int64_t, uint64_t>{0, 12}));

  // Pass 2, a later window listing parent 11: the agent is killed while the product holds back 11's details.
  const std::string start2 = "2024-05-02T10:00:00.000Z";
  pass.SetLastCollectDate("conn-nb", "2024-05-02T10:00:00Z");
  product.Route("GET", "/admin/jobs", {.body = nb::JobsPage({{11, 0, 5}})}, nb::BackupJobsQuery(start2));
  product.Route("GET", "/admin/jobs", {.body = nb::JobsPage({})}, nb::RestoreJobsQuery(start2));
  product.Route("GET", "/admin/jobs/11/try-logs",
                {.body = nb::TryLogs({{{"Critical", "parent gave up", "2024-05-02T11:00:00.000Z"}}})});
  product.Queue("GET", "/admin/jobs/11", {.body = nb::Detail({.jobId = 11, .status = 13}),
                                          .delay = std::chrono::milliseconds(3000)});
  product.Route("GET", "/admin/jobs/11", {.body = nb::Detail({.jobId = 11, .status = 13})});
  auto r2 = KilledPass(pass, [&] { return product.Count("GET", "/admin/jobs/11") > 0; });
  EXPECT_TRUE(r2.uploads.empty());
  EXPECT_EQ(IntegrityCheck(pass.importDb()), "ok");
  EXPECT_THAT(RunningJobs(pass.importDb()), ElementsAre(std::pair<int64_t, uint64_t>{0, 12}));

  // Pass 3 reads the same window, merges the child and cleans up after the killed run.
  const size_t listedBefore = product.Count("GET", "/admin/jobs");
  auto r3 = pass.Run();
  ASSERT_TRUE(r3.Succeeded("nb-prod")) << r3.process.out << r3.process.err;
  EXPECT_GT(product.Count("GET", "/admin/jobs"), listedBefore);  // the window-2 routes answered it
  auto f3 = r3.File();
  ASSERT_TRUE(f3);
  const auto* s11 = Session(*f3, "11");
  ASSERT_NE(s11, nullptr);
  EXPECT_EQ(s11->size, std::to_string(35 * 1024));
  EXPECT_THAT(s11->logs, HasSubstr("child failed to write"));
  EXPECT_TRUE(RunningJobs(pass.importDb()).empty());
  EXPECT_EQ(IntegrityCheck(pass.importDb()), "ok");
  // Only lock files stay under the work folders' parent: the killed run's work folder went with pass 3.
  for (const auto& e : std::filesystem::recursive_directory_iterator(pass.dir().path() + "/storage"))
    if (e.is_regular_file()) {
      EXPECT_EQ(e.path().extension(), ".lock") << e.path();
    }
}

}  // namespace
