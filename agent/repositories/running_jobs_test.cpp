/*
 * Exercises the running-jobs store against a SQLite database in a temporary folder: adding jobs,
 * reading them back and deleting them. The fixture points GPATH at a fresh folder and creates the
 * tables before each test, so tests share no rows. A job is stored as the compact JSON text of
 * Kept and decoded again by FromJson, either all at once through Get or row by row through Lazy. A
 * handler serves one walk at a time, so a second Lazy waits while an earlier walk still holds it.
 */
#include "repositories/running_jobs.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/support.h"
#include "variables/variables.h"

using namespace repositories;

namespace {
// ToString writes job_id before endpoint and without blanks. Both the one-copy rule for equal jobs
// and the trigger pattern in the batch test depend on that exact text.
struct Kept {
  int64_t JobId = 0;
  std::string Endpoint;
  std::string ToString() const {
    return utils::json::Compact(utils::json::OrderedJson{{"job_id", JobId}, {"endpoint", Endpoint}});
  }
};
// Stops at the first key that cannot be read, so k may be left partly filled on failure.
utils::Status FromJson(const utils::json::Node& j, Kept& k) {
  if (auto st = utils::json::Read(j, "job_id", k.JobId); !st) return st;
  return utils::json::Read(j, "endpoint", k.Endpoint);
}

class RunningJobsTest : public ::testing::Test {
 protected:
  // GPATH must be set before DBConnection, which then opens its database in the temporary folder.
  // A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    variables::GPATH = dir_.path();
    auto db = DBConnection();
    for (const auto& s : SchemaStatements()) ASSERT_TRUE(db->Exec(s));
  }
  // GPATH is global and would otherwise still name this folder after dir_ has removed it.
  void TearDown() override { variables::GPATH.clear(); }
  testsupport::TempDir dir_;
};
}  // namespace

TEST_F(RunningJobsTest, AddIsUniquePerConnectionAndKind) {
  Kept k{7, "vmware"};
  ASSERT_TRUE(AddRunningJob("c1", RunningJobType::Backup, k));
  // Adding the same text again succeeds but stores no second row, hence the size of 1 below.
  ASSERT_TRUE(AddRunningJob("c1", RunningJobType::Backup, k));
  ASSERT_TRUE(AddRunningJob("c1", RunningJobType::Restore, k));
  ASSERT_TRUE(AddRunningJob("c2", RunningJobType::Backup, k));
  auto h = GetRunningJobs<Kept>("c1", RunningJobType::Backup);
  ASSERT_TRUE(h);
  auto m = h->Get();
  ASSERT_TRUE(m) << m.error().text();
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ(m->begin()->second.Endpoint, "vmware");
  // The handler served its one Get.
  auto again = h->Get();
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(utils::ErrorKind::Closed));
  // An unknown connection gives an empty map, not an error.
  EXPECT_TRUE(GetRunningJobs<Kept>("none", RunningJobType::Backup)->Get()->empty());
}

TEST_F(RunningJobsTest, ABatchKeepsTheJobsBeforeAFailingInsert) {
  auto db = DBConnection();
  // Matches data such as {"job_id":3,"endpoint":"a"}. The comma in the pattern keeps ids like 30
  // from matching.
  ASSERT_TRUE(db->Exec("CREATE TRIGGER refuse BEFORE INSERT ON running_jobs WHEN NEW.data LIKE '%\"job_id\":3,%' "
                       "BEGIN SELECT RAISE(ABORT, 'job 3 refused'); END"));
  ASSERT_TRUE(AddRunningJobs<Kept>("c1", RunningJobType::Backup, {}));
  ASSERT_TRUE(AddRunningJobs<Kept>("c1", RunningJobType::Backup, {{1, "a"}, {2, "a"}, {1, "a"}}));
  // Job 4 goes in, job 3 is refused and job 5 is not reached, so the order within the batch
  // decides what is kept.
  auto st = AddRunningJobs<Kept>("c1", RunningJobType::Backup, {{4, "a"}, {3, "a"}, {5, "a"}});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("job 3 refused"), std::string::npos) << st.error().text();
  auto m = GetRunningJobs<Kept>("c1", RunningJobType::Backup)->Get();
  ASSERT_TRUE(m);
  std::vector<int64_t> kept;
  for (const auto& [id, k] : *m) kept.push_back(k.JobId);
  EXPECT_EQ(kept, (std::vector<int64_t>{1, 2, 4}));  // the same text once; what came before the failure stays
  // The store is free again for the next writer.
  EXPECT_TRUE(AddRunningJob("c1", RunningJobType::Backup, Kept{6, "a"}));
}

TEST_F(RunningJobsTest, DecodeFailuresAndIterator) {
  ASSERT_TRUE(AddRunningJob("c1", RunningJobType::Backup, Kept{1, "a"}));
  {
    auto db = DBConnection();
    // The type 0 must equal the stored value of RunningJobType::Backup, or the reads below would
    // miss this row. Its job_id is an array, which FromJson cannot read as an integer.
    ASSERT_TRUE(db->Exec("INSERT INTO running_jobs (connection_id, type, data) VALUES ('c1', 0, '{\"job_id\":[]}')"));
  }
  // One undecodable row fails the whole Get, although the first row is good.
  EXPECT_FALSE(GetRunningJobs<Kept>("c1", RunningJobType::Backup)->Get());

  auto h = GetRunningJobs<Kept>("c1", RunningJobType::Backup);
  auto it = h->Lazy();
  ASSERT_TRUE(it);
  auto before = it->Current();
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().text(), "no current item available");
  ASSERT_TRUE(it->Next());
  EXPECT_EQ(it->Current()->Job.JobId, 1);
  EXPECT_FALSE(it->Next());  // the undecodable row
  // After a failed Next the current item is an error too, unlike the normal end of a walk.
  EXPECT_FALSE(it->Current());
  EXPECT_TRUE(it->Close());
}

TEST_F(RunningJobsTest, TwoLazyPassesSeeDeletions) {
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(AddRunningJob("c1", RunningJobType::Backup, Kept{i, "e"}));
  auto h = GetRunningJobs<Kept>("c1", RunningJobType::Backup);
  // Returns the number of rows and puts the first row's ID in firstId. The iterator dies on
  // return, which lets the next call's Lazy go ahead.
  auto count = [&](int64_t& firstId) {
    auto it = h->Lazy();
    EXPECT_TRUE(it);
    int n = 0;
    while (it->Next()) {
      if (n++ == 0) firstId = it->Current()->ID;
    }
    EXPECT_TRUE(it->Current());  // the normal end keeps the last item
    return n;
  };
  int64_t first = 0;
  EXPECT_EQ(count(first), 3);
  ASSERT_TRUE(DeleteRunningJob(first));
  EXPECT_TRUE(DeleteRunningJob(first));  // already gone
  // The same handler reads the table anew on each walk, so the deleted row is gone: 3 - 1 = 2.
  EXPECT_EQ(count(first), 2);
}

TEST_F(RunningJobsTest, WorkersTakeTurnsOnOneHandler) {
  for (int i = 1; i <= 20; ++i) ASSERT_TRUE(AddRunningJob("c1", RunningJobType::Backup, Kept{i, "e"}));
  auto h = GetRunningJobs<Kept>("c1", RunningJobType::Backup);
  std::atomic<int> total{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 10; ++w)
    workers.emplace_back([&] {
      // A failed Lazy only ends this worker; it shows up as a total below 10 workers * 20 rows =
      // 200.
      auto it = h->Lazy();
      if (!it) return;
      while (it->Next()) ++total;
    });
  // The threads use h and total by reference, so they must end before the total is read and the
  // locals go away.
  for (auto& t : workers) t.join();
  EXPECT_EQ(total.load(), 200);
}

TEST_F(RunningJobsTest, AnIteratorLeftEarlyFreesTheHandlerAndCloseEndsIt) {
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(AddRunningJob("c1", RunningJobType::Backup, Kept{i, "e"}));
  auto h = GetRunningJobs<Kept>("c1", RunningJobType::Backup);
  {
    auto it = h->Lazy();
    ASSERT_TRUE(it);
    ASSERT_TRUE(it->Next());  // left before its end: going out of scope releases the rows
  }
  {
    auto it = h->Lazy();  // would wait for ever if the first walk still held the handle
    ASSERT_TRUE(it);
    int n = 0;
    while (it->Next()) ++n;
    // The new walk starts again at the first row, so it counts 3 and not the 2 rows left over.
    EXPECT_EQ(n, 3);
  }
  EXPECT_TRUE(h->Close());
  EXPECT_TRUE(h->Close());  // closing twice is harmless
  EXPECT_FALSE(h->Lazy());  // the handle is gone
}
