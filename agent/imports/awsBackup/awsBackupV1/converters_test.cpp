/*
 * Checks the conversions through tables of cases, most of them starting from JSON text that is
 * decoded into a job just as a reply would be. ARN splitting, job sessions, expirations, restores
 * and the processors each have their own test. The job session tests share kPlans and kDefault,
 * whose values are picked so that a wrong match or a wrong fallback shows up in the result. Loops
 * name the current case with SCOPED_TRACE, so a failure tells which row it belongs to.
 */
#include "imports/awsBackup/awsBackupV1/converters.h"

#include <gtest/gtest.h>

#include "utils/json.h"

namespace awsBackupV1 {
namespace {

// A decoding failure is recorded but does not stop the test: an empty job is returned and the
// caller's checks go on with it.
api::BackupJob Job(const std::string& json) {
  auto j = utils::json::Decode<api::BackupJob>(json);
  EXPECT_TRUE(j.has_value()) << (j ? "" : j.error().text());
  return j.value_or(api::BackupJob{});
}

TEST(Arn, SectionsKeysAndIds) {
  struct Case {
    // A row with an error text has only that text compared; its remaining columns are left blank
    // and not read.
    std::string text, error, service, resource, key, id;
  } cases[] = {
      {"*", "arn: invalid prefix", "", "", "", ""},
      {"ARN:aws:s3:::b", "arn: invalid prefix", "", "", "", ""},
      {"arn:aws:s3::", "arn: not enough sections", "", "", "", ""},
      {"arn:aws:s3:::my-bucket", "", "s3", "my-bucket", "my-bucket", "my-bucket"},
      {"arn:aws:ec2:us-east-1:123456789012:instance/i-1", "", "ec2", "instance/i-1", "i-1", "instance/i-1"},
      {"arn:aws:rds:us-east-1:123456789012:db:orders", "", "rds", "db:orders", "db:orders", "orders"},
      {"arn:aws:lambda:us-east-1:123456789012:function:my-fn", "", "lambda", "function:my-fn", "function:my-fn", "my-fn"},
      {"arn:aws:elasticloadbalancing:us-east-1:1:loadbalancer/app/web/50dc6c495c0c9188", "", "elasticloadbalancing",
       "loadbalancer/app/web/50dc6c495c0c9188", "50dc6c495c0c9188", "loadbalancer/app/web/50dc6c495c0c9188"},
      {"arn:aws:kafka:us-east-1:1:cluster/events/9b2e-1", "", "kafka", "cluster/events/9b2e-1", "9b2e-1",
       "cluster/events/9b2e-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = ParseArn(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(a);
      EXPECT_EQ(a.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->Service, c.service);
    EXPECT_EQ(a->Resource, c.resource);
    // LookupKey gets the parsed resource, while convertArnToResourceId gets the whole ARN. That is
    // why the rds row expects "db:orders" from the first and "orders" from the second, and the ec2
    // row "i-1" and "instance/i-1".
    EXPECT_EQ(LookupKey(a->Resource), c.key);
    EXPECT_EQ(convertArnToResourceId(c.text), c.id);
  }
}

// The entry with an empty id stands first, so a job with an empty plan id would become "NoId" if
// such ids were matched. "p-1" is listed twice, so the expected "Daily" rather than "Shadow"
// proves that the first match wins.
const std::vector<api::BackupPlanEntry> kPlans = {{"", "NoId"}, {"p-1", "Daily"}, {"p-2", "Weekly"}, {"p-1", "Shadow"}};
// This differs from the one sum computed below, 1714550400 + 7 * 86400 = 1715155200, so a fallback
// cannot be mistaken for a rule's result.
constexpr int64_t kDefault = 33000000000;

TEST(JobSessions, FieldsStatusLogsAndNames) {
  struct Case {
    const char* name;
    std::string json;
    bool final;
    std::string policy, status, size, assets, logs;
  } cases[] = {
      {"running is skipped", R"({"State":"RUNNING"})", false, "", "", "", "", ""},
      {"aborting is skipped", R"({"State":"ABORTING"})", false, "", "", "", "", ""},
      {"pending is skipped", R"({"State":"PENDING"})", false, "", "", "", "", ""},
      {"created is skipped", R"({"State":"CREATED"})", false, "", "", "", "", ""},
      {"success with a message has no log",
       R"({"BackupJobId":"j1","State":"COMPLETED","MessageCategory":"SUCCESS","StatusMessage":"fine","ResourceArn":"arn:aws:ec2:us-east-1:1:instance/i-1","ResourceName":"web","BackupSizeInBytes":42,"CompletionDate":1714557600,"CreatedBy":{"BackupPlanId":"p-1"}})",
       true, "Daily", "SUCCESS", "42", R"j([{"name":"instance/i-1 (web)"}])j", "[]"},
      {"failed state logs whatever the category",
       R"({"State":"FAILED","MessageCategory":"SUCCESS","StatusMessage":"disk <gone>","ResourceArn":"arn:aws:ec2:us-east-1:1:instance/i-1","CompletionDate":1714557600})",
       true, "instance/i-1", "SUCCESS", "0", R"([{"name":"instance/i-1"}])",
       R"([{"date":"1714557600","error_code":"error","message":"disk \u003cgone\u003e"}])"},
      {"no category is \"-\" and logs its message",
       R"({"State":"EXPIRED","StatusMessage":"expired","ResourceArn":"arn:aws:ec2:us-east-1:1:instance/i-1","ResourceName":"web","CompletionDate":5})",
       true, "web", "-", "0", R"j([{"name":"instance/i-1 (web)"}])j",
       R"([{"date":"5","error_code":"error","message":"expired"}])"},
      {"not successful without a message has no log",
       R"({"State":"PARTIAL","MessageCategory":"AGGREGATE_ALL","ResourceArn":"arn:aws:s3:::b"})", true, "b",
       "AGGREGATE_ALL", "0", R"([{"name":"b"}])", "[]"},
      {"plan no longer listed falls back to the resource name",
       R"({"State":"COMPLETED","MessageCategory":"SUCCESS","ResourceArn":"arn:aws:ec2:us-east-1:1:instance/i-1","ResourceName":"web","CreatedBy":{"BackupPlanId":"gone"}})",
       true, "web", "SUCCESS", "0", R"j([{"name":"instance/i-1 (web)"}])j", "[]"},
      {"created without a plan id counts as no plan",
       R"({"State":"COMPLETED","MessageCategory":"SUCCESS","ResourceArn":"arn:aws:s3:::b","CreatedBy":{"BackupRuleId":"r"}})",
       true, "b", "SUCCESS", "0", R"([{"name":"b"}])", "[]"},
      {"a job without ids or times is empty text and zeros", R"({"State":"COMPLETED"})", true, "", "-", "0",
       R"([{"name":""}])", "[]"},
      {"an empty plan id names no plan, not a listed plan without an id",
       R"({"State":"COMPLETED","MessageCategory":"SUCCESS","ResourceArn":"arn:aws:s3:::b","CreatedBy":{"BackupPlanId":""}})",
       true, "b", "SUCCESS", "0", R"([{"name":"b"}])", "[]"},
      {"the one log entry is never cut",
       R"({"State":"FAILED","StatusMessage":")" + std::string(3000, 'x') + R"(","ResourceArn":"arn:aws:s3:::b"})", true,
       "b", "-", "0", R"([{"name":"b"}])", R"([{"date":"0","error_code":"error","message":")" + std::string(3000, 'x') + R"("}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api::BackupJob job = Job(c.json);
    EXPECT_EQ(isFinalJobState(job.State), c.final);
    // Unfinished jobs are not converted, so the blank columns of their rows are never compared.
    if (!c.final) continue;
    // No plan is passed, so each converted row must get kDefault, even the one that names a rule.
    // Expirations taken from a rule are tested separately below.
    auto item = convertToJobSessionItem(job, kPlans, nullptr, kDefault);
    ASSERT_TRUE(item) << item.error().text();
    EXPECT_EQ(item->PolicyName, c.policy);
    EXPECT_EQ(item->Status, c.status);
    EXPECT_EQ(item->Size, c.size);
    EXPECT_EQ(item->Assets, c.assets);
    EXPECT_EQ(item->Logs, c.logs);
    // The ids and times are compared with the decoded job instead of table columns, so rows that
    // omit them also check that empty text and zeros carry through.
    EXPECT_EQ(item->SessionId, job.BackupJobId);
    EXPECT_EQ(item->StartTime, job.StartBy);
    EXPECT_EQ(item->EndTime, job.CompletionDate);
    // Level and type are written out as text instead of using the constants, so a change of a
    // constant's value fails here.
    EXPECT_EQ(item->Level, "full");
    EXPECT_EQ(item->Type, "backup");
    EXPECT_EQ(item->ExpirationAt, kDefault);  // no plan read
  }
}

TEST(JobSessions, ExpirationFromTheRuleOrTheDefault) {
  // The first rule has no id and a lifetime of one day, so matching it by an empty rule id would
  // give 1714636800 instead of the default. "r-7" appears with 7 and then 9 days to show which
  // duplicate is used.
  api::BackupPlan plan = utils::json::Decode<api::BackupPlan>(
                             R"({"Rules":[{"Lifecycle":{"DeleteAfterDays":1}},{"RuleId":"r-none"},{"RuleId":"r-empty","Lifecycle":{}},
                                 {"RuleId":"r-7","Lifecycle":{"DeleteAfterDays":7}},{"RuleId":"r-7","Lifecycle":{"DeleteAfterDays":9}},
                                 {"RuleId":"r-huge","Lifecycle":{"DeleteAfterDays":9223372036854775807}}]})")
                             .value();
  struct Case {
    // The want column is not read when error is set.
    std::string rule;
    bool withPlan;
    int64_t want;
    bool error = false;
  } cases[] = {
      {"r-7", true, 1714550400 + 7 * 86400, false},  // StartBy plus days; the first rule of that id wins
      {"r-none", true, kDefault, false},            // no lifecycle
      {"r-empty", true, kDefault, false},           // lifecycle without days
      {"r-missing", true, kDefault, false},         // rule not in the plan
      {"r-7", false, kDefault, false},              // plan not read
      {"", true, kDefault, false},                  // a job without a rule id matches no rule, not one without an id
      {"r-huge", true, 0, true},             // beyond 64 bits: an error, never a wrapped time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    // StartBy carries a fraction, yet the "r-7" row expects exactly 1715155200, so the fraction
    // must be dropped when the job is decoded.
    api::BackupJob job = Job(R"({"StartBy":1714550400.75,"State":"COMPLETED","CreatedBy":{"BackupPlanId":"p-1","BackupRuleId":")" +
                             c.rule + R"("}})");
    auto got = getExpirationAt(job, c.withPlan ? &plan : nullptr, kDefault);
    if (c.error) {
      // The huge number of days overflows as soon as it is multiplied by 86400, before StartBy is
      // added.
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().text().find("out of range"), std::string::npos);
      // The same job must also fail in the full conversion, so the error is passed on and not
      // replaced by the default.
      EXPECT_FALSE(convertToJobSessionItem(job, kPlans, &plan, kDefault));
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
  }
}

TEST(JobSessions, DefaultExpirationIs999YearsOnTheWallClock) {
  const utils::Zone utc = utils::Zone::UTC();
  // 2024-05-01T08:30:00Z -> 3023-05-01T08:30:00Z
  EXPECT_EQ(DefaultExpiration(1714552200, utc), utils::FromCivil({3023, 5, 1, 8, 30, 0}));
  // 29 February 2024 has no twin in 3023: 1 March.
  EXPECT_EQ(DefaultExpiration(utils::FromCivil({2024, 2, 29, 12, 0, 0}), utc), utils::FromCivil({3023, 3, 1, 12, 0, 0}));
  // Same wall-clock time in a fixed zone.
  const utils::Zone plus2 = utils::Zone::Fixed(7200);
  // 08:30 UTC is 10:30 in this zone. Adding 999 years keeps 10:30 there, and with a fixed offset
  // that is 08:30 UTC again, hence the same result as for UTC.
  EXPECT_EQ(DefaultExpiration(1714552200, plus2), utils::FromCivil({3023, 5, 1, 8, 30, 0}));
}

TEST(Restores, StatusSizeAndSkips) {
  // Status and size are left blank for jobs in progress, which are not converted.
  struct Case {
    std::string json;
    bool inProgress;
    std::string status, size;
  } cases[] = {
      {R"({"RestoreJobId":"r1","Status":"COMPLETED","BackupSizeInBytes":10,"CreationDate":100,"CompletionDate":200})",
       false, "SUCCESS", "10"},
      {R"({"RestoreJobId":"r2","Status":"FAILED"})", false, "FAILED", "0"},
      {R"({"RestoreJobId":"r3","Status":"ABORTED"})", false, "ABORTED", "0"},
      {R"({"RestoreJobId":"r4","Status":"RUNNING"})", true, "", ""},
      {R"({"RestoreJobId":"r5","Status":"PENDING"})", true, "", ""},
      {R"({})", false, "", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto job = utils::json::Decode<api::RestoreJob>(c.json).value();
    // The "{}" row has an empty status, which does not count as in progress, so it is converted to
    // an empty status and the size "0".
    EXPECT_EQ(isJobInProgress(job.Status), c.inProgress);
    if (c.inProgress) continue;
    restoreItem r = convertToRestoreItem(job);
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.Size, c.size);
    EXPECT_EQ(r.SessionId, job.RestoreJobId);
    EXPECT_EQ(r.StartTime, job.CreationDate);
    EXPECT_EQ(r.EndTime, job.CompletionDate);
  }
}

// Values that differ within a row reveal swapped fields, and two policies show that the order is
// kept. The policy "B" has an empty asset name and must be copied, not skipped.
TEST(Processors, CopyFieldByFieldInOrder) {
  auto p = PreparePolicy{}.ProcessPolicies({{"A", "x"}, {"B", ""}}).value();
  EXPECT_EQ(p, (std::vector<utils::Policy>{{"A", "x"}, {"B", ""}}));
  // The input follows restoreItem, with the status first and the id last, while the expected
  // record has the id first.
  auto r = PrepareRestoreProcessor{}.ProcessRestores({{"SUCCESS", 1, 2, "3", "id"}}).value();
  EXPECT_EQ(r, (std::vector<utils::RestoreEvidence>{{"id", 1, 2, "SUCCESS", "3"}}));
  auto s = PrepareJobSessionProcessor{}.ProcessJobSessions({{"P", "S", 1, 2, "3", "id", "full", 4, "backup", "[]", "[]"}}).value();
  EXPECT_EQ(s, (std::vector<utils::JobSession>{{"P", "S", 1, 2, "3", "id", "full", 4, "backup", "[]", "[]"}}));
}

}  // namespace
}  // namespace awsBackupV1
