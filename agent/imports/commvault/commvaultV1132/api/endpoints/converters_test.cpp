// Mapping rules of job sessions, restores and policy associations, on small reply fragments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/commvault/commvaultV1132/api/endpoints/endpoints.h"
#include "imports/commvault/commvaultV1132/harness_test.h"
#include "imports/commvault/commvaultV1132/processor/policy/policy.h"

namespace commvaultV1132::api::endpoints {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Turns a JSON fragment into a record through the same readers production uses. A failed decode is
// reported with EXPECT, since ASSERT cannot be used in a function that returns a value. The test
// then goes on with a default T, so later mismatches in that test may only be follow-ups of the
// decode failure.
template <typename T>
T Decoded(const std::string& text) {
  auto r = utils::json::Decode<T>(text);
  EXPECT_TRUE(r) << (r ? "" : r.error().text()) << " in " << text;
  return r ? *r : T{};
}

// Tests that look at Warnings() run on this fixture; the plain TEST cases below check return
// values only.
class Converters : public commvaultV1132::testkit::CommvaultTest {};

TEST_F(Converters, JobTypeFromOpTypeAndJobTypeText) {
  // "Live Update" is skipped silently in any letter case, and that check comes before the op type:
  // op type 13 gives "copy" for "Aux Copy" but "" for "LIVE update". When the op type is unmapped,
  // the job type text decides, and there case matters: "Backup" with 7 is "backup", while "backup"
  // with 7 is "" plus a warning.
  struct Case {
    std::string jobType;
    int opType;
    std::string want;
    bool warns;
  } cases[] = {
      {"Live Update", 4, "", false},  {"LIVE update", 13, "", false}, {"live update", 0, "", false},
      {"Aux Copy", 13, "copy", false}, {"x", 61, "copy", false},       {"x", 104, "copy", false},
      {"x", 98, "archive", false},     {"x", 105, "replication", false}, {"x", 4, "backup", false},
      {"x", 14, "backup", false},      {"x", 60, "backup", false},      {"x", 144, "backup", false},
      {"x", 147, "backup", false},     {"Backup", 7, "backup", false},  {"Synthetic Full Backup", 0, "backup", false},
      {"backup", 7, "", true},         {"Data Aging", 10, "", true},
  };
  for (const auto& c : cases) {
    // The log stack outlives a row. Without this reset, the warning of the "backup" row would
    // still be there for "Data Aging", and the exactly-one match below would fail.
    variables::LogStack.clear();
    JobSummary job;
    job.JobType = c.jobType;
    job.OpType = c.opType;
    EXPECT_EQ(resolveJobType(job), c.want) << c.jobType << " / " << c.opType;
    if (c.warns)
      EXPECT_THAT(Warnings(), ElementsAre(fmt::format("Job type not defined: {}. Operation type: {}", c.jobType, c.opType)));
    else
      EXPECT_THAT(Warnings(), IsEmpty()) << c.jobType << " / " << c.opType;
  }
}

TEST_F(Converters, JobLevelFromBackupLevel) {
  // Level 0 counts as "full" just like 1 and 64, so a job whose reply has no backup level also
  // ends up as "full".
  struct Case {
    int level;
    std::string want;
  } cases[] = {{0, "full"}, {1, "full"}, {64, "full"}, {2, "incremental"}, {4, "differential"}, {8, "not_defined"}};
  for (const auto& c : cases) {
    variables::LogStack.clear();
    JobSummary job;
    job.BackupLevel = c.level;
    job.BackupLevelName = "Synthetic";
    EXPECT_EQ(resolveJobLevel(job), c.want) << c.level;
    // The expected text is fixed to the one unmapped row, so another unmapped level in the table
    // would need its own id in the message.
    if (c.want == "not_defined")
      EXPECT_THAT(Warnings(), ElementsAre("Job level not defined: Synthetic. Backup level id: 8"));
    else
      EXPECT_THAT(Warnings(), IsEmpty());
  }
  // The same unmapped value twice is one warning.
  variables::LogStack.clear();
  JobSummary job;
  job.BackupLevel = 8;
  // The returned word is ignored here; only the number of logged warnings matters.
  resolveJobLevel(job);
  resolveJobLevel(job);
  EXPECT_EQ(Warnings().size(), 1u);
}

TEST(CommvaultRetention, FromRetainedUntilAndJobType) {
  // A positive retained-until value is taken as it stands, and -1 gives the fixed far-future
  // expiry 4102444799. With 0 the job type decides: exactly "Archive" gets the far-future value,
  // anything else, including "archive", expires at the job's own end time, 1714554000.
  struct Case {
    int64_t retainedUntil;
    std::string jobType;
    int64_t want;
  } cases[] = {
      {-1, "Backup", 4102444799},      {0, "Archive", 4102444799}, {0, "archive", 1714554000},
      {0, "Backup", 1714554000},       {1800000000, "Archive", 1800000000},
  };
  for (const auto& c : cases) {
    JobSummary job;
    job.JobType = c.jobType;
    job.JobEndTime = 1714554000;
    JobDetailResponse d;
    d.Job.JobDetail.GeneralInfo.RetainedUntil = c.retainedUntil;
    EXPECT_EQ(resolveRetentionFromJob(job, d), c.want) << c.retainedUntil << " " << c.jobType;
  }
}

TEST_F(Converters, PolicyNameFromTaskPlanOrInteractiveStart) {
  // Sources are tried in order: a non-empty task name, then the plan name, then "Interactive "
  // plus the subclient name. Every trailing deletion marker is stripped from a plan name, not just
  // one. A plan name that is present but empty ends the search with "" and no warning, whereas
  // null lets it continue. The interactive form applies when the job was started as INTERACTIVE or
  // its storage policy is named "Unavailable".
  struct Case {
    std::string generalInfo;
    std::string want;
    bool warns;
  } cases[] = {
      {R"({"taskData":{"taskName":"Daily"},"plan":{"planName":"Gold"}})", "Daily", false},
      {R"({"taskData":{"taskName":""},"plan":{"planName":"Gold : scheduled for deletion"}})", "Gold", false},
      {R"({"plan":{"planName":"A : scheduled for deletion : scheduled for deletion"}})", "A", false},
      {R"({"plan":{"planName":""}})", "", false},
      {R"({"plan":{"planName":null},"jobStartedFrom":"INTERACTIVE","subclient":{"subclientName":"sc1"}})",
       "Interactive sc1", false},
      {R"({"storagePolicy":{"storagePolicyName":"Unavailable"},"subclient":{"subclientName":"sc2"}})",
       "Interactive sc2", false},
      {R"({"jobStartedFrom":"Scheduled"})", "", true},
  };
  for (const auto& c : cases) {
    variables::LogStack.clear();
    // Rows hold only the generalInfo object; going through the JSON reader keeps the difference
    // between an absent, null and empty plan name.
    auto d = Decoded<JobDetailResponse>(R"({"job":{"jobDetail":{"generalInfo":)" + c.generalInfo + "}}}");
    EXPECT_EQ(resolvePolicyName(d), c.want) << c.generalInfo;
    if (c.warns) {
      // Must stop the test on a mismatch, because the next check indexes the first warning.
      ASSERT_EQ(Warnings().size(), 1u);
      // The warning shows the decoded record written out again, not the reply text: the reply had
      // a single key, yet defaults and nulls appear for the rest. Key order counts too, so any
      // change to DetailsJson has to be matched here.
      EXPECT_EQ(Warnings()[0],
                "Empty policy name.\n Job Details Response: "
                R"({"job":{"jobDetail":{"clientStatusInfo":null,"generalInfo":{"jobStartedFrom":"Scheduled",)"
                R"("retainedUntil":0,"plan":{"planId":0,"planName":null},"taskData":null,)"
                R"("subclient":{"clientName":"","subclientName":""},)"
                R"("storagePolicy":{"storagePolicyName":"","storagePolicyId":0}},)"
                R"("progressInfo":{"reasonForJobDelay":""}}}})");
    } else {
      EXPECT_THAT(Warnings(), IsEmpty()) << c.generalInfo;
    }
  }
}

TEST(CommvaultLogs, LongMessagesAreCutOnACharacterBoundary) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // Messages below 2048 bytes pass unchanged. Longer ones keep at most 2044 bytes plus three dots,
  // 2047 in total. With 2042 letters before it, the three-byte character would end at byte 2045,
  // so it is dropped whole; with 2041 letters it ends exactly at 2044 and stays.
  struct Case {
    std::string name, message, want;
  } cases[] = {
      {"2047 bytes kept", std::string(2047, 'a'), std::string(2047, 'a')},
      {"2048 bytes cut", std::string(2048, 'a'), std::string(2044, 'a') + "..."},
      {"long cut", std::string(5000, 'b'), std::string(2044, 'b') + "..."},
      {"character across the cut", std::string(2042, 'a') + euro + std::string(10, 'z'), std::string(2042, 'a') + "..."},
      {"character ending at the cut", std::string(2041, 'a') + euro + std::string(10, 'z'),
       std::string(2041, 'a') + euro + "..."},
  };
  for (const auto& c : cases) {
    std::string got = CutLogMessage(c.message);
    EXPECT_EQ(got, c.want) << c.name;
    // Text that is already valid UTF-8 comes back unchanged, so equality shows that the cut left
    // no partial character.
    EXPECT_EQ(utils::json::ToValidUtf8(got), got) << c.name;
  }
}

TEST(CommvaultLogs, EventsOrPendingReasonBecomeTheLogs) {
  JobSummary job;
  job.JobStartTime = 1714550400;
  job.PendingReason = "Mount path offline";
  job.PendingReasonErrorCode = "13:138";
  JobDetailResponse details;
  details.Job.JobDetail.ProgressInfo.ReasonForJobDelay = "Waiting for media";

  std::vector<CommservEvent> twelve;
  // Twelve events are two more than the log keeps: the first ten survive in their given order, so
  // the last entry is "event 9".
  for (int i = 0; i < 12; ++i) twelve.push_back({0, "19:" + std::to_string(i), "event " + std::to_string(i), 1714550000 + i});
  auto logs = nlohmann::json::parse(LogsFromEvents(job, details, twelve));
  ASSERT_EQ(logs.size(), 10u);
  // Times are written as strings, and the severity is not part of an entry.
  EXPECT_EQ(logs[0], nlohmann::json({{"date", "1714550000"}, {"error_code", "19:0"}, {"message", "event 0"}}));
  EXPECT_EQ(logs[9]["message"], "event 9");

  // With no events, a single entry is built from the job's pending reason and dated with the job's
  // start time. The delay reason in the details is set as well but loses.
  EXPECT_EQ(LogsFromEvents(job, details, {}),
            R"([{"date":"1714550400","error_code":"13:138","message":"Mount path offline"}])");
  // The delay reason now supplies the message, while the error code still comes from the job
  // summary.
  job.PendingReason = "";
  EXPECT_EQ(LogsFromEvents(job, details, {}),
            R"([{"date":"1714550400","error_code":"13:138","message":"Waiting for media"}])");
  // With no reason left the result is an empty string, not an empty JSON array.
  details.Job.JobDetail.ProgressInfo.ReasonForJobDelay = "";
  EXPECT_EQ(LogsFromEvents(job, details, {}), "");
}

TEST(CommvaultAssets, IndexServerVirtualMachineOrClient) {
  // The index server rule comes first, even for a "Virtual Server" job, and yields the commcell
  // name; a different instance name is enough to miss it. Virtual server jobs list their machines
  // once each in order of first appearance, and give "" when there are none, without falling back
  // to the destination client "vc". Other jobs use the destination client, then the commcell name.
  struct Case {
    std::string name, job, detail, want;
  } cases[] = {
      {"index server",
       R"({"appTypeName":"Virtual Server","destClientName":"d","subclient":{"applicationId":64,"clientName":"cs01_IndexServer","instanceName":"classicIndexInstance","commCellName":"cs01"}})",
       "{}", R"([{"name":"cs01"}])"},
      {"not quite an index server",
       R"({"destClientName":"d","subclient":{"applicationId":64,"clientName":"cs01_IndexServer","instanceName":"other","commCellName":"cs01"}})",
       "{}", R"([{"name":"d"}])"},
      {"machines once each", R"({"appTypeName":"Virtual Server","destClientName":"vc"})",
       R"({"clientStatusInfo":{"vmStatus":[{"vmName":"web01"},{"vmName":"app01"},{"vmName":"web01"}]}})",
       R"([{"name":"web01"},{"name":"app01"}])"},
      {"no client status", R"({"appTypeName":"Virtual Server","destClientName":"vc"})", "{}", ""},
      {"no machine list", R"({"appTypeName":"Virtual Server"})", R"({"clientStatusInfo":{}})", ""},
      {"empty machine list", R"({"appTypeName":"Virtual Server"})", R"({"clientStatusInfo":{"vmStatus":[]}})", ""},
      {"destination client", R"({"destClientName":"fs01","subclient":{"commCellName":"cs01"}})", "{}",
       R"([{"name":"fs01"}])"},
      {"commcell when no destination", R"({"subclient":{"commCellName":"cs01"}})", "{}", R"([{"name":"cs01"}])"},
  };
  for (const auto& c : cases) {
    auto job = Decoded<JobSummary>(c.job);
    auto details = Decoded<JobDetailResponse>(R"({"job":{"jobDetail":)" + c.detail + "}}");
    EXPECT_EQ(resolveAssets(job, details), c.want) << c.name;
  }
}

TEST(CommvaultRecords, FieldsWithoutKeysAreFoundByNameInAnyCase) {
  auto jobs = Decoded<JobsResponse>(R"({"TotalRecordsWithoutPaging":3,"JOBS":[{"JOBSUMMARY":{"JOBID":7,"Status":"Failed"}}]})");
  EXPECT_EQ(jobs.TotalRecordsWithoutPaging, 3);
  // Guards the indexing below; an unmatched "JOBS" key would leave the list empty.
  ASSERT_EQ(jobs.Jobs.size(), 1u);
  EXPECT_EQ(jobs.Jobs[0].JobSummary.JobId, 7);
  EXPECT_EQ(jobs.Jobs[0].JobSummary.Status, "Failed");
  // The exact key wins over one that differs in case only.
  auto exact = Decoded<Job>(R"({"jobsummary":{"jobId":1},"JobSummary":{"jobId":2}})");
  EXPECT_EQ(exact.JobSummary.JobId, 2);

  auto events = Decoded<JobEventsResponse>(R"({"commservEvents":[{"eventCodeString":"1:2","timeSource":5}]})");
  ASSERT_EQ(events.CommservEvents.size(), 1u);
  EXPECT_EQ(events.CommservEvents[0].TimeSource, 5);

  // An empty list counts as present, while a missing key or an explicit null leaves the optional
  // unset. Callers can therefore tell "no associations" from "not reported".
  EXPECT_TRUE(Decoded<PlanAssociations>(R"({"entities":[]})").Entities.has_value());
  EXPECT_FALSE(Decoded<PlanAssociations>(R"({"entity":[]})").Entities.has_value());
  EXPECT_FALSE(Decoded<SchedulePolicyDetails>(R"({"taskInfo":{}})").TaskInfo.Associations.has_value());
  EXPECT_FALSE(Decoded<SchedulePolicyDetails>(R"({"taskInfo":{"associations":null}})").TaskInfo.Associations.has_value());
  EXPECT_TRUE(Decoded<SchedulePolicyDetails>(R"({"taskInfo":{"associations":[]}})").TaskInfo.Associations.has_value());

  // Decode is called directly because Decoded would report the expected failure as a test error. A
  // wrong type deep inside one job fails the whole page rather than leaving that id at 0.
  auto wrong = utils::json::Decode<JobsResponse>(R"({"jobs":[{"jobSummary":{"jobId":"seven"}}]})");
  EXPECT_FALSE(wrong);
}

TEST(CommvaultRestores, RecordFromJobSummary) {
  // The id and the size become decimal strings, the times stay numbers, and the status text is
  // passed on unchanged.
  auto job = Decoded<JobSummary>(
      R"({"jobId":2001,"status":"Completed w/ one or more errors","jobStartTime":10,"jobEndTime":20,"sizeOfApplication":1073741824})");
  EXPECT_EQ(RestoreFromJob(job), (utils::RestoreEvidence{"2001", 10, 20, "Completed w/ one or more errors", "1073741824"}));
}

TEST(CommvaultAssociations, FirstRuleThatHoldsDecides) {
  // A non-zero plan id wins over everything; 0 counts as no plan. A client group decides only when
  // no subclient is set, so group 7 with subclient 21 moves on to the application id: 106 is a
  // virtual server, 33 a client. Whatever matches no rule is a client.
  struct Case {
    std::string association;
    AssociationKind want;
  } cases[] = {
      {R"({"planId":5,"clientGroupId":7})", AssociationKind::Plan},
      {R"({"planId":0,"clientGroupId":7})", AssociationKind::ClientGroup},
      {R"({"clientGroupId":7,"subclientId":0,"applicationId":106})", AssociationKind::ClientGroup},
      {R"({"clientGroupId":7,"subclientId":21,"applicationId":106})", AssociationKind::VirtualServer},
      {R"({"clientGroupId":7,"subclientId":21,"applicationId":33})", AssociationKind::Client},
      {R"({"applicationId":106,"subclientId":21})", AssociationKind::VirtualServer},
      {R"({"clientName":"fs01"})", AssociationKind::Client},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ClassifyAssociation(Decoded<SchedulePolicyAssociation>(c.association)), c.want) << c.association;
}

TEST(CommvaultAssociations, VirtualServerSubclientPairs) {
  // Children of type 9 are paired by their display name, other children by the subclient's client
  // name. Missing or empty content still yields one pair with the client name. Only the first
  // subclient is read, and a reply without one gives a pair with an empty name.
  struct Case {
    std::string name, reply;
    std::vector<utils::Policy> want;
  } cases[] = {
      {"machine and other child",
       R"({"subClientProperties":[{"subClientEntity":{"clientName":"vc01"},"vmContent":{"children":[{"displayName":"web01","type":9},{"displayName":"Cluster","type":3}]}},{"subClientEntity":{"clientName":"ignored"}}]})",
       {{"P", "web01"}, {"P", "vc01"}}},
      {"no children", R"({"subClientProperties":[{"subClientEntity":{"clientName":"vc01"},"vmContent":{"children":[]}}]})",
       {{"P", "vc01"}}},
      {"no content", R"({"subClientProperties":[{"subClientEntity":{"clientName":"vc01"}}]})", {{"P", "vc01"}}},
      {"no subclient", R"({"subClientProperties":[]})", {{"P", ""}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PairsFromSubclient("P", Decoded<SubclientResponse>(c.reply)), c.want) << c.name;
}

TEST(CommvaultPolicyPairs, RepeatedPairsCollapseCaseSensitively) {
  // The last P/A follows other pairs, so this covers repeats that are not adjacent as well as the
  // order of first appearance.
  std::vector<utils::Policy> in = {{"P", "A"}, {"P", "A"}, {"P", "a"}, {"Q", "A"}, {"P", "A"}};
  EXPECT_EQ(processor::policy::Process(in), (std::vector<utils::Policy>{{"P", "A"}, {"P", "a"}, {"Q", "A"}}));
  EXPECT_THAT(processor::policy::Process({}), IsEmpty());
}

TEST(CommvaultListing, BodyOfAJobsPage) {
  // The arguments are start, end and offset. The page limit is not passed in, so the two 50s in
  // the expected text are independent: one is the fixed limit, the other this call's offset.
  auto body = JobsListingBody(JobSessionJobTypes, 100, 200, 50);
  EXPECT_EQ(utils::json::Compact(utils::json::Json(body)),
            R"({"category":2,"jobFilter":{"endTimeRange":{"fromTime":100,"toTime":200},)"
            R"("jobTypeList":[4,14,60,61,13,104,105],"showAgedJobs":true},"pagingConfig":{"limit":50,"offset":50}})");
  EXPECT_EQ(utils::json::Json(JobsListingBody(RestoreJobTypes, 1, 2, 0))["jobFilter"]["jobTypeList"],
            utils::json::Json::array({5}));
}

}  // namespace
}  // namespace commvaultV1132::api::endpoints
