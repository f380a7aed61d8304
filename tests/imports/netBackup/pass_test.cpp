// Whole passes of the real agent (test build) against the central-server stand-in and the NetBackup stand-in,
// on one connection and one import.db: child jobs parked in one pass are merged into their parent in a later one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/http/central_server.h"
#include "support/http/product_server.h"
#include "support/imports/kit.h"
#include "support/imports/netBackup/product.h"
#include "utils/sqlite.h"

namespace {

using namespace testsupport;
namespace nb = testsupport::netBackup;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct Row {
  int64_t type;
  uint64_t jobId;
  bool hasLogs;
  bool operator==(const Row&) const = default;
};
void PrintTo(const Row& r, std::ostream* os) { *os << "{" << r.type << ", " << r.jobId << ", " << r.hasLogs << "}"; }

std::vector<Row> RunningJobs(const std::string& importDb) {
  std::vector<Row> out;
  auto db = utils::sqlite::Db::Open(importDb);
  EXPECT_TRUE(db);
  if (!db) return out;
  auto st = db->Prepare("SELECT type, data FROM running_jobs WHERE connection_id = 'conn-nb' ORDER BY type, id");
  EXPECT_TRUE(st);
  while (st && *st->Step()) {
    auto j = nlohmann::json::parse(st->Text(1));
    out.push_back({st->Int(0), j["attributes"]["jobId"].get<uint64_t>(), !j["attributes"]["logs"].is_null()});
  }
  return out;
}

const database::ExportJobSession* Session(const database::ExportFile& f, const std::string& id) {
  for (const auto& s : f.jobSessions)
    if (s.session_id == id) return &s;
  return nullptr;
}

TEST(NetBackupPass, ParkedChildrenJoinTheirParentInALaterPass) {
  ProductServer product;
  nb::MountBasics(product);
  // Pass 1, window from 07:00 at -03:00: parent 1 with child 2; child 12 of the unlisted parent 11; restore 61
  // of the unlisted restore 60.
  const std::string start1 = "2024-05-01T10:00:00.000Z";
  product.Route("GET", "/admin/jobs", {.body = nb::JobsPage({{1, 0, 10}, {2, 1, 20}, {12, 11, 30}})},
                nb::BackupJobsQuery(start1));
  product.Route("GET", "/admin/jobs", {.body = nb::JobsPage({{61, 60, 7}})}, nb::RestoreJobsQuery(start1));
  product.Route("GET", "/admin/jobs/1", {.body = nb::Detail({.jobId = 1})});
  product.Route("GET", "/admin/jobs/12/try-logs",
                {.body = nb::TryLogs({{{"Error", "child failed to write", "2024-05-01T11:10:00.000Z"}}})});
  product.Start();

  PassRunner pass({.tool = "NetBackup", .version = "104",
                   .settings = {{"api_url", product.url()}, {"username", "admin"}, {"password", "p\"w\\1"}},
                   .lastCollectDate = "2024-05-01T07:00:00-03:00", .name = "nb-prod", .connectionId = "conn-nb"});
  auto r1 = pass.Run();
  ASSERT_TRUE(r1.Succeeded("nb-prod")) << r1.process.out << r1.process.err;
  auto f1 = r1.File();
  ASSERT_TRUE(f1);
  ASSERT_EQ(f1->jobSessions.size(), 1u);
  EXPECT_EQ(f1->jobSessions[0].session_id, "1");
  EXPECT_EQ(f1->jobSessions[0].size, std::to_string(30 * 1024));
  EXPECT_THAT(f1->restoreEvidences, IsEmpty());
  EXPECT_THAT(RunningJobs(pass.importDb()), ElementsAre(Row{0, 12, true}, Row{1, 61, false}));

  // Pass 2, a later window whose upload is refused: parent 11 (failed) and restore parent 60 are listed, a new
  // orphan 14 appears. The orphan is parked; the merged rows stay, since nothing reached the server.
  const std::string start2 = "2024-05-02T10:00:00.000Z";
  pass.SetLastCollectDate("conn-nb", "2024-05-02T10:00:00Z");
  product.Route("GET", "/admin/jobs", {.body = nb::JobsPage({{11, 0, 5}, {14, 13, 1}})}, nb::BackupJobsQuery(start2));
  product.Route("GET", "/admin/jobs", {.body = nb::JobsPage({{60, 0, 100}})}, nb::RestoreJobsQuery(start2));
  product.Route("GET", "/admin/jobs/11", {.body = nb::Detail({.jobId = 11, .status = 13})});
  product.Route("GET", "/admin/jobs/11/try-logs",
                {.body = nb::TryLogs({{{"Critical", "parent gave up", "2024-05-02T11:00:00.000Z"}}})});
  product.Route("GET", "/admin/jobs/14/try-logs", {.status = 404, .body = R"({"errorCode":1,"errorMessage":"none"})"});
  product.Route("GET", "/admin/jobs/60", {.body = nb::Detail({.jobId = 60, .type = "RESTORE"})});
  pass.central().Script(CentralCall::Inventory, 500, R"({"message":"storage full"})");
  auto r2 = pass.Run();
  EXPECT_FALSE(r2.Succeeded("nb-prod")) << r2.process.out;
  EXPECT_THAT(RunningJobs(pass.importDb()), ElementsAre(Row{0, 12, true}, Row{0, 14, false}, Row{1, 61, false}));

  // Pass 3, the same window again with a working upload: the merged sizes arrive and the merged rows go.
  auto r3 = pass.Run();
  ASSERT_TRUE(r3.Succeeded("nb-prod")) << r3.process.out << r3.process.err;
  auto f3 = r3.File();
  ASSERT_TRUE(f3);
  const auto* s11 = Session(*f3, "11");
  ASSERT_NE(s11, nullptr);
  EXPECT_EQ(s11->size, std::to_string(35 * 1024));
  EXPECT_EQ(s11->status, "13");
  EXPECT_THAT(s11->logs, HasSubstr("parent gave up"));
  EXPECT_THAT(s11->logs, HasSubstr("child failed to write"));  // from the child's stored try-logs
  ASSERT_EQ(f3->restoreEvidences.size(), 1u);
  EXPECT_EQ(f3->restoreEvidences[0].session_id, "60");
  EXPECT_EQ(f3->restoreEvidences[0].size, std::to_string(107 * 1024));
  EXPECT_THAT(RunningJobs(pass.importDb()), ElementsAre(Row{0, 14, false}));

  // Every request carried the bare token; the login body survived the quote and backslash of the password.
  for (const auto& req : product.Requests()) {
    if (req.method == "POST") {
      EXPECT_EQ(nlohmann::json::parse(req.body)["password"], "p\"w\\1");
    } else {
      EXPECT_EQ(req.Header("Authorization"), "tok-1");
    }
  }
}

}  // namespace
