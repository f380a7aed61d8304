/*
 * Runs the whole importer against a mock of the cloud services and checks what comes out at both
 * ends: the records handed to the send callback, and the requests the mock received. A product is
 * given its routes and faults first, then started, then asked for the settings that go into the
 * connection parameters. Tests that need the normal data use the fixture's product through Run;
 * the others build their own product and call Execute directly. Warnings and info lines are
 * compared as exact lists, so changed log texts show up here.
 */
#include "imports/oracleBackup/oracleBackupV1/execute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/registry.h"
#include "support/imports/kit.h"
#include "support/imports/oracleBackup/fixtures.h"
#include "support/support.h"
#include "utils/times.h"

namespace oracleBackupV1 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace oci = testsupport::oci;

// Takes the parsed value without checking it, so pass well-formed RFC 3339 literals.
int64_t Unix(const char* rfc3339) { return utils::ParseRFC3339(rfc3339)->unix; }

class OciExecute : public testsupport::ImporterTest {
 protected:
  void SetUp() override {
    ImporterTest::SetUp();
    oci::Mount(p);
  }
  // Finds the executor by product name and version instead of constructing it, so the registry
  // entry is tested along with the import.
  utils::Status Run(const char* start = oci::WindowStart, const char* end = oci::WindowEnd) {
    p.Start();
    http::types::RetrieveConnectionParamsResponse params;
    for (const auto& [k, v] : p.Settings()) params.Result.Settings[k] = v;
    auto ex = imports::FindExecutor("Oracle Cloud Infrastructure", "1");
    EXPECT_NE(ex, nullptr);
    // The two-hour zone must leave no trace in the results: Execute ignores this argument and
    // works in UTC.
    return ex->Execute({}, params, start, end, utils::Zone::Fixed(7200), send.Callback());
  }

  oci::Product p;
  testsupport::SendRecorder send;
  testsupport::FakeClock clock;
};

TEST_F(OciExecute, OneRunReadsPoliciesAndTheFiveFamilies) {
  auto st = Run();
  ASSERT_TRUE(st) << st.error().text();
  ASSERT_EQ(send.calls, 1);
  EXPECT_THAT(p.Rejected(), IsEmpty());

  // Predefined and own block-storage policies, then the protection policy's databases (one lookup failed).
  EXPECT_EQ(send.policies, (std::vector<utils::Policy>{{"Daily (ocid1.policy.daily)", "data-vol"},
                                                       {"gold (ocid1.policy.gold)", "gone-vol"},
                                                       {"Protect (ocid1.pp.1)", "sales"},
                                                       {"Protect (ocid1.pp.1)", "ocid1.database.2"}}));
  // The policy listed in three compartments has its databases listed once: one listing per compartment.
  EXPECT_EQ(p.Requests(oci::Recovery, "/protectedDatabases").size(), 4u);
  // The predefined policies are one call without a compartment and without paging.
  size_t predefined = 0;
  // Adds 1 for a request whose query is empty and 0 for the others, which are the listings made
  // per compartment.
  for (const auto& r : p.Requests(oci::Core, "/volumeBackupPolicies")) predefined += r.query.empty();
  EXPECT_EQ(predefined, 1u);

  std::vector<std::string> ids;
  for (const auto& s : send.sessions) ids.push_back(s.SessionId);
  // Family order; a backup at the window start is in, one at its end belongs to the next window.
  EXPECT_THAT(ids, ElementsAre("vb-1", "vb-2", "vb-5", "bb-1", "dbb-1", "my-1", "pg-1", "os-1"));
  // Indexes follow the id list above: 0 to 2 are volume backups, 3 a boot volume, 4 a database,
  // then MySQL, PostgreSQL and OpenSearch.
  const auto& s = send.sessions;
  // Sizes are expected as text holding a byte count: 2147483648 is 2 * 1024^3. Start and end are
  // equal here, while the database session further down has an end of its own, one hour after its
  // start.
  EXPECT_EQ(s[0], (utils::JobSession{"Daily (ocid1.policy.daily)", "AVAILABLE", Unix("2024-05-01T01:00:00Z"),
                                     Unix("2024-05-01T01:00:00Z"), "2147483648", "vb-1", "full",
                                     Unix("2024-06-01T00:00:00Z"), "backup", R"([{"name":"data-vol"}])", ""}));
  // A volume that is gone keeps its backup, named by its OCID.
  EXPECT_EQ(s[1].PolicyName, "ocid1.volume.2");
  EXPECT_EQ(s[1].Assets, R"([{"name":"ocid1.volume.2"}])");
  EXPECT_EQ(s[1].Status, "FAULTY");
  EXPECT_EQ(s[1].Level, "incremental");
  EXPECT_EQ(s[3].PolicyName, "boot-a");  // its assignment lookup failed: no pair, its own name
  // 50 * 1024^3, so a size well beyond 32 bits has to come through unharmed.
  EXPECT_EQ(s[3].Size, "53687091200");
  // The expiry lies years before the backup itself and is still expected as it is, not raised to
  // the start time or dropped. The size is 1.5 * 1024^3.
  EXPECT_EQ(s[4], (utils::JobSession{"Protect (ocid1.pp.1)", "ACTIVE", Unix("2024-05-01T05:00:00Z"),
                                     Unix("2024-05-01T06:00:00Z"), "1610612736", "dbb-1", "full",
                                     Unix("2020-01-31T00:00:00Z"), "backup", R"([{"name":"sales"}])", ""}));
  // The session carries the system's name as its policy name, since this family gets no policy
  // pairs. Its expiry is seven days after its start.
  EXPECT_EQ(s[5], (utils::JobSession{"mysql-prod", "ACTIVE", Unix("2024-05-01T07:00:00Z"), Unix("2024-05-01T07:00:00Z"),
                                     "3221225472", "my-1", "incremental", Unix("2024-05-08T07:00:00Z"), "backup",
                                     R"([{"name":"mysql-prod"}])", ""}));
  EXPECT_EQ(s[6].Status, "FAILED");
  EXPECT_EQ(s[6].ExpirationAt, Unix("2024-05-15T08:00:00Z"));
  EXPECT_EQ(s[7], (utils::JobSession{"search-1", "ACTIVE", Unix("2024-05-01T09:00:00Z"), Unix("2024-05-01T09:00:00Z"),
                                     "536870912", "os-1", "full", Unix("2024-06-01T00:00:00Z"), "backup",
                                     R"([{"name":"search-1"}])", ""}));
  EXPECT_THAT(send.restores, IsEmpty());
  // Exactly one warning: the failed assignment lookup of boot-a must not add a second one, because
  // that backup still has its own name.
  EXPECT_THAT(Warnings(), ElementsAre("Asset lookup failed for volumeBackup, its backups are reported under the "
                                      "asset OCID: ocid1.volume.2"));
  EXPECT_THAT(Infos(), ElementsAre("Processing policies...", "Processing job sessions...", "Processing restores..."));

  // Every listing asks for pages of 500 (protection policies and protected databases take the service's size).
  for (const auto& r : p.server().Requests()) {
    // Assignment lookups and requests without a compartment are left out of the page-size check.
    if (r.path.find("/volumeBackupPolicyAssignments") != std::string::npos || r.params.count("compartmentId") == 0)
      continue;
    // rfind with position 0 tests for a prefix, so this is false for paths under Recovery. The
    // compartment listing is the other exception, as the client sends no limit with it.
    bool sized = r.path.rfind(oci::Recovery, 0) != 0 && r.path != std::string(oci::Identity) + "/compartments";
    EXPECT_EQ(r.params.count("limit"), sized ? 1u : 0u) << r.target;
  }
}

TEST_F(OciExecute, WindowSentToTheFamiliesIsUTC) {
  // 02:00+02:00 is 00:00Z: vb-5, made at 00:00Z, is inside; a run that kept the offset's clock time would read
  // 02:00Z as the start and drop it.
  ASSERT_TRUE(Run());
  bool found = false;
  for (const auto& s : send.sessions) found |= s.SessionId == "vb-5";
  EXPECT_TRUE(found);
}

TEST_F(OciExecute, FailuresEndTheRunWithNothingSent) {
  // start has a default, so the rows can leave it out; the one about the window gives its own.
  // fault changes a mounted product before it is started.
  struct Case {
    const char* name;
    std::function<void(oci::Product&)> fault;
    const char* text;
    const char* start = oci::WindowStart;
  };
  // The same path can be made to fail in two places: with a compartment query the fault hits that
  // compartment's listing, without one the predefined policies, and the expected texts tell the
  // two apart. Texts that name a compartment also prove where the walk stopped.
  const std::vector<Case> cases = {
      {"window start not RFC 3339", [](oci::Product&) {}, "", "2024-05-01 00:00:00"},
      {"root compartment refused",
       [](oci::Product& q) { q.Fail(oci::Identity, std::string("/compartments/") + oci::Tenancy, 401, "NotAuthenticated"); },
       "error getting root compartment: "},
      {"own policies refused",
       [](oci::Product& q) { q.Fail(oci::Core, "/volumeBackupPolicies", 400, "InvalidParameter", oci::InCompartment(oci::Tenancy)); },
       "error fetching data for compartment ocid1.tenancy.oc1..tenancy: "},
      {"predefined policies refused",
       [](oci::Product& q) { q.Fail(oci::Core, "/volumeBackupPolicies", 400, "InvalidParameter"); },
       "error to getting policies: "},
      {"protection policies refused",
       [](oci::Product& q) { q.Fail(oci::Recovery, "/protectionPolicies", 400, "InvalidParameter", "compartmentId=" + oci::SubCompartments()[0]); },
       "error fetching protection policies: error fetching data for compartment ocid1.compartment.oc1..c1: error "
       "listing protection policies: "},
      {"volume backups refused",
       [](oci::Product& q) { q.Fail(oci::Core, "/volumeBackups", 400, "InvalidParameter", oci::InCompartment(oci::Tenancy)); },
       "error fetching volume backups: "},
      {"database backups refused",
       [](oci::Product& q) { q.Fail(oci::Database, "/backups", 400, "InvalidParameter", oci::InCompartment(oci::Tenancy)); },
       "error fetching database backups: "},
      {"PostgreSQL backups refused",
       [](oci::Product& q) { q.Fail(oci::Psql, "/backups", 400, "InvalidParameter", oci::InCompartment(oci::Tenancy)); },
       "error fetching Psql backups: error fetching data for compartment ocid1.tenancy.oc1..tenancy: error listing "
       "Psql backups: Error returned by PostgreSQL Service."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new product for each row keeps one row's fault from reaching the next.
    oci::Product q;
    oci::Mount(q);
    c.fault(q);
    q.Start();
    http::types::RetrieveConnectionParamsResponse params;
    for (const auto& [k, v] : q.Settings()) params.Result.Settings[k] = v;
    testsupport::SendRecorder rec;
    auto st = OracleBackup{}.Execute({}, params, c.start, oci::WindowEnd, utils::Zone::UTC(), rec.Callback());
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().text(), HasSubstr(c.text));
    // Execute sends after its last read, so a failure in any row must leave this at zero, even
    // when policies had already been read.
    EXPECT_EQ(rec.calls, 0);
    if (std::string(c.name) == "window start not RFC 3339") {
      // The dates are converted before the client is set up, so not even the root compartment is
      // asked for.
      EXPECT_THAT(q.server().Requests(), IsEmpty());
    }
    // A PostgreSQL failure stops the run before OpenSearch is read.
    if (std::string(c.name) == "PostgreSQL backups refused") {
      EXPECT_THAT(q.Requests(oci::OpenSearch, "/opensearchClusterBackups"), IsEmpty());
      // MySQL is read before PostgreSQL, so its requests show that the run really got as far as
      // the failing family.
      EXPECT_FALSE(q.Requests(oci::Mysql, "/backups").empty());
    }
  }
}

TEST_F(OciExecute, BackupsWhoseAssetCannotBeNamedAreKept) {
  // This product is not mounted with the usual data; it has just the routes and faults added
  // below, all in the tenancy's own compartment.
  oci::Product q;
  const std::string in = oci::InCompartment(oci::Tenancy);
  // The record has no volume id, so there is nothing to look up and no name to report.
  q.Route(oci::Core, "/volumeBackups",
          oci::Array({R"({"id":"vb-x","lifecycleState":"AVAILABLE","type":"FULL","timeCreated":"2024-05-01T01:00:00Z"})"}), in);
  q.Route(oci::Database, "/backups",
          oci::Array({R"({"id":"dbb-x","databaseId":"ocid1.database.9","type":"FULL","lifecycleState":"ACTIVE",
                          "timeStarted":"2024-05-01T02:00:00Z","timeEnded":"2024-05-01T03:00:00Z"})"}), in);
  // A 500 answer is tried again, and the request count below depends on that.
  q.Fail(oci::Database, "/databases/ocid1.database.9", 500, "InternalServerError");
  q.Route(oci::Mysql, "/backups",
          oci::Array({R"({"id":"my-x","dbSystemId":"ocid1.mysqldbsystem.9","lifecycleState":"ACTIVE",
                          "backupType":"FULL","timeCreated":"2024-05-01T04:00:00Z","retentionInDays":1})"}), in);
  q.Fail(oci::Mysql, "/dbSystems/ocid1.mysqldbsystem.9", 404, "NotAuthorizedOrNotFound");
  q.Start();
  http::types::RetrieveConnectionParamsResponse params;
  for (const auto& [k, v] : q.Settings()) params.Result.Settings[k] = v;
  testsupport::SendRecorder rec;
  auto st = OracleBackup{}.Execute({}, params, oci::WindowStart, oci::WindowEnd, utils::Zone::UTC(), rec.Callback());
  ASSERT_TRUE(st) << st.error().text();
  ASSERT_EQ(rec.sessions.size(), 3u);
  EXPECT_EQ(rec.sessions[0].SessionId, "vb-x");
  // The session is kept with an empty asset name, so the backup is not lost from the report.
  EXPECT_EQ(rec.sessions[0].Assets, R"([{"name":""}])");
  EXPECT_EQ(rec.sessions[1].PolicyName, "ocid1.database.9");
  // Zero means that no expiry could be worked out: the database lookup failed and the backup
  // record carries no retention of its own.
  EXPECT_EQ(rec.sessions[1].ExpirationAt, 0);
  EXPECT_EQ(rec.sessions[2].PolicyName, "ocid1.mysqldbsystem.9");
  // Created on 1 May at 04:00 with retentionInDays 1, so it expires on 2 May at 04:00 although the
  // system lookup failed.
  EXPECT_EQ(rec.sessions[2].ExpirationAt, Unix("2024-05-02T04:00:00Z"));  // from the backup itself
  // The failed database lookup was tried five times; a backup naming no volume costs no lookup at all.
  EXPECT_EQ(q.Requests(oci::Database, "/databases/ocid1.database.9").size(), 5u);
  // No path may contain "/volumes/", whichever service it belongs to.
  for (const auto& r : q.server().Requests()) EXPECT_EQ(r.path.find("/volumes/"), std::string::npos) << r.target;
  // One warning for each family with a failed lookup, in the order the families are read; "(none)"
  // takes the place of an OCID that the record does not have.
  EXPECT_THAT(Warnings(),
              ElementsAre("Asset lookup failed for volumeBackup, its backups are reported under the asset OCID: (none)",
                          "Asset lookup failed for databaseBackup, its backups are reported under the asset OCID: "
                          "ocid1.database.9",
                          "Asset lookup failed for mysql backup, its backups are reported under the asset OCID: "
                          "ocid1.mysqldbsystem.9"));
}

TEST_F(OciExecute, TheSendErrorIsReturnedUnchanged) {
  // The reply has to be set before Run, since the send callback is called within it.
  send.reply = utils::Fail(utils::Error("upload refused"));
  auto st = Run();
  ASSERT_FALSE(st);
  // Compared for equality, not as a part of the text, so any prefix added by Execute would fail
  // here. The call count then shows that a refused send is not repeated.
  EXPECT_EQ(st.error().text(), "upload refused");
  EXPECT_EQ(send.calls, 1);
}

TEST_F(OciExecute, AnEmptyTenancySendsNothingButStillSends) {
  // Without mounted data the compartment list comes down to the tenancy, and its listings have
  // nothing in them.
  oci::Product empty;
  empty.Start();
  http::types::RetrieveConnectionParamsResponse params;
  for (const auto& [k, v] : empty.Settings()) params.Result.Settings[k] = v;
  testsupport::SendRecorder rec;
  auto st = OracleBackup{}.Execute({}, params, oci::WindowStart, oci::WindowEnd, utils::Zone::UTC(), rec.Callback());
  ASSERT_TRUE(st) << st.error().text();
  // Finding nothing is a success: the callback still gets its one call, with three empty lists,
  // which sets this case apart from a failed run.
  EXPECT_EQ(rec.calls, 1);
  EXPECT_THAT(rec.sessions, IsEmpty());
  EXPECT_THAT(rec.policies, IsEmpty());
  EXPECT_THAT(rec.restores, IsEmpty());
  // Only the tenancy itself was read.
  for (const auto& r : empty.server().Requests())
    if (r.params.count("compartmentId") && r.path != std::string(oci::Identity) + "/compartments") {
      // Any other compartment id here would mean that the client asked about a compartment it was
      // not given.
      EXPECT_EQ(r.params.find("compartmentId")->second, oci::Tenancy) << r.target;
    }
}

}  // namespace
}  // namespace oracleBackupV1
