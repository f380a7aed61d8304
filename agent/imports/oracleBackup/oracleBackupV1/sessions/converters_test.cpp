// The pure parts of the families: window, filters, levels, sizes, expiry, names, records, policy pairs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/oracleBackup/oracleBackupV1/api/records.h"
#include "imports/oracleBackup/oracleBackupV1/execute.h"
#include "imports/oracleBackup/oracleBackupV1/policies/policyBlockStorage/policyBlockStorage.h"
#include "imports/oracleBackup/oracleBackupV1/policies/policyDatabaseBackup/policyDatabaseBackup.h"
#include "imports/oracleBackup/oracleBackupV1/sessions/common.h"
#include "imports/oracleBackup/oracleBackupV1/sessions/sessionBlockStorage/sessionBlockStorage.h"
#include "imports/oracleBackup/oracleBackupV1/sessions/sessionDatabaseBackup/sessionDatabaseBackup.h"
#include "imports/oracleBackup/oracleBackupV1/sessions/sessionHeatWaveMysql/sessionHeatWaveMysql.h"
#include "imports/oracleBackup/oracleBackupV1/sessions/sessionOpenSearch/sessionOpenSearch.h"
#include "imports/oracleBackup/oracleBackupV1/sessions/sessionPsql/sessionPsql.h"
#include "support/imports/kit.h"
#include "utils/times.h"

namespace oracleBackupV1 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using sessions::Window;

// Month and day count from 1 and the time defaults to midnight, so At(2024, 5, 1) is directly
// usable as a window bound.
int64_t At(int64_t y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0) {
  return utils::FromCivil({y, mo, d, h, mi, s});
}

// Tests that check Warnings() compare the full list in order, so one more warning from a helper
// they call makes them fail.
class OciConverters : public testsupport::ImporterTest {};

// Checks the writer and the reader of window texts against each other: convertDateToApiFormat
// produces the text and ParseWindow must turn it back into the same instant.
TEST_F(OciConverters, WindowBoundsAreWrittenInUTC) {
  struct Case {
    const char* in;
    const char* out;  // "" for an error
  };
  // The offset is subtracted to reach UTC: 01:04:09 at -03:30 becomes 04:34:09, and 00:30 at
  // +01:00 falls back to 23:30 of the previous day. A text without the T and the zone is refused,
  // as is an empty one.
  const Case cases[] = {
      {"2026-03-05T05:04:09Z", "2026-03-05 05:04:09"},
      {"2026-03-05T17:04:09Z", "2026-03-05 17:04:09"},
      // Moved to UTC, since the families read the text as UTC.
      {"2026-03-05T17:04:09+02:00", "2026-03-05 15:04:09"},
      {"2026-03-05T17:04:09.250+02:00", "2026-03-05 15:04:09"},
      {"2026-03-05T01:04:09-03:30", "2026-03-05 04:34:09"},
      {"2026-03-05T00:30:00+01:00", "2026-03-04 23:30:00"},
      {"2026-03-05 17:04:09", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto r = convertDateToApiFormat(c.in);
    if (*c.out) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().text();
      EXPECT_EQ(*r, c.out) << c.in;
      // The same text serves as both bounds, which works because ParseWindow does not compare
      // them.
      auto w = sessions::ParseWindow(*r, *r);
      ASSERT_TRUE(w);
      EXPECT_EQ(w->start, utils::ParseRFC3339(c.in)->unix) << c.in;  // the same instant comes back
    } else {
      EXPECT_FALSE(r) << c.in;
    }
  }
}

// Each row must fail with the prefix of the bound that is at fault. Start is parsed first, so the
// row about the end date needs a valid start to get that far.
TEST_F(OciConverters, WindowTextsInAnyOtherLayoutFail) {
  struct Case {
    const char* start;
    const char* end;
    const char* error;
  };
  // The first three rows break the fixed 19-character shape, with 20, 22 and 10 characters. The
  // last has the right shape and fails only on its month, so it covers the conversion step.
  const Case cases[] = {
      {"2026-03-05T17:04:09Z", "2026-03-06 00:00:00", "error parsing start date: "},
      {"2026-03-05 05:04:09 PM", "2026-03-06 00:00:00", "error parsing start date: "},
      {"2026-03-05 17:04:09", "2026-03-06", "error parsing end date: "},
      {"2026-13-05 17:04:09", "2026-03-06 00:00:00", "error parsing start date: "},
  };
  for (const auto& c : cases) {
    auto w = sessions::ParseWindow(c.start, c.end);
    ASSERT_FALSE(w) << c.start;
    EXPECT_THAT(w.error().text(), HasSubstr(c.error));
  }
  auto ok = sessions::ParseWindow("2026-03-05 17:04:09", "2026-03-06 00:00:00");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->start, At(2026, 3, 5, 17, 4, 9));
  EXPECT_EQ(ok->end, At(2026, 3, 6));
}

// Two adjoining windows share the bound 2000. Start is inclusive and end exclusive, so a backup at
// 2000 is counted once, in the later window, and one without a time in neither.
TEST_F(OciConverters, ABackupOnABoundBelongsToOneWindow) {
  const Window w{1000, 2000};
  const Window next{2000, 3000};
  struct Case {
    std::optional<int64_t> t;
    bool inW, inNext;
  };
  const Case cases[] = {{999, false, false}, {1000, true, false}, {1001, true, false}, {1999, true, false},
                        {2000, false, true}, {2001, false, true}, {std::nullopt, false, false}};
  for (const auto& c : cases) {
    // The -1 is only a label in the failure message for an absent time; the function itself gets
    // the empty optional.
    EXPECT_EQ(sessions::isBackupInDateRange(c.t, w), c.inW) << c.t.value_or(-1);
    EXPECT_EQ(sessions::isBackupInDateRange(c.t, next), c.inNext) << c.t.value_or(-1);
  }
}

// The optional's type selects the overload, so each size is wrapped explicitly: int64_t goes
// through the exact shift, double through multiplication and truncation.
TEST_F(OciConverters, SizesAndAssets) {
  EXPECT_EQ(sessions::convertSizeToString(std::optional<int64_t>{}), "0");
  EXPECT_EQ(sessions::convertSizeToString(std::optional<int64_t>{2}), "2147483648");
  EXPECT_EQ(sessions::convertSizeToString(std::optional<int64_t>{3}), "3221225472");
  // 2^40 GB is 2^70 bytes, which no 64-bit integer holds; this pins the 128-bit path.
  EXPECT_EQ(sessions::convertSizeToString(std::optional<int64_t>{int64_t{1} << 40}), "1180591620717411303424");
  EXPECT_EQ(sessions::convertSizeToString(std::optional<double>{}), "0");
  EXPECT_EQ(sessions::convertSizeToString(std::optional<double>{1.5}), "1610612736");
  EXPECT_EQ(sessions::convertSizeToString(std::optional<double>{0.5}), "536870912");
  // 0.000000001 GB is about 1.07 bytes and is truncated to 1.
  EXPECT_EQ(sessions::convertSizeToString(std::optional<double>{0.000000001}), "1");
  // The multiplication overflows to infinity, which is reported as "0" instead of being cast.
  EXPECT_EQ(sessions::convertSizeToString(std::optional<double>{1e300}), "0");
  EXPECT_EQ(*sessions::formatAssetsJSON("db<1>&x"), R"([{"name":"db\u003c1\u003e\u0026x"}])");
  EXPECT_EQ(*sessions::formatAssetsJSON("vol"), R"([{"name":"vol"}])");
  // Two pairs share the asset "vol" and a third differs only in case, which pins both the
  // first-match rule and the case-sensitive comparison.
  std::vector<types::PolicyItem> policies{{"Gold (p1)", "vol"}, {"Silver (p2)", "vol"}, {"Bronze (p3)", "Vol"}};
  EXPECT_EQ(sessions::extractPolicyName(policies, "vol"), "Gold (p1)");
  EXPECT_EQ(sessions::extractPolicyName(policies, "Vol"), "Bronze (p3)");
  EXPECT_EQ(sessions::extractPolicyName(policies, "other"), "other");
  // 3023 is not a leap year, so 29 February moves on to 1 March with the clock time kept.
  EXPECT_EQ(sessions::AddYears(At(2024, 2, 29, 6), 999), At(3023, 3, 1, 6));
  // 2024 is a leap year, so two days after 28 February is 1 March, still at 23:30.
  EXPECT_EQ(sessions::AddDays(At(2024, 2, 28, 23, 30), 2), At(2024, 3, 1, 23, 30));
}

TEST_F(OciConverters, BlockStorageBackups) {
  namespace bs = sessions::sessionBlockStorage;
  const Window w{At(2024, 5, 1), At(2024, 5, 2)};
  struct Case {
    const char* state;
    int64_t created;
    bool wanted;
  };
  // Only AVAILABLE and FAULTY are accepted, in exactly that case. The last three rows keep an
  // accepted state and move the time: on the start, on the end, and one second before the end.
  const Case states[] = {{"AVAILABLE", At(2024, 5, 1, 1), true},    {"FAULTY", At(2024, 5, 1, 1), true},
                         {"CREATING", At(2024, 5, 1, 1), false},    {"REQUEST_RECEIVED", At(2024, 5, 1, 1), false},
                         {"TERMINATING", At(2024, 5, 1, 1), false}, {"TERMINATED", At(2024, 5, 1, 1), false},
                         {"available", At(2024, 5, 1, 1), false},   {"AVAILABLE", At(2024, 5, 1), true},
                         {"AVAILABLE", At(2024, 5, 2), false},      {"AVAILABLE", At(2024, 5, 2) - 1, true}};
  for (const auto& c : states) {
    api::BlockBackup b{.lifecycleState = c.state, .timeCreated = c.created};
    EXPECT_EQ(bs::Wanted(b, w), c.wanted) << c.state << " " << c.created;
  }

  struct Level {
    const char* type;
    const char* level;
  };
  // Lower-case "full" gives the expected word only because an unknown type is returned as it
  // stands, which is why it also appears among the warnings below. The empty type behaves the same
  // way.
  const Level levels[] = {{"FULL", "full"}, {"INCREMENTAL", "incremental"}, {"full", "full"}, {"", ""}};
  for (auto k : {bs::Kind::Volume, bs::Kind::BootVolume, bs::Kind::VolumeGroup})
    for (const auto& l : levels) EXPECT_EQ(bs::Level(api::BlockBackup{.type = l.type}, k), l.level) << l.type;
  // One warning per distinct type text and kind.
  EXPECT_EQ(bs::Level(api::BlockBackup{.type = "full"}, bs::Kind::Volume), "full");
  // Two unknown texts for each of three kinds make six warnings, in the order of the loops. The
  // repeated call just above adds none.
  EXPECT_THAT(Warnings(), ElementsAre("Job level not defined for volumeBackup: full.",
                                      "Job level not defined for volumeBackup: .",
                                      "Job level not defined for bootVolumeBackup: full.",
                                      "Job level not defined for bootVolumeBackup: .",
                                      "Job level not defined for volumeGroupBackup: full.",
                                      "Job level not defined for volumeGroupBackup: ."));

  api::BlockBackup full{.id = "ocid1.volumebackup.1", .lifecycleState = "FAULTY", .type = "FULL",
                        .timeCreated = At(2024, 5, 1, 3), .expirationTime = At(2024, 6, 1), .sizeInGBs = 2,
                        .bootVolumeId = "ocid1.bootvolume.1"};
  // The kind decides which id field is read. This record fills only bootVolumeId, so asking for it
  // as a volume gives an empty text.
  EXPECT_EQ(bs::AssetId(full, bs::Kind::BootVolume), "ocid1.bootvolume.1");
  EXPECT_EQ(bs::AssetId(full, bs::Kind::Volume), "");
  std::vector<types::PolicyItem> policies{{"Gold (p1)", "boot-1"}, {"Silver (p2)", "boot-1"}};
  auto item = bs::ToItem(full, bs::Kind::BootVolume, "boot-1", policies);
  ASSERT_TRUE(item);
  // The creation time fills both the start and the end of the item. Two policies name "boot-1" and
  // the first one is taken; 2 GB become 2147483648 bytes.
  EXPECT_EQ(*item, (types::jobSessionItem{"Gold (p1)", "FAULTY", At(2024, 5, 1, 3), At(2024, 5, 1, 3), "2147483648",
                                          "ocid1.volumebackup.1", "full", At(2024, 6, 1), "backup",
                                          R"([{"name":"boot-1"}])", ""}));
  // No expiry and no size: 0 and "0"; no policy: the asset's own name.
  auto bare = bs::ToItem(api::BlockBackup{.id = "b2", .lifecycleState = "AVAILABLE", .type = "INCREMENTAL"},
                         bs::Kind::Volume, "vol-9", policies);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->ExpirationAt, 0);
  EXPECT_EQ(bare->Size, "0");
  EXPECT_EQ(bare->PolicyName, "vol-9");
  EXPECT_EQ(bare->Level, "incremental");
}

TEST_F(OciConverters, DatabaseBackups) {
  namespace db = sessions::sessionDatabaseBackup;
  const Window w{At(2024, 5, 1), At(2024, 5, 2)};
  // The window is tested on the start only.
  EXPECT_FALSE(db::Wanted({.lifecycleState = "ACTIVE", .timeStarted = At(2024, 4, 30, 23), .timeEnded = At(2024, 5, 1, 1)}, w));
  EXPECT_TRUE(db::Wanted({.lifecycleState = "ACTIVE", .timeStarted = At(2024, 5, 1, 23), .timeEnded = At(2024, 5, 2, 1)}, w));
  EXPECT_TRUE(db::Wanted({.lifecycleState = "FAILED", .timeStarted = At(2024, 5, 1, 2)}, w));
  // AVAILABLE is among the refused states here, although block storage accepts it: each family has
  // its own list.
  for (const char* s : {"CREATING", "DELETING", "DELETED", "AVAILABLE"})
    EXPECT_FALSE(db::Wanted({.lifecycleState = s, .timeStarted = At(2024, 5, 1, 2)}, w)) << s;

  struct Level {
    const char* type;
    const char* level;
  };
  // ARCHIVELOG occurs twice so that the single warning expected below proves repeats are silent.
  for (const auto& l : {Level{"FULL", "full"}, Level{"VIRTUAL_FULL", "full"}, Level{"INCREMENTAL", "incremental"},
                        Level{"ARCHIVELOG", "ARCHIVELOG"}, Level{"ARCHIVELOG", "ARCHIVELOG"}})
    EXPECT_EQ(db::getLevelFromDatabaseBackup({.type = l.type}), l.level);
  EXPECT_THAT(Warnings(), ElementsAre("Job level not defined for databaseBackup: ARCHIVELOG."));

  struct Expiry {
    const char* name;
    std::optional<api::Database> database;
    int64_t at;
  };
  // The recovery window is counted from the database's creation: 1 January plus 30 days is 31
  // January. With a creation time but no window the expiry lies 999 years ahead, 2020 becoming
  // 3019; without a creation time or a database it is 0.
  const Expiry expiries[] = {
      {"30-day window", api::Database{"db", At(2020, 1, 1), api::DbBackupConfig{30}}, At(2020, 1, 31)},
      {"no backup configuration", api::Database{"db", At(2020, 1, 1), std::nullopt}, At(3019, 1, 1)},
      {"configuration without a window", api::Database{"db", At(2020, 1, 1), api::DbBackupConfig{}}, At(3019, 1, 1)},
      {"no creation time", api::Database{"db", std::nullopt, api::DbBackupConfig{30}}, 0},
      {"lookup failed", std::nullopt, 0},
  };
  for (const auto& e : expiries) EXPECT_EQ(db::parseExpirationAt(e.database), e.at) << e.name;

  std::vector<types::PolicyItem> policies{{"Prot (pp1)", "sales"}};
  api::DatabaseBackup b{.id = "bk1", .databaseId = "ocid1.database.1", .type = "FULL", .lifecycleState = "ACTIVE",
                        .timeStarted = At(2024, 5, 1, 1), .timeEnded = At(2024, 5, 1, 2), .databaseSizeInGBs = 1.5};
  auto item = db::ToItem(b, api::Database{"sales", At(2020, 1, 1), api::DbBackupConfig{30}}, policies);
  ASSERT_TRUE(item);
  // Unlike a block storage item, this one has separate start and end times. The policy is found
  // through the database name "sales", and 1.5 GB become 1610612736 bytes.
  EXPECT_EQ(*item, (types::jobSessionItem{"Prot (pp1)", "ACTIVE", At(2024, 5, 1, 1), At(2024, 5, 1, 2), "1610612736",
                                          "bk1", "full", At(2020, 1, 31), "backup", R"([{"name":"sales"}])", ""}));
  // A failed lookup keeps the backup under the database OCID, with no expiry.
  auto kept = db::ToItem(b, std::nullopt, policies);
  ASSERT_TRUE(kept);
  // The pairs know only "sales", so the OCID matches none and is used as the policy name as well.
  EXPECT_EQ(kept->PolicyName, "ocid1.database.1");
  EXPECT_EQ(kept->Assets, R"([{"name":"ocid1.database.1"}])");
  EXPECT_EQ(kept->ExpirationAt, 0);
}

TEST_F(OciConverters, MysqlPsqlAndOpenSearchBackups) {
  namespace my = sessions::sessionHeatWaveMysql;
  namespace pg = sessions::sessionPsql;
  namespace os = sessions::sessionOpenSearch;
  const Window w{At(2024, 3, 1), At(2024, 3, 2)};
  for (const char* s : {"CREATING", "UPDATING", "INACTIVE", "DELETING", "DELETED"}) {
    EXPECT_FALSE(my::Wanted({.lifecycleState = s, .timeCreated = At(2024, 3, 1, 10)}, w)) << s;
    EXPECT_FALSE(pg::Wanted({.lifecycleState = s, .timeCreated = At(2024, 3, 1, 10)}, w)) << s;
    EXPECT_FALSE(os::Wanted({.lifecycleState = s, .timeCreated = At(2024, 3, 1, 10)}, w)) << s;
  }
  for (const char* s : {"ACTIVE", "FAILED"}) {
    EXPECT_TRUE(my::Wanted({.lifecycleState = s, .timeCreated = At(2024, 3, 1, 10)}, w)) << s;
    // Placed exactly on the window's start, which is inclusive.
    EXPECT_TRUE(pg::Wanted({.lifecycleState = s, .timeCreated = At(2024, 3, 1)}, w)) << s;
    // The state is accepted, but the time lies on the exclusive end, so the refusal comes from the
    // window alone.
    EXPECT_FALSE(os::Wanted({.lifecycleState = s, .timeCreated = At(2024, 3, 2)}, w)) << s;
  }

  api::MysqlBackup m{.id = "m1", .lifecycleState = "FAILED", .backupType = "INCREMENTAL", .dbSystemId = "sys1",
                     .timeCreated = At(2024, 3, 1, 10), .backupSizeInGBs = 3, .retentionInDays = 7};
  auto mi = my::ToItem(m, "mysql-prod");
  ASSERT_TRUE(mi);
  // Seven days of retention from 1 March 10:00 end on 8 March 10:00. No policy list is passed, so
  // the system's name is both policy and asset.
  EXPECT_EQ(*mi, (types::jobSessionItem{"mysql-prod", "FAILED", At(2024, 3, 1, 10), At(2024, 3, 1, 10), "3221225472",
                                        "m1", "incremental", At(2024, 3, 8, 10), "backup", R"([{"name":"mysql-prod"}])",
                                        ""}));
  m.retentionInDays.reset();
  // Without a retention the expiry is 999 years after creation, 2024 becoming 3023.
  EXPECT_EQ(my::parseExpirationAt(m), At(3023, 3, 1, 10));
  EXPECT_EQ(my::getLevelFromMySQLBackup({.backupType = "FULL"}), "full");
  EXPECT_EQ(my::getLevelFromMySQLBackup({.backupType = "SNAPSHOT"}), "SNAPSHOT");

  api::PsqlBackup p{.id = "p1", .lifecycleState = "ACTIVE", .dbSystemId = "pg1", .timeCreated = At(2024, 3, 1, 10),
                    .backupSize = 3, .retentionPeriod = 14};
  auto pi = pg::ToItem(p, "pg-prod");
  ASSERT_TRUE(pi);
  EXPECT_EQ(pi->Size, "3221225472");
  // The record carries no type, yet the level is "full".
  EXPECT_EQ(pi->Level, "full");
  // 14 days after 1 March 10:00, with the clock time kept.
  EXPECT_EQ(pi->ExpirationAt, At(2024, 3, 15, 10));
  EXPECT_EQ(pi->PolicyName, "pg-prod");
  p.retentionPeriod.reset();
  p.backupSize.reset();
  EXPECT_EQ(pg::parseExpirationAt(p), At(3023, 3, 1, 10));
  EXPECT_EQ(pg::ToItem(p, "x")->Size, "0");

  api::OpenSearchBackup o{.id = "o1", .lifecycleState = "ACTIVE", .sourceClusterDisplayName = "search-1",
                          .timeCreated = At(2024, 3, 1, 10), .timeExpired = At(2024, 4, 1), .backupSize = 0.5};
  // No name is passed in: policy and asset both come from the cluster name in the record. The
  // expiry is taken directly from timeExpired, and the fractional 0.5 GB become 536870912 bytes.
  auto oi = os::ToItem(o);
  ASSERT_TRUE(oi);
  EXPECT_EQ(*oi, (types::jobSessionItem{"search-1", "ACTIVE", At(2024, 3, 1, 10), At(2024, 3, 1, 10), "536870912",
                                        "o1", "full", At(2024, 4, 1), "backup", R"([{"name":"search-1"}])", ""}));
  // Fields the provider always sends, missing: empty texts and 0, never a crash.
  auto empty = os::ToItem({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->ExpirationAt, 0);
  EXPECT_EQ(empty->Assets, R"([{"name":""}])");
  // Only the unknown MySQL type may warn. The list also proves that the PostgreSQL and OpenSearch
  // items, even the empty one, raise no level warning.
  EXPECT_THAT(Warnings(), ElementsAre("Job level not defined for mysql backup: SNAPSHOT."));
}

TEST_F(OciConverters, ReadingReplies) {
  // The first record has an unknown key, which is ignored, and a fraction of a second, which is
  // dropped. The second spells its key "ID", which still fills id, and has a null time, which
  // reads as absent.
  auto arr = api::DecodeList<api::BlockBackup>(
      R"([{"id":"b1","lifecycleState":"AVAILABLE","timeCreated":"2024-05-01T10:00:00.123Z","sizeInGBs":2,"extra":1},
          {"ID":"b2","timeCreated":null}])");
  ASSERT_TRUE(arr) << arr.error().text();
  ASSERT_EQ(arr->size(), 2u);
  EXPECT_EQ((*arr)[0].timeCreated, At(2024, 5, 1, 10));
  EXPECT_EQ((*arr)[0].sizeInGBs, 2);
  EXPECT_EQ((*arr)[1].id, "b2");
  EXPECT_FALSE((*arr)[1].timeCreated);
  // A list may also arrive wrapped in an object under "items"; both forms decode to the same
  // vector.
  auto wrapped = api::DecodeList<api::OpenSearchBackup>(R"({"items":[{"id":"o1","backupSize":0.25}]})");
  ASSERT_TRUE(wrapped);
  EXPECT_EQ((*wrapped)[0].backupSize, 0.25);
  struct Bad {
    const char* body;
  };
  // One bad element fails the whole list. The rows cover a number for a text, a time that is no
  // date, "items" that is no array, a bare text, truncated JSON and a size given as text.
  for (const auto& b : {Bad{R"([{"id":5}])"}, Bad{R"([{"timeCreated":"yesterday"}])"}, Bad{R"({"items":{}})"},
                        Bad{R"("text")"}, Bad{"[{"}, Bad{R"([{"sizeInGBs":"2"}])"}})
    EXPECT_FALSE(api::DecodeList<api::BlockBackup>(b.body)) << b.body;
  auto db = utils::json::Decode<api::Database>(R"({"dbName":"x","timeCreated":"2020-01-01T00:00:00Z","dbBackupConfig":{}})");
  ASSERT_TRUE(db);
  // An empty configuration object counts as present, with only its window absent. This is the
  // "configuration without a window" case of the expiry table.
  ASSERT_TRUE(db->dbBackupConfig);
  EXPECT_FALSE(db->dbBackupConfig->recoveryWindowInDays);
}

TEST_F(OciConverters, PolicyPairs) {
  namespace pbs = policies::policyBlockStorage;
  EXPECT_EQ(pbs::PolicyName("Gold", "X"), "Gold (X)");
  // The repeated id p1 shows that the first entry wins, so "Gold" is found and never "Gold again".
  std::vector<api::VolumeBackupPolicy> policies{{"p1", "Gold"}, {"p2", "Silver"}, {"p1", "Gold again"}};
  ASSERT_NE(pbs::findPolicyByID(policies, "p1"), nullptr);
  EXPECT_EQ(pbs::findPolicyByID(policies, "p1")->displayName, "Gold");
  EXPECT_EQ(pbs::findPolicyByID(policies, "P1"), nullptr);
  // Assignments, not policies, set the order, and the unknown id disappears without an error.
  auto pairs = pbs::PairsOf({"v1", "vol"}, {{"p2"}, {"missing"}, {"p1"}}, policies);
  EXPECT_EQ(pairs, (std::vector<types::PolicyItem>{{"Silver (p2)", "vol"}, {"Gold (p1)", "vol"}}));
  // The repeats of "a" come both after another id and directly after each other, so a filter that
  // compares only neighbours would fail.
  auto unique = policies::policyDatabaseBackup::Unique({{"a", "A"}, {"b", "B"}, {"a", "A"}, {"a", "A"}});
  ASSERT_EQ(unique.size(), 2u);
  EXPECT_EQ(unique[0].id, "a");
  EXPECT_EQ(unique[1].id, "b");
}

TEST_F(OciConverters, RecordConversion) {
  // The fields are given by position, each numeric one with a different value, so swapped numbers
  // would show up in the comparison.
  std::vector<types::jobSessionItem> items{
      {"P", "ACTIVE", 1, 2, "3", "id", "full", 4, "backup", R"([{"name":"a"}])", ""}};
  auto sessions = PrepareJobSessionProcessor{}.ProcessJobSessions(items);
  ASSERT_TRUE(sessions);
  EXPECT_EQ(*sessions, (std::vector<utils::JobSession>{
                           {"P", "ACTIVE", 1, 2, "3", "id", "full", 4, "backup", R"([{"name":"a"}])", ""}}));
  // A pair with an empty asset name is passed on, not filtered out.
  auto pol = PreparePolicy{}.ProcessPolicies({{"Gold (p)", "vol"}, {"Gold (p)", ""}});
  ASSERT_TRUE(pol);
  EXPECT_EQ(*pol, (std::vector<utils::Policy>{{"Gold (p)", "vol"}, {"Gold (p)", ""}}));
  // An empty input is a success with an empty list, not an error.
  auto restores = PrepareRestoreProcessor{}.ProcessRestores({});
  ASSERT_TRUE(restores);
  EXPECT_THAT(*restores, IsEmpty());
}

}  // namespace
}  // namespace oracleBackupV1
