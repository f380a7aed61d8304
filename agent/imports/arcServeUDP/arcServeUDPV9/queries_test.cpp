// The importer's SQL Server texts held to the real T-SQL parser: the select lists and clauses they must have, and
// deliberate breakages that must each be refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/arcServeUDP/arcServeUDPV9/client.h"
#include "sqlDrivers/literals.h"
#include "support/sql/contract.h"
#include "support/sql/tsql.h"

namespace arcServeUDPV9 {
namespace {

using testsupport::sql::CheckSelect;
using testsupport::sql::Mutate;
using testsupport::sql::Mutation;
using testsupport::sql::SelectContract;

// The mutations further down spell these two times out in full, as in '2024-03-02 08:00:00', so
// changing a bound here means changing them there.
const std::string kS = "2024-03-01 08:00:00", kE = "2024-03-02 08:00:00";

// Virtual machine names of three hypervisors, Hyper-V, vSphere and AHV, each beside its host's id.
// The policy and job contracts both put it into their from clause, and it has to be defined above
// them: constants of one file are initialised in the order they are written, and kPolicies reads
// this text while it is built.
const std::string kVirtualHosts =
    "(SELECT hv.hostid AS host_id, hv.vmname FROM as_edge_hyperv_host_map hv "
    "UNION ALL SELECT vs.hostId AS host_id, vsd.vmname FROM as_edge_vsphere_entity_host_map vs "
    "INNER JOIN as_edge_vsphere_vm_detail vsd ON vs.entityId = vsd.entityId "
    "UNION ALL SELECT ah.hostId AS host_id, ahd.vmname FROM as_edge_ahv_entity_host_map ah "
    "INNER JOIN as_edge_ahv_vm_detail ahd ON ah.entityId = ahd.entityId)";

// The place of a column in this list is the number a refusal reports, counted from 1. The left
// joins keep a plan that has no host, and its server then comes out as '' from COALESCE. The
// grouping folds rows that are equal in all three names into one.
const SelectContract kPolicies{
    .name = "plans",
    .columns = {{"p.name", "policy"}, {"COALESCE(v.vmname, h.rhostname, '')", "server"}},
    .rest = "FROM as_edge_policy p LEFT JOIN as_edge_policy_hostPolicyMap m ON m.policyid = p.id "
            "LEFT JOIN as_edge_host h ON m.hostid = h.rhostid LEFT JOIN " + kVirtualHosts +
            " v ON h.rhostid = v.host_id GROUP BY p.name, v.vmname, h.rhostname"};

// The window is half open on the end time: a job ending exactly at start belongs to it and one
// ending exactly at end falls to the next window, so neighbouring windows share no job. The bounds
// are pasted in as they are, so they must hold no quote. Log lines of severity 1, information, are
// left out, and each kept line is time, severity and message joined by underscores, the form
// resolveLogs splits.
SelectContract Jobs(const std::string& start, const std::string& end) {
  return {.name = "jobs",
          .columns = {{"j.jobId", "session_id"},
                      {"p.name", "policy_name"},
                      {"CONVERT(VARCHAR(33), j.jobUTCStartTime, 126)", "start_time"},
                      {"CONVERT(VARCHAR(33), j.jobUTCEndTime, 126)", "end_time"},
                      {"j.jobStatus", "status"},
                      {"ISNULL(CAST(d.rawDataSize AS BIGINT), 0)", "size"},
                      {"j.jobType", "type"},
                      {"j.jobMethod", "level"},
                      {"ISNULL(v.vmname, h.rhostname)", "client"},
                      {"ISNULL((SELECT STRING_AGG(CAST(CONCAT(CONVERT(VARCHAR(33), l.logUtcTime, 126), '_', "
                       "l.severity, '_', l.messageText) AS NVARCHAR(MAX)), '|crvnal|') FROM as_edge_log l "
                       "WHERE l.jobId = j.jobId AND l.severity <> 1), '')",
                       "logs"},
                      {"p.policyxml", "policy_xml"},
                      {"j.periodRetentionFlag", "retention_flag"}},
          .rest = "FROM as_edge_d2dJobHistory j INNER JOIN as_edge_host h ON h.rhostid = j.agentId LEFT JOIN " +
                  kVirtualHosts +
                  " v ON h.rhostid = v.host_id INNER JOIN as_edge_policy_history p ON j.planUUID = p.uuid "
                  "LEFT JOIN as_edge_d2dJobHistory_JobDetailInfo d ON j.id = d.jobHistoryId "
                  "WHERE j.jobUTCEndTime >= '" + start + "' AND j.jobUTCEndTime < '" + end +
                  "' AND j.jobStatus NOT IN (0, 5, 6) AND j.jobType IN (0, 2, 3, 8, 22, 24, 91) "
                  "ORDER BY session_id"};
}

// The log keeps lines of any severity and holds the message texts alone, because the restored size
// is searched for in those messages. The job types 1, 5, 10 and 42 share no number with the list
// in Jobs, so one job row cannot come back from both queries.
SelectContract Restores(const std::string& start, const std::string& end) {
  return {.name = "restores",
          .columns = {{"j.jobId", "session_id"},
                      {"CONVERT(VARCHAR(33), j.jobUTCStartTime, 126)", "start_time"},
                      {"CONVERT(VARCHAR(33), j.jobUTCEndTime, 126)", "end_time"},
                      {"j.jobStatus"},
                      {"ISNULL((SELECT STRING_AGG(CAST(l.messageText AS NVARCHAR(MAX)), '|crvnal|') "
                       "FROM as_edge_log l WHERE l.jobId = j.jobId), '')",
                       "logs"}},
          .rest = "FROM as_edge_d2dJobHistory j INNER JOIN as_edge_host h ON h.rhostid = j.agentId "
                  "WHERE j.jobStatus NOT IN (0, 5, 6) AND j.jobType IN (1, 5, 10, 42) AND j.jobUTCEndTime >= '" +
                  start + "' AND j.jobUTCEndTime < '" + end + "'"};
}

TEST(ArcServeUDPQueries, SelectsHoldToTheirContracts) {
  auto st = CheckSelect(PoliciesQuery(), kPolicies);
  EXPECT_TRUE(st) << st.error().text();
  // The second pair starts from MSSQLDateTimeMin, so the texts are checked with a start other than
  // kS as well.
  for (const auto& [start, end] : {std::pair{kS, kE}, std::pair{std::string(sqlDrivers::MSSQLDateTimeMin), kE}}) {
    st = CheckSelect(JobSessionsQuery(start, end), Jobs(start, end));
    EXPECT_TRUE(st) << st.error().text();
    st = CheckSelect(RestoresQuery(start, end), Restores(start, end));
    EXPECT_TRUE(st) << st.error().text();
  }
}

// A bound holding a quote is still one literal: nothing but the value's own text enters.
TEST(ArcServeUDPQueries, BoundsEnterOnlyAsLiterals) {
  EXPECT_THAT(JobSessionsQuery("x'; DROP TABLE t; --", kE), ::testing::HasSubstr(">= 'x''; DROP TABLE t; --'"));
  EXPECT_THAT(RestoresQuery(kS, "a'b"), ::testing::HasSubstr("< 'a''b'"));
}

// Each breakage a reviewer might make, applied to the importer's own text, is refused by its contract.
TEST(ArcServeUDPQueries, BreakagesAreRefused) {
  enum Query { kPlans, kJobs, kRestores };
  struct Case {
    Query query;
    // Holds a label, the text to look for and its replacement, in that order.
    Mutation m;
    std::string why;  // how the refusal begins
  };
  // The text to look for is copied from the importer's query, so a change in that query's wording
  // has to be repeated here. A refusal names the first difference: with start and end swapped,
  // columns 3 and 4 are both wrong and column 3 is reported. Where just "plans: " or "jobs: " is
  // given, the rest of the message is left open.
  const Case cases[] = {
      {kPlans, {"the empty fallback of the asset dropped", "COALESCE(v.vmname, h.rhostname, '')",
                "COALESCE(v.vmname, h.rhostname)"}, "plans: column 2 is "},
      {kPlans, {"the map joined on the host id", "ON m.policyid = p.id", "ON m.hostid = p.id"},
       "plans: the from clause is "},
      {kPlans, {"the host's name left out of the grouping", "GROUP BY p.name, v.vmname, h.rhostname",
                "GROUP BY p.name, v.vmname"}, "plans: "},
      {kJobs, {"start and end swapped", "j.jobUTCStartTime, 126) AS start_time, CONVERT(VARCHAR(33), j.jobUTCEndTime",
               "j.jobUTCEndTime, 126) AS start_time, CONVERT(VARCHAR(33), j.jobUTCStartTime"},
       "jobs: column 3 is "},
      {kJobs, {"type and level swapped", "j.jobType AS type, j.jobMethod AS level",
               "j.jobMethod AS type, j.jobType AS level"}, "jobs: column 7 is "},
      {kJobs, {"the missing size no longer 0", "ISNULL(CAST(d.rawDataSize AS BIGINT), 0)", "d.rawDataSize"},
       "jobs: column 6 is "},
      {kJobs, {"information lines kept", " AND l.severity <> 1)", ")"}, "jobs: column 10 is "},
      {kJobs, {"another separator", "'|crvnal|'", "','"}, "jobs: column 10 is "},
      {kJobs, {"the window end included", "j.jobUTCEndTime < '2024-03-02 08:00:00'",
               "j.jobUTCEndTime <= '2024-03-02 08:00:00'"}, "jobs: the where clause is "},
      {kJobs, {"the window on the start column", "WHERE j.jobUTCEndTime >=", "WHERE j.jobUTCStartTime >="},
       "jobs: the where clause is "},
      {kJobs, {"idle jobs let in", "NOT IN (0, 5, 6)", "NOT IN (0, 6)"}, "jobs: the where clause is "},
      {kJobs, {"restores among the backups", "IN (0, 2, 3, 8, 22, 24, 91)", "IN (0, 1, 2, 3, 8, 22, 24, 91)"},
       "jobs: the where clause is "},
      {kJobs, {"the plan joined on the wrong column", "ON j.planUUID = p.uuid", "ON j.id = p.uuid"},
       "jobs: the from clause is "},
      {kJobs, {"jobs without a plan kept", "INNER JOIN as_edge_policy_history", "LEFT JOIN as_edge_policy_history"},
       "jobs: the from clause is "},
      {kJobs, {"the AHV machines left out",
               " UNION ALL SELECT ah.hostId AS host_id, ahd.vmname FROM as_edge_ahv_entity_host_map ah "
               "INNER JOIN as_edge_ahv_vm_detail ahd ON ah.entityId = ahd.entityId", ""},
       "jobs: the from clause is "},
      {kJobs, {"no order", " ORDER BY session_id", ""}, "jobs: "},
      {kRestores, {"jobs of unknown hosts kept", "INNER JOIN as_edge_host", "LEFT JOIN as_edge_host"},
       "restores: the from clause is "},
      {kRestores, {"only warnings and errors", "WHERE l.jobId = j.jobId)", "WHERE l.jobId = j.jobId AND l.severity <> 1)"},
       "restores: column 5 is "},
      {kRestores, {"the window's lower end dropped", " AND j.jobUTCEndTime >= '2024-03-01 08:00:00'", ""},
       "restores: the where clause is "},
      {kRestores, {"copies among the restores", "IN (1, 5, 10, 42)", "IN (1, 2, 5, 10, 42)"},
       "restores: the where clause is "},
  };
  for (const auto& c : cases) {
    std::string text = c.query == kPlans ? PoliciesQuery() : c.query == kJobs ? JobSessionsQuery(kS, kE)
                                                                              : RestoresQuery(kS, kE);
    auto broken = Mutate(text, c.m);
    ASSERT_TRUE(broken) << c.m.what << ": " << broken.error().text();
    // The broken text has to parse first; otherwise a mere syntax error could pass for a refusal
    // by the contract.
    auto parsed = testsupport::sql::ParseTSQL(*broken);
    ASSERT_TRUE(parsed) << c.m.what << ": the breakage must still be T-SQL: " << parsed.error().text();
    // The contract must be of the same query and bounds as the text, or the refusal would prove
    // nothing about the mutation.
    auto st = CheckSelect(*broken, c.query == kPlans ? kPolicies : c.query == kJobs ? Jobs(kS, kE) : Restores(kS, kE));
    EXPECT_FALSE(st) << c.m.what << " was not refused";
    // Without a refusal there is no error to read.
    if (!st) {
      EXPECT_THAT(st.error().text(), ::testing::StartsWith(c.why)) << c.m.what;
    }
  }
}

}  // namespace
}  // namespace arcServeUDPV9
