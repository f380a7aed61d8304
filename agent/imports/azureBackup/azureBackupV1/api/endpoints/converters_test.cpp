/*
 * Checks the pure conversions from Azure replies to policy, job-session and restore records, with
 * no network involved. Mostly table-driven: JSON texts are decoded into reply structs, passed to
 * the converters, and the outcome is compared with the row's expected value. The vault tests
 * follow the data further, filing protected items in a tree, matching policies to them and then
 * completing job details from that tree. Job tests set the policy name and retention on a detail
 * directly where a row needs them, so conversion can be checked apart from the lookup. Times are
 * compared as Unix seconds.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/azureBackup/azureBackupV1/api/endpoints/endpoints.h"
#include "imports/azureBackup/azureBackupV1/execute.h"
#include "support/imports/azureBackup/product.h"

namespace azureBackupV1::api::endpoints {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::azureBackup::DailyPolicy;
using testsupport::azureBackup::ProtectedItem;

// Uses EXPECT rather than ASSERT because a fatal assertion needs a void function. After a decoding
// failure the caller carries on with a default-built T, so later mismatches in the same row may
// just follow from the failure reported here.
template <typename T>
T Decoded(const std::string& text) {
  auto r = utils::json::Decode<T>(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().text());
  return r ? *r : T{};
}

jobSessionDetailResponse DetailOf(const std::string& text) { return Decoded<jobSessionDetailResponse>(text); }

// The rows cover both edges of the twelve-hour clock (midnight is 12 AM, half past noon is 12:30
// PM) and a change of date in both directions: 00:00 at +02:00 falls on the previous UTC day,
// 23:59:59 at -05:00 on the next. Fractions are cut, not rounded, so 03.999 stays 03.
TEST(AzureBackupConvert, WindowTextsAreWrittenInUTCOnTheTwelveHourClock) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"2024-10-01T14:05:09+02:00", "2024-10-01 12:05:09 PM"},
      {"2024-10-02T00:00:00+02:00", "2024-10-01 10:00:00 PM"},
      {"2024-10-02T00:00:00Z", "2024-10-02 12:00:00 AM"},
      {"2024-10-01T12:30:00Z", "2024-10-01 12:30:00 PM"},
      {"2024-10-01T23:59:59-05:00", "2024-10-02 04:59:59 AM"},
      {"2024-10-01T01:02:03.999Z", "2024-10-01 01:02:03 AM"},
  };
  for (const auto& c : cases) {
    auto got = convertDateToApiFormat(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
  // A space in place of the 'T' and a missing offset make the text fail to convert; it is not
  // taken as UTC.
  EXPECT_FALSE(convertDateToApiFormat("2024-10-01 14:05:09"));
}

TEST(AzureBackupConvert, AssetAndPolicyNamesOfProtectedItems) {
  struct Case {
    const char* item;
    const char* asset;
    const char* policy;  // nullptr: the item names no policy
  } cases[] = {
      {R"({"friendlyName":"vm-01","computerName":"host9","policyName":"DailyVM"})", "vm-01", "DailyVM"},
      {R"({"friendlyName":"C:\\","computerName":"host1","policyName":"Files"})", "host1", "Files"},
      {R"({"friendlyName":"\\\\share\\docs","computerName":"fs1"})", "fs1", nullptr},
      {R"({"friendlyName":"/data","policyId":"x"})", "/data", "x"},
      {R"({"friendlyName":"db1","policyId":"/subscriptions/s/resourceGroups/rg/providers/Microsoft.RecoveryServices/vaults/v/backupPolicies/DailyVM"})",
       "db1", "DailyVM"},
      {R"({"friendlyName":"db2","policyId":"/a/Other","policyName":"Named"})", "db2", "Named"},
      {R"({"friendlyName":"db3","policyId":"/a/"})", "db3", ""},
  };
  for (const auto& c : cases) {
    auto props = Decoded<assetProperties>(c.item);
    EXPECT_EQ(getAssetName(props), c.asset) << c.item;
    VaultTree tree;
    processAsset(tree, {props}, "rg", "v");
    // The count has to come before the lookup below, because operator[] would add the asset and
    // hide that processAsset had not filed it.
    ASSERT_EQ(tree["rg"]["v"].count(c.asset), 1u) << c.item;
    const auto& policies = tree["rg"]["v"][c.asset];
    // An item that names no policy is still filed: its asset exists in the vault with an empty
    // policy map.
    if (!c.policy) {
      EXPECT_TRUE(policies.empty()) << c.item;
      continue;
    }
    ASSERT_EQ(policies.size(), 1u) << c.item;
    EXPECT_EQ(policies.begin()->first, c.policy) << c.item;
  }
}

// Builds a tree as the run does: groups and vaults, then the protected items, then the policies of each vault.
struct Subscription {
  // In order: resource group, vault, protected items and policies, the last two as JSON texts.
  std::vector<std::tuple<std::string, std::string, std::vector<std::string>, std::vector<std::string>>> vaults;
};
// Returns (policy, asset) pairs as they come out of the whole policy chain, and hands the finished
// tree to the caller through out when that is given.
std::vector<std::pair<std::string, std::string>> PolicyPairs(const Subscription& s, VaultTree* out = nullptr) {
  VaultTree tree;
  for (const auto& [g, v, items, policies] : s.vaults) {
    // Creates the vault even when it has no items, so an empty vault is present in the tree too.
    tree[g][v];
    for (const auto& i : items) processAsset(tree, Decoded<assetResponse>(i), g, v);
  }
  // Policies are matched against assets already in the tree, so this pass must follow the one that
  // files the items. With the order reversed, a policy would find no users and come out with an
  // empty asset name.
  PolicyAssets byName;
  for (const auto& [g, v, items, policies] : s.vaults)
    for (const auto& p : policies) updatePolicyAssets(tree, byName, Decoded<policyResponse>(p), g, v);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& p : ProcessPolicies(convertToPolicyItems(byName))) pairs.emplace_back(p.PolicyName, p.AssetName);
  // Sorting keeps the comparison independent of the order in which assets were added to a policy's
  // list.
  std::sort(pairs.begin(), pairs.end());
  if (out) *out = tree;
  return pairs;
}

// Records are grouped by policy name over the whole subscription, but assets are matched within
// one vault. So "Elsewhere" in v-2 does not pick up vm-01 from v-1 and comes out with an empty
// asset, as an unused policy does. An asset protected in two vaults gives two equal records, which
// are not merged, and vm-03, which has no policy, gives none.
TEST(AzureBackupConvert, PolicyRecordsOverTheVaultTree) {
  using P = std::pair<std::string, std::string>;
  struct Case {
    const char* name;
    Subscription sub;
    // Has to be written in ascending order, since PolicyPairs returns its pairs sorted.
    std::vector<P> want;
  } cases[] = {
      {"one policy name in two vaults",
       {{{"rg-1", "v-1", {ProtectedItem("vm-01", "DefaultPolicy")}, {DailyPolicy("DefaultPolicy", 30)}},
         {"rg-2", "v-2", {ProtectedItem("vm-02", "DefaultPolicy")}, {DailyPolicy("DefaultPolicy", 7)}}}},
       {P{"DefaultPolicy", "vm-01"}, P{"DefaultPolicy", "vm-02"}}},
      {"a policy no item names",
       {{{"rg-1", "v-1", {}, {DailyPolicy("Unused", 30)}}}},
       {P{"Unused", ""}}},
      {"an item naming a policy its vault does not hold",
       {{{"rg-1", "v-1", {ProtectedItem("vm-01", "Elsewhere")}, {}},
         {"rg-1", "v-2", {}, {DailyPolicy("Elsewhere", 30)}}}},
       {P{"Elsewhere", ""}}},
      {"an asset two vaults protect under one name",
       {{{"rg-1", "v-1", {ProtectedItem("vm-01", "P")}, {DailyPolicy("P", 1)}},
         {"rg-1", "v-2", {ProtectedItem("vm-01", "P")}, {DailyPolicy("P", 1)}}}},
       {P{"P", "vm-01"}, P{"P", "vm-01"}}},
      {"two items of one asset and an item without a policy",
       {{{"rg-1", "v-1",
          {ProtectedItem("vm-01", "A"), ProtectedItem("vm-01", "B"), ProtectedItem("vm-03", "")},
          {DailyPolicy("A", 1), DailyPolicy("B", 1)}}}},
       {P{"A", "vm-01"}, P{"B", "vm-01"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(PolicyPairs(c.sub), c.want) << c.name;
}

// The lookup stays within the detail's own vault: vm-01 has a policy in v-1, yet the same name in
// v-2 finds nothing.
TEST(AzureBackupConvert, JobDetailsTakeThePolicyOfTheirAssetInTheirVault) {
  VaultTree tree;
  // Called for the tree it leaves behind; the returned pairs are not needed here.
  PolicyPairs({{{"rg-1", "v-1", {ProtectedItem("vm-01", "Daily"), ProtectedItem("vm-02", "Missing")},
                 {DailyPolicy("Daily", 30)}},
                {"rg-1", "v-2", {ProtectedItem("vm-09", "")}, {}}}},
              &tree);
  struct Case {
    const char* vault;
    const char* entity;
    bool found;
    // An empty text and nullopt mean different things: the first is a policy entry whose record
    // was never filled from the vault's list, the second means the lookup found no entry and left
    // the detail untouched.
    std::optional<std::string> policy;
    std::optional<RetentionInfo> retention;
  } cases[] = {
      {"v-1", "vm-01", true, "Daily", RetentionInfo{"Days", 30}},
      {"v-1", "vm-02", true, "", std::nullopt},  // the policy's name matched nothing in the vault
      {"v-2", "vm-01", false, std::nullopt, std::nullopt},
      {"v-2", "vm-09", false, std::nullopt, std::nullopt},  // known, but without a policy
  };
  for (const auto& c : cases) {
    jobSessionDetailResponse d;
    d.Properties.EntityFriendlyName = c.entity;
    EXPECT_EQ(enrichJobDetailWithPolicy(tree, "rg-1", c.vault, d), c.found) << c.vault << c.entity;
    EXPECT_EQ(d.PolicyName, c.policy) << c.vault << c.entity;
    EXPECT_EQ(d.Retention, c.retention) << c.vault << c.entity;
  }
  // vm-02 counts as known because its unmatched policy still has an entry in the tree. vm-09 is
  // filed without a policy entry and so gives the same answer as vm-77, which is not in the tree.
  EXPECT_TRUE(assetKnownAnywhere(tree, "vm-02"));
  EXPECT_FALSE(assetKnownAnywhere(tree, "vm-09"));
  EXPECT_FALSE(assetKnownAnywhere(tree, "vm-77"));
}

// The source is picked first: the first sub-policy if the list has one, else the vault retention
// if present, else the policy's own retention. The run frequency beside it then picks the
// schedule, with "Hourly" reading the daily one. A chosen source that lacks the wanted schedule
// gives nullopt; there is no fall back to the next source, as the empty vault retention shows.
TEST(AzureBackupConvert, RetentionOfPolicies) {
  const std::string daily30 = R"({"dailySchedule":{"retentionDuration":{"count":30,"durationType":"Days"}}})";
  // Count and unit differ in the four schedules, so the result tells which one was read.
  const std::string full = R"({"dailySchedule":{"retentionDuration":{"count":30,"durationType":"Days"}},)"
                           R"("weeklySchedule":{"retentionDuration":{"count":4,"durationType":"Weeks"}},)"
                           R"("monthlySchedule":{"retentionDuration":{"count":6,"durationType":"Months"}},)"
                           R"("yearlySchedule":{"retentionDuration":{"count":2,"durationType":"Years"}}})";
  // Gives a member without surrounding braces, so rows can join it to others with commas; the loop
  // below adds the enclosing object.
  auto sched = [](const std::string& f) { return R"("schedulePolicy":{"scheduleRunFrequency":")" + f + R"("})"; };
  struct Case {
    const char* name;
    std::string properties;
    std::optional<RetentionInfo> want;
  } cases[] = {
      {"daily", sched("Daily") + R"(,"retentionPolicy":)" + daily30, RetentionInfo{"Days", 30}},
      {"weekly without a weekly schedule", sched("Weekly") + R"(,"retentionPolicy":)" + daily30, std::nullopt},
      {"weekly", sched("Weekly") + R"(,"retentionPolicy":)" + full, RetentionInfo{"Weeks", 4}},
      {"monthly", sched("Monthly") + R"(,"retentionPolicy":)" + full, RetentionInfo{"Months", 6}},
      {"yearly", sched("Yearly") + R"(,"retentionPolicy":)" + full, RetentionInfo{"Years", 2}},
      {"hourly reads daily", sched("Hourly") + R"(,"retentionPolicy":)" + full, RetentionInfo{"Days", 30}},
      {"vault retention before the policy's", sched("Weekly") + R"(,"retentionPolicy":)" + daily30 +
                                                   R"(,"vaultRetentionPolicy":{"vaultRetention":)" + full + "}",
       RetentionInfo{"Weeks", 4}},
      {"vault retention present but empty", sched("Daily") + R"(,"retentionPolicy":)" + daily30 +
                                                R"(,"vaultRetentionPolicy":{})",
       std::nullopt},
      {"workload: first sub-policy",
       R"("subProtectionPolicy":[{"schedulePolicy":{"scheduleRunFrequency":"Weekly"},"retentionPolicy":)" + full +
           R"(},{"schedulePolicy":{"scheduleRunFrequency":"Daily"},"retentionPolicy":)" + daily30 + "}]," +
           sched("Daily") + R"(,"retentionPolicy":)" + daily30,
       RetentionInfo{"Weeks", 4}},
      {"empty sub-policy list falls back", R"("subProtectionPolicy":[],)" + sched("Daily") + R"(,"retentionPolicy":)" +
                                               daily30,
       RetentionInfo{"Days", 30}},
      {"retention without a schedule", R"("retentionPolicy":)" + daily30, std::nullopt},
      {"schedule without retention", sched("Daily"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto policy = Decoded<policyResponse>(R"({"name":"p","properties":{)" + c.properties + "}}");
    EXPECT_EQ(getRetentionInfo(policy), c.want) << c.name;
  }
}

// A month counts as 30 days and a year as 365, so two months add 2 * 2592000 seconds. An unknown
// unit such as "Fortnights" is counted in days, and no retention gives 0 rather than the start
// time.
TEST(AzureBackupConvert, ExpiryIsTheStartPlusTheRetention) {
  const int64_t start = 1727776800;  // 2024-10-01T10:00:00Z
  struct Case {
    std::optional<RetentionInfo> retention;
    int64_t want;
  } cases[] = {
      {std::nullopt, 0},
      {RetentionInfo{"Days", 30}, start + 2592000},
      {RetentionInfo{"Weeks", 4}, start + 4 * 604800},
      {RetentionInfo{"Months", 2}, start + 2 * 2592000},
      {RetentionInfo{"Years", 1}, start + 31536000},
      {RetentionInfo{"Fortnights", 3}, start + 3 * 86400},
  };
  for (const auto& c : cases) {
    // The end is an hour after the start, so an expiry reckoned from the end would miss the
    // expected value by 3600.
    auto d = DetailOf(testsupport::azureBackup::Detail("j1", "vm-01", "Completed", "2024-10-01T10:00:00Z",
                                                       "2024-10-01T11:00:00Z", "{}"));
    d.Retention = c.retention;
    auto item = processJobSession(d);
    // Two checks in one: item says that the conversion succeeded, *item that it produced a record
    // instead of skipping the job.
    ASSERT_TRUE(item && *item);
    EXPECT_EQ((*item)->ExpirationAt, c.want) << (c.retention ? c.retention->DurationType : "none");
  }
  auto d = DetailOf(testsupport::azureBackup::Detail("j1", "vm-01", "Completed", "2024-10-01T10:00:00Z", "", "{}"));
  // About 9.2e15 years times 31536000 seconds is near 2.9e23, far above the int64_t limit of about
  // 9.2e18. The conversion must report this as an error instead of storing a wrapped date.
  d.Retention = RetentionInfo{"Years", INT64_MAX / 1000};
  auto item = processJobSession(d);
  ASSERT_FALSE(item);
  EXPECT_THAT(item.error().text(), HasSubstr("out of range"));
}

// Units are powers of 1024, so "1.5 GB" is 1.5 * 1073741824 = 1610612736 bytes. "Backup Size" wins
// over the transferred amounts, and when it is present but malformed or empty the result is an
// error, not "0". Zero is for bags with no size member and for a missing bag. The format is
// strict: upper-case units, no leading space, no thousands comma, and digits after a decimal
// point.
TEST(AzureBackupConvert, Sizes) {
  struct Case {
    // Rows with "(in KB)" and the like use the raw-string delimiter j, because the )" inside the
    // key would otherwise end the literal.
    const char* bag;
    const char* want;  // nullptr: fails
    const char* error = "";
  } cases[] = {
      {R"({"Backup Size":"1.5 GB"})", "1610612736"},
      {R"({"Backup Size":"10 MB"})", "10485760"},
      {R"({"Backup Size":"10MB"})", "10485760"},
      {R"({"Backup Size":"0 B"})", "0"},
      {R"j({"Backup Size":"3 TB","Data Transferred (in KB)":"1"})j", "3298534883328"},
      {R"({"Backup Size":"1,024 MB"})", nullptr, "Inválid format for size: 1,024 MB"},
      {R"({"Backup Size":"10 mb"})", nullptr, "Inválid format for size: 10 mb"},
      {R"({"Backup Size":" 10 MB"})", nullptr, "Inválid format for size:  10 MB"},
      {R"({"Backup Size":"1. MB"})", nullptr, "Inválid format for size: 1. MB"},
      {R"({"Backup Size":""})", nullptr, "Inválid format for size: "},
      {R"j({"Data Transferred (in KB)":"2048"})j", "2097152"},
      {R"j({"Data Transferred (in MB)":"1.5"})j", "1572864"},
      {R"j({"Data Transferred (in GB)":"2"})j", "2147483648"},
      {R"j({"Data Transferred (in TB)":"1"})j", "1099511627776"},
      {R"j({"Data Transferred (in MB)":"n/a"})j", nullptr, "Invalid size value: n/a"},
      {R"({"Backup Type":"Full"})", "0"},
      {nullptr, "0"},
  };
  for (const auto& c : cases) {
    // Stays unset for the row without a bag, which is a different input from a bag with no size in
    // it.
    std::optional<PropertyBag> bag;
    if (c.bag) bag = Decoded<PropertyBag>(c.bag);
    auto got = calculateSize(bag);
    const char* label = c.bag ? c.bag : "no bag";
    if (!c.want) {
      ASSERT_FALSE(got) << label;
      EXPECT_THAT(got.error().text(), HasSubstr(c.error)) << label;
      continue;
    }
    ASSERT_TRUE(got) << label << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << label;
  }
  // The bag goes along as debug data.
  auto bad = calculateSize(Decoded<PropertyBag>(R"({"Backup Size":"1,5 GB","Backup Type":"Full"})"));
  ASSERT_FALSE(bad);
  // The space after the colon is not in the input above, so the error text holds the bag written
  // out again as JSON, not the original reply.
  EXPECT_THAT(bad.error().text(), HasSubstr("\"Backup Type\": \"Full\""));
  EXPECT_THAT(bad.error().text(), HasSubstr("Path: imports/azureBackup/azureBackupV1"));
}

// The type is compared as a whole and with regard to case: "Log" and "incremental" are not
// recognised and fall back to "full", as does an absent type.
TEST(AzureBackupConvert, Levels) {
  struct Case {
    const char* type;  // nullptr: absent
    const char* want;
  } cases[] = {
      {"Full", "full"},
      {"Full backup", "full"},
      {"Incremental", "incremental"},
      {"Incremental backup", "incremental"},
      {"Differential", "differential"},
      {"Differential backup", "differential"},
      {"Transaction log backup", "transactional"},
      {"Log", "full"},
      {"incremental", "full"},
      {nullptr, "full"},
  };
  for (const auto& c : cases) {
    PropertyBag b;
    if (c.type) b.BackupType = c.type;
    EXPECT_EQ(determineJobLevel(b), c.want) << (c.type ? c.type : "absent");
  }
  // A missing bag is a separate path from a bag without a type, with the same result.
  EXPECT_EQ(determineJobLevel(std::nullopt), "full");
}

// Errors are logged for "Failed" and "CompletedWithWarnings" but dropped for "Completed". The date
// of an entry is the job's end, 11:00 UTC or 1727780400, and a missing code or message becomes an
// empty text. An absent error list gives "[]" while a present but empty one gives "null". The JSON
// is compared as text, so member order and spacing count; the 5000-character message shows that
// long texts are not cut.
TEST(AzureBackupConvert, Logs) {
  const std::string two = R"([{"errorCode":400,"errorString":"first"},{"errorString":"second"}])";
  const std::string longText(5000, 'x');
  struct Case {
    const char* status;
    std::string errors;  // "" absent
    std::string want;
  } cases[] = {
      {"Failed", two,
       R"([{"date":"1727780400","error_code":"400","message":"first"},{"date":"1727780400","error_code":"","message":"second"}])"},
      {"Completed", two, "[]"},
      {"CompletedWithWarnings", R"([{"errorCode":7}])", R"([{"date":"1727780400","error_code":"7","message":""}])"},
      {"Failed", "", "[]"},
      {"Failed", "[]", "null"},
      {"Failed", R"([{"errorCode":1,"errorString":")" + longText + R"("}])",
       R"([{"date":"1727780400","error_code":"1","message":")" + longText + R"("}])"},
  };
  for (const auto& c : cases) {
    auto d = DetailOf(testsupport::azureBackup::Detail("j1", "vm-01", c.status, "2024-10-01T10:00:00Z",
                                                       "2024-10-01T11:00:00Z", "{}", c.errors));
    auto item = processJobSession(d);
    ASSERT_TRUE(item && *item) << c.status << c.errors;
    EXPECT_EQ((*item)->Logs, c.want) << c.status << c.errors;
  }
  // Twelve errors stay twelve.
  std::string many = "[";
  // Builds an open array, with a comma before each element but the first; the closing bracket is
  // added where the detail is made.
  for (int i = 0; i < 12; ++i) many += std::string(i ? "," : "") + R"({"errorCode":)" + std::to_string(i) + "}";
  auto d = DetailOf(testsupport::azureBackup::Detail("j1", "vm-01", "Failed", "2024-10-01T10:00:00Z",
                                                     "2024-10-01T11:00:00Z", "{}", many + "]"));
  auto item = processJobSession(d);
  ASSERT_TRUE(item && *item);
  EXPECT_EQ(nlohmann::json::parse((*item)->Logs).size(), 12u);
}

TEST(AzureBackupConvert, JobSessionsAndRestoresFromDetails) {
  using testsupport::azureBackup::Detail;
  auto d = DetailOf(Detail("job-7", "vm-01", "CompletedWithWarnings", "2024-10-01T10:00:00.1234567Z", "",
                           R"({"Backup Type":"Incremental","Backup Size":"10 MB"})"));
  // Stands in for the lookup in the vault tree. Retention is left unset, which is why the expiry
  // below is 0.
  d.PolicyName = "DailyVM";
  auto item = processJobSession(d);
  ASSERT_TRUE(item && *item) << (item ? "" : item.error().text());
  const auto& s = **item;
  EXPECT_EQ(s.PolicyName, "DailyVM");
  EXPECT_EQ(s.Status, "CompletedWithWarnings");
  EXPECT_EQ(s.StartTime, 1727776800);
  // The detail has an empty end time, so the start is used for both; the seven fraction digits of
  // the start are dropped.
  EXPECT_EQ(s.EndTime, 1727776800);
  EXPECT_EQ(s.Size, "10485760");
  EXPECT_EQ(s.SessionId, "job-7");
  EXPECT_EQ(s.Level, "incremental");
  EXPECT_EQ(s.ExpirationAt, 0);
  EXPECT_EQ(s.Type, "backup");
  EXPECT_EQ(s.Assets, R"([{"name":"vm-01"}])");

  // Without a policy name (or with an empty one) the asset names the policy.
  for (std::optional<std::string> name : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    d.PolicyName = name;
    auto x = processJobSession(d);
    ASSERT_TRUE(x && *x);
    EXPECT_EQ((*x)->PolicyName, "vm-01");
  }

  // A running job is a success without a record: the outer result holds, the inner optional is
  // empty. Callers have to check both before reading the item.
  auto running = processJobSession(DetailOf(Detail("j", "vm-01", "InProgress", "2024-10-01T10:00:00Z", "", "{}")));
  ASSERT_TRUE(running);
  EXPECT_FALSE(*running);
  auto runningRestore =
      processRestore(DetailOf(Detail("j", "vm-01", "InProgress", "2024-10-01T10:00:00Z", "", "{}")));
  ASSERT_TRUE(runningRestore);
  EXPECT_FALSE(*runningRestore);

  // Restores take their size from the same property bag as backups, here 1 GB as 1073741824 bytes,
  // and a failed restore still gives a record.
  auto restore = processRestore(DetailOf(Detail("restore-1", "vm-01", "Failed", "2024-10-02T10:00:00Z",
                                                "2024-10-02T10:30:00Z", R"j({"Data Transferred (in GB)":"1"})j")));
  ASSERT_TRUE(restore && *restore);
  EXPECT_EQ((*restore)->SessionId, "restore-1");
  EXPECT_EQ((*restore)->Status, "Failed");
  EXPECT_EQ((*restore)->StartTime, 1727863200);
  EXPECT_EQ((*restore)->EndTime, 1727865000);
  EXPECT_EQ((*restore)->Size, "1073741824");

  // One row breaks the start and the other the end, since a bad text in either must fail the
  // conversion and not turn into a zero time.
  struct Bad {
    const char* start;
    const char* end;
  } bad[] = {{"yesterday", "2024-10-01T10:00:00Z"}, {"2024-10-01T10:00:00Z", "2024-10-01 11:00"}};
  for (const auto& b : bad) {
    auto x = processJobSession(DetailOf(Detail("j-bad", "vm-01", "Completed", b.start, b.end, "{}")));
    ASSERT_FALSE(x) << b.start << b.end;
    // The error carries the reply's JSON, so the job can be identified from the message alone.
    EXPECT_THAT(x.error().text(), HasSubstr("\"name\": \"j-bad\"")) << b.start << b.end;
    EXPECT_FALSE(processRestore(DetailOf(Detail("j-bad", "vm-01", "Completed", b.start, b.end, "{}"))));
  }
}

TEST(AzureBackupConvert, FailureRecordOfAJobWhoseDetailIsGone) {
  jobSessionResponse job{.SessionId = "job-9", .EntityFriendlyName = "vm-01", .Status = "Completed",
                         .StartTime = "2024-10-01T10:00:00Z", .EndTime = "2024-10-01T10:20:00Z"};
  auto d = createFailedJobSession(job);
  // Both are left unset, so without a lookup the asset's name serves as policy name and the expiry
  // is 0, as checked below.
  EXPECT_FALSE(d.PolicyName);
  EXPECT_FALSE(d.Retention);
  auto item = processJobSession(d);
  ASSERT_TRUE(item && *item);
  EXPECT_EQ((*item)->PolicyName, "vm-01");
  EXPECT_EQ((*item)->Status, "Failed");
  EXPECT_EQ((*item)->Size, "0");
  EXPECT_EQ((*item)->Level, "full");
  EXPECT_EQ((*item)->ExpirationAt, 0);
  EXPECT_EQ((*item)->SessionId, "job-9");
  EXPECT_EQ((*item)->Assets, R"([{"name":"vm-01"}])");
  auto logs = nlohmann::json::parse((*item)->Logs);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["error_code"], "808124");
  // The job's end, 10:20 UTC: 1727776800 for 10:00 plus 1200 seconds.
  EXPECT_EQ(logs[0]["date"], "1727778000");
  EXPECT_EQ(logs[0]["message"],
            std::string("Could not perform the operation as VM no longer exists. Stop protecting virtual machine "
                        "without deleting backup data. More details at ") +
                MissingVmHelpPage);
}

}  // namespace
}  // namespace azureBackupV1::api::endpoints
