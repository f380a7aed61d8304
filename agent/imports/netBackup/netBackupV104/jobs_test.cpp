// Job families, orphan children, the stored record text, and the merge of stored children.
#include "imports/netBackup/netBackupV104/jobs.h"

#include <thread>

#include "imports/netBackup/netBackupV104/harness_test.h"

namespace netBackupV104 {
namespace {

using namespace testkit;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Attributes is filled by position, so the values must follow the field order of
// jobSessionListAttributes: number, policy, parent, kilobytes, state, logs. The resource id is the
// job number as text, so J(42, 7, 1024) has Id "42".
jobSessionListData J(uint64_t id, uint64_t parent, uint64_t kb, std::string policy = "P") {
  jobSessionListData d;
  d.Id = std::to_string(id);
  d.Attributes = {id, std::move(policy), parent, kb, "DONE", std::nullopt};
  return d;
}

std::vector<uint64_t> Numbers(const std::vector<jobSessionListData>& list) {
  std::vector<uint64_t> out;
  for (const auto& j : list) out.push_back(j.Attributes.JobId);
  return out;
}

class Families : public NetBackupTest {};

TEST_F(Families, SizesParentsAndOrphans) {
  // kilobytes covers the parent and all its descendants, and ids is in ascending order because it
  // is compared with a std::set. wantOrphans is compared in list order instead.
  struct Want {
    uint64_t parent;
    uint64_t kilobytes;
    std::vector<uint64_t> ids;
  };
  struct Case {
    std::string name;
    std::vector<jobSessionListData> list;
    std::vector<uint64_t> wantParents;
    std::vector<Want> families;
    std::vector<uint64_t> wantOrphans;
  } cases[] = {
      {"P, C1 and C1's child C2", {J(1, 0, 10), J(2, 1, 20), J(3, 2, 30)}, {1}, {{1, 60, {1, 2, 3}}}, {}},
      {"a job that is its own parent is a parent", {J(5, 5, 7), J(6, 5, 1)}, {5}, {{5, 8, {5, 6}}}, {}},
      {"children listed before their parent", {J(3, 2, 30), J(2, 1, 20), J(1, 0, 10)}, {1}, {{1, 60, {1, 2, 3}}}, {}},
      {"orphan and its orphan child", {J(10, 9, 5), J(11, 10, 6), J(1, 0, 1)}, {1}, {{1, 1, {1}}}, {10, 11}},
      {"parent-link loop without a parent job", {J(20, 21, 1), J(21, 22, 1), J(22, 20, 1), J(1, 0, 2)}, {1},
       {{1, 2, {1}}}, {20, 21, 22}},
      {"a child hanging from a loop is an orphan too", {J(1, 0, 2), J(30, 31, 1), J(31, 30, 1), J(32, 31, 4)}, {1},
       {{1, 2, {1}}}, {30, 31, 32}},
      {"a child listed twice counts and parks once", {J(1, 0, 10), J(2, 1, 20), J(2, 1, 20), J(8, 7, 3), J(8, 7, 3)},
       {1}, {{1, 30, {1, 2}}}, {8}},
      {"*NULL* family: parent listed, children reach it", {J(1, 0, 10, "*NULL*"), J(2, 1, 5, "*NULL*")}, {1},
       {{1, 15, {1, 2}}}, {}},
  };
  // In the first case C2 names C1 as its parent and not P, so reaching 10 + 20 + 30 = 60 needs the
  // walk to go down more than one level. In the loop case 20, 21 and 22 point only at each other,
  // so they belong to no family and come out as orphans.
  for (const auto& c : cases) {
    EXPECT_THAT(Numbers(filterParentJobs(c.list)), ElementsAreArray(c.wantParents)) << c.name;
    EXPECT_THAT(Numbers(collectChildrenJobs(c.list)), ElementsAreArray(c.wantOrphans)) << c.name;
    for (const auto& f : c.families) {
      // getSize takes the parent's own kilobytes from its caller, so they are looked up in the
      // list first. For the self-parented job 5 that is 7, and child 6 adds 1 to make 8.
      uint64_t own = 0;
      for (const auto& j : c.list)
        if (j.Attributes.JobId == f.parent) own = j.Attributes.Size;
      auto got = getSize(c.list, f.parent, own);
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(got->kilobytes, f.kilobytes) << c.name;
      auto ids = got->ids();
      EXPECT_EQ(std::vector<uint64_t>(ids.begin(), ids.end()), f.ids) << c.name;
    }
  }
  // The match is exact and case-sensitive.
  EXPECT_TRUE(policyNameIsNull("*NULL*"));
  EXPECT_FALSE(policyNameIsNull("*null*"));
}

// Each job is the child of the one before it, so the family is 200000 levels deep. One stack frame
// per level could exhaust the stack, and climbing to the top again from each job would take about
// 20 billion steps.
TEST_F(Families, ALongChainIsWalkedWithoutRecursion) {
  std::vector<jobSessionListData> list{J(1, 0, 1)};
  for (uint64_t i = 2; i <= 200000; ++i) list.push_back(J(i, i - 1, 1));
  auto f = getSize(list, 1, 1);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kilobytes, 200000u);
  // Job 2 still names job 1 as its parent, but job 1 is gone, so all 199999 remaining jobs become
  // orphans.
  list.erase(list.begin());  // the chain now leaves the list at its top
  EXPECT_EQ(collectChildrenJobs(list).size(), 199999u);
}

// UINT64_MAX + 1 would wrap to 0 and report a huge family as empty, so the sum has to fail and
// name the parent job.
TEST_F(Families, FamilySizeOverflowIsAnError) {
  auto f = getSize({J(1, 0, UINT64_MAX), J(2, 1, 1)}, 1, UINT64_MAX);
  ASSERT_FALSE(f);
  EXPECT_THAT(f.error().text(), ::testing::HasSubstr("size of the family of job 1 out of range"));
}

TEST_F(Families, StoredTextIsFixedCompactJsonAndReadsBack) {
  jobSessionListData j = J(42, 7, 1024, "Pol <1>");
  EXPECT_EQ(j.ToString(),
            R"({"id":"42","attributes":{"jobId":42,"policyName":"Pol \u003c1\u003e","parentJobId":7,)"
            R"("kilobytesTransferred":1024,"state":"DONE","logs":null}})");
  // The second entry has an empty severity, so its key is missing from the text while message and
  // timestamp stay.
  j.Attributes.Logs = tryLogsResponse{{TryLogData{"1", {{"m1", "Error", "2024-05-01T11:00:00.000Z"}, {"m2", "", "t"}}}}};
  const std::string text = j.ToString();
  EXPECT_EQ(text,
            R"({"id":"42","attributes":{"jobId":42,"policyName":"Pol \u003c1\u003e","parentJobId":7,)"
            R"("kilobytesTransferred":1024,"state":"DONE","logs":{"data":[{"id":"1","attributes":{"tryLogEntries":[)"
            R"({"message":"m1","severity":"Error","timestamp":"2024-05-01T11:00:00.000Z"},)"
            R"({"message":"m2","timestamp":"t"}]}}]}}})");
  auto back = utils::json::Decode<jobSessionListData>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ToString(), text);  // same job, same text: parking twice adds no row
}

class Merge : public NetBackupTest {
 protected:
  // A failed ASSERT_TRUE returns from this helper only; the calling test is marked as failed but
  // runs on.
  void Park(const jobSessionListData& j, repositories::RunningJobType t = repositories::RunningJobType::Backup) {
    ASSERT_TRUE(repositories::AddRunningJob("conn", t, j));
  }
  // The map is keyed by job number, so a job stored in two rows keeps just the id read last. That
  // is why the test below counts the consumed rows of job 10 and does not look them up here.
  std::map<uint64_t, int64_t> RowIds() {
    std::map<uint64_t, int64_t> out;
    auto h = repositories::GetRunningJobs<jobSessionListData>("conn", repositories::RunningJobType::Backup);
    auto rows = h->Get();
    for (auto& [id, j] : *rows) out[j.Attributes.JobId] = id;
    return out;
  }
};

// The parked sizes double from 100 to 3200, so the total shows which jobs were merged. Job 12
// checks that a merged row does not bring in its own children.
TEST_F(Merge, StoredChildrenJoinTheirFamilyOnly) {
  auto withLogs = J(10, 1, 100);
  withLogs.Attributes.Logs = tryLogsResponse{{TryLogData{"1", {{"m", "Error", "2024-05-01T11:00:00.000Z"}}}}};
  Park(withLogs);            // child of the parent: merged with its logs
  Park(J(11, 2, 200));       // child of a listed child: merged
  Park(J(12, 10, 400));      // child of a stored child: not merged
  Park(J(2, 1, 800));        // listed again in this run: passed over, stays
  Park(J(13, 99, 1600));     // another family's
  // Without logs the record text differs from the first one, so this is stored as a second row and
  // not taken as the same record.
  auto dup = J(10, 1, 100);  // the same job kept a second time without logs: consumed, counted once
  Park(dup);
  Park(J(14, 1, 3200), repositories::RunningJobType::Restore);  // other kind
  const auto rows = RowIds();

  // The listed jobs give the family 1 + 2 = 3 kilobytes before the merge. Stored jobs 10 and 11
  // then add 100 and 200, for 303 in total.
  const std::vector<jobSessionListData> list{J(1, 0, 1), J(2, 1, 2)};
  auto family = getSize(list, 1, 1);
  ASSERT_TRUE(family);
  auto h = repositories::GetRunningJobs<jobSessionListData>("conn", repositories::RunningJobType::Backup);
  RunState run;
  // StoredChildren keeps a reference to the handler, so the handler must outlive it.
  StoredChildren stored(*h);
  ASSERT_TRUE(stored.Merge(*family, 1, true, run));
  EXPECT_EQ(family->kilobytes, 1u + 2 + 100 + 200);
  auto ids = family->ids();
  EXPECT_EQ(std::vector<uint64_t>(ids.begin(), ids.end()), (std::vector<uint64_t>{1, 2, 10, 11}));
  // Job 10 keeps the logs of its first row although its second row has none.
  ASSERT_TRUE(family->relations.at(10).has_value());
  EXPECT_FALSE(family->relations.at(11).has_value());
  auto consumed = run.ConsumedRows();
  std::sort(consumed.begin(), consumed.end());
  EXPECT_EQ(consumed.size(), 3u);  // 10 twice (two texts), 11
  EXPECT_TRUE(std::find(consumed.begin(), consumed.end(), rows.at(11)) != consumed.end());
  // Job 2 is in the current list, so its stored row adds nothing and must not be reported as
  // consumed.
  EXPECT_TRUE(std::find(consumed.begin(), consumed.end(), rows.at(2)) == consumed.end());

  // Another family merged from the same read of the store gets its own row only.
  auto other = getSize({J(99, 0, 1)}, 99, 1);
  ASSERT_TRUE(other);
  // A separate RunState shows the rows consumed by this merge alone, without those of family 1.
  RunState run2;
  ASSERT_TRUE(stored.Merge(*other, 99, true, run2));
  EXPECT_EQ(other->kilobytes, 1u + 1600);
  EXPECT_EQ(run2.ConsumedRows(), (std::vector<int64_t>{rows.at(13)}));
  EXPECT_TRUE(h->Close());
}

// Ten threads share one handler, one StoredChildren and one RunState. Whichever merge comes first
// loads the rows for the others.
TEST_F(Merge, TenWalksAtOnceOnOneHandlerAllFinish) {
  for (uint64_t p = 1; p <= 10; ++p)
    for (uint64_t c = 0; c < 5; ++c) Park(J(p * 100 + c, p, 1));
  auto h = repositories::GetRunningJobs<jobSessionListData>("conn", repositories::RunningJobType::Backup);
  RunState run;
  StoredChildren stored(*h);
  std::vector<std::thread> walks;
  std::atomic<uint64_t> total = 0;
  // Parent p has size 0 and five stored children of 1 kilobyte each, so every thread should add 5,
  // and 50 in all. A failed merge adds nothing and shows up as a lower total.
  for (uint64_t p = 1; p <= 10; ++p)
    walks.emplace_back([&, p] {
      auto f = getSize({J(p, 0, 0)}, p, 0);
      if (f && stored.Merge(*f, p, false, run)) total += f->kilobytes;
    });
  for (auto& w : walks) w.join();
  EXPECT_EQ(total.load(), 50u);
  EXPECT_EQ(run.ConsumedRows().size(), 50u);
  EXPECT_TRUE(h->Close());
}

// The inserted record has a number where the id must be text, so it cannot be decoded. The merge
// still succeeds with job 10, which was stored before it.
TEST_F(Merge, AStoredRowThatDoesNotDecodeEndsTheWalkAndFreesTheHandler) {
  Park(J(10, 1, 5));
  auto db = repositories::DBConnection();
  ASSERT_TRUE(db->Exec("INSERT INTO running_jobs (connection_id, type, data) VALUES ('conn', 0, '{\"id\":5}')"));
  auto h = repositories::GetRunningJobs<jobSessionListData>("conn", repositories::RunningJobType::Backup);
  RunState run;
  for (int pass = 0; pass < 2; ++pass) {  // the second read would wait for ever on a held cursor
    // One StoredChildren reads the store only once, so each pass builds a new one to force a
    // second read. Merging deletes no rows, and both passes therefore find the same 5 kilobytes.
    StoredChildren stored(*h);
    auto f = getSize({J(1, 0, 0)}, 1, 0);
    ASSERT_TRUE(stored.Merge(*f, 1, true, run));
    EXPECT_EQ(f->kilobytes, 5u);
  }
  EXPECT_TRUE(h->Close());
}

}  // namespace
}  // namespace netBackupV104
