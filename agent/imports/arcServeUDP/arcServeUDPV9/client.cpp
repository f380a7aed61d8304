#include "imports/arcServeUDP/arcServeUDPV9/client.h"

#include <fmt/format.h>

#include "enums/enums.h"
#include "sqlDrivers/literals.h"
#include "sqlDrivers/setup.h"

namespace arcServeUDPV9 {

namespace {

// A row that cannot be read: the cause names the column, this names the row.
utils::Error RowError(const utils::Error& cause, const std::string& row) {
  return utils::WrapErr(utils::Error(fmt::format("reading {}: {}", row, cause.text()), cause));
}

// The job id of the current row for error texts: column 0 as it came, or NULL.
std::string RowId(const sqlDrivers::Rows& rows) {
  auto id = rows.NullString(0);
  return id && *id ? **id : "NULL";
}

// The machines of virtual hosts (Hyper-V, vSphere, AHV) as (host_id, vmname); a host with several machines
// gives one row per machine.
constexpr const char* kVirtualHosts =
    "(SELECT hv.hostid AS host_id, hv.vmname FROM as_edge_hyperv_host_map hv "
    "UNION ALL SELECT vs.hostId AS host_id, vsd.vmname FROM as_edge_vsphere_entity_host_map vs "
    "INNER JOIN as_edge_vsphere_vm_detail vsd ON vs.entityId = vsd.entityId "
    "UNION ALL SELECT ah.hostId AS host_id, ahd.vmname FROM as_edge_ahv_entity_host_map ah "
    "INNER JOIN as_edge_ahv_vm_detail ahd ON ah.entityId = ahd.entityId)";

// Style 126: ISO 8601 with the letter T, a fraction of a second when there is one.
std::string ISOText(std::string_view column) { return fmt::format("CONVERT(VARCHAR(33), {}, 126)", column); }

// The window on the job's UTC end: start included, end excluded.
std::string Window(const std::string& start, const std::string& end) {
  return fmt::format("j.jobUTCEndTime >= {} AND j.jobUTCEndTime < {}", sqlDrivers::MSSQLLiteral(start),
                     sqlDrivers::MSSQLLiteral(end));
}

}  // namespace

sqlDrivers::Fields ConfigFields(const Config& c) {
  return {{"DatabaseInstance", c.DatabaseInstance}, {"DatabaseHost", c.DatabaseHost},
          {"DatabasePort", c.DatabasePort},         {"DatabaseName", c.DatabaseName},
          {"UseWindowsAuth", c.UseWindowsAuth},     {"Username", c.Username},
          {"Password", c.Password}};
}

std::string PoliciesQuery() {
  return fmt::format(
      "SELECT p.name AS policy, COALESCE(v.vmname, h.rhostname, '') AS server "
      "FROM as_edge_policy p "
      "LEFT JOIN as_edge_policy_hostPolicyMap m ON m.policyid = p.id "
      "LEFT JOIN as_edge_host h ON m.hostid = h.rhostid "
      "LEFT JOIN {} v ON h.rhostid = v.host_id "
      "GROUP BY p.name, v.vmname, h.rhostname",
      kVirtualHosts);
}

std::string JobSessionsQuery(const std::string& start, const std::string& end) {
  const std::string separator = sqlDrivers::MSSQLLiteral(utils::LogSeparator);
  // Each log line is NVARCHAR(MAX) before aggregation, so the joined text is never cut at 8000 bytes.
  const std::string logs = fmt::format(
      "ISNULL((SELECT STRING_AGG(CAST(CONCAT({}, '_', l.severity, '_', l.messageText) AS NVARCHAR(MAX)), {}) "
      "FROM as_edge_log l WHERE l.jobId = j.jobId AND l.severity <> 1), '')",
      ISOText("l.logUtcTime"), separator);
  return fmt::format(
      "SELECT j.jobId AS session_id, p.name AS policy_name, {} AS start_time, {} AS end_time, "
      "j.jobStatus AS status, ISNULL(CAST(d.rawDataSize AS BIGINT), 0) AS size, j.jobType AS type, "
      "j.jobMethod AS level, ISNULL(v.vmname, h.rhostname) AS client, {} AS logs, p.policyxml AS policy_xml, "
      "j.periodRetentionFlag AS retention_flag "
      "FROM as_edge_d2dJobHistory j "
      "INNER JOIN as_edge_host h ON h.rhostid = j.agentId "
      "LEFT JOIN {} v ON h.rhostid = v.host_id "
      "INNER JOIN as_edge_policy_history p ON j.planUUID = p.uuid "
      "LEFT JOIN as_edge_d2dJobHistory_JobDetailInfo d ON j.id = d.jobHistoryId "
      "WHERE {} AND j.jobStatus NOT IN (0, 5, 6) AND j.jobType IN (0, 2, 3, 8, 22, 24, 91) "
      "ORDER BY session_id",
      ISOText("j.jobUTCStartTime"), ISOText("j.jobUTCEndTime"), logs, kVirtualHosts, Window(start, end));
}

std::string RestoresQuery(const std::string& start, const std::string& end) {
  return fmt::format(
      "SELECT j.jobId AS session_id, {} AS start_time, {} AS end_time, j.jobStatus, "
      "ISNULL((SELECT STRING_AGG(CAST(l.messageText AS NVARCHAR(MAX)), {}) FROM as_edge_log l "
      "WHERE l.jobId = j.jobId), '') AS logs "
      "FROM as_edge_d2dJobHistory j "
      "INNER JOIN as_edge_host h ON h.rhostid = j.agentId "
      "WHERE j.jobStatus NOT IN (0, 5, 6) AND j.jobType IN (1, 5, 10, 42) AND {}",
      ISOText("j.jobUTCStartTime"), ISOText("j.jobUTCEndTime"), sqlDrivers::MSSQLLiteral(utils::LogSeparator),
      Window(start, end));
}

utils::Status ArcServeUDPClient::Setup() {
  auto driver = sqlDrivers::Get(enums::SQLDrivers.MSSQL);
  if (!driver) return utils::Fail(utils::WrapErr(driver.error()));
  if (auto st = (*driver)->Setup(config); !st) return utils::Fail(utils::WrapErr(st.error()));
  if (auto st = (*driver)->Connect(); !st) return utils::Fail(utils::WrapErr(st.error()));
  sqlClient = std::move(*driver);
  return utils::Ok();
}

utils::Result<std::vector<utils::Policy>> ArcServeUDPClient::getPolicies() {
  if (!sqlClient) return utils::Failf("the Arcserve UDP database is not connected");
  std::vector<utils::Policy> policies;
  auto st = sqlClient->Query(PoliciesQuery(), [&](sqlDrivers::Rows& rows) -> utils::Status {
    for (int n = 1; rows.Next(); ++n) {
      utils::Policy p;
      if (auto r = rows.Scan(p.PolicyName, p.AssetName); !r)
        return utils::Fail(RowError(r.error(), fmt::format("plan row {}", n)));
      policies.push_back(std::move(p));
    }
    return utils::Ok();
  });
  if (!st) return utils::Fail(st.error());
  return policies;
}

utils::Result<std::vector<Session>> ArcServeUDPClient::getJobSessions(const std::string& start,
                                                                     const std::string& end) {
  if (!sqlClient) return utils::Failf("the Arcserve UDP database is not connected");
  std::vector<Session> sessions;
  auto st = sqlClient->Query(JobSessionsQuery(start, end), [&](sqlDrivers::Rows& rows) -> utils::Status {
    while (rows.Next()) {
      Session s;
      if (auto r = rows.Scan(s.SessionId, s.PolicyName, s.StartTime, s.EndTime, s.Status, s.Size, s.Type, s.Level,
                             s.Client, s.Logs, s.PolicyXML, s.RetentionFlag);
          !r)
        return utils::Fail(RowError(r.error(), "job " + RowId(rows)));
      sessions.push_back(std::move(s));
    }
    return utils::Ok();
  });
  if (!st) return utils::Fail(st.error());
  return sessions;
}

utils::Result<std::vector<RestoreSession>> ArcServeUDPClient::getRestores(const std::string& start,
                                                                         const std::string& end) {
  if (!sqlClient) return utils::Failf("the Arcserve UDP database is not connected");
  std::vector<RestoreSession> restores;
  auto st = sqlClient->Query(RestoresQuery(start, end), [&](sqlDrivers::Rows& rows) -> utils::Status {
    while (rows.Next()) {
      RestoreSession r;
      if (auto s = rows.Scan(r.SessionId, r.StartTime, r.EndTime, r.Status, r.Log); !s)
        return utils::Fail(RowError(s.error(), "restore job " + RowId(rows)));
      restores.push_back(std::move(r));
    }
    return utils::Ok();
  });
  if (!st) return utils::Fail(st.error());
  return restores;
}

}  // namespace arcServeUDPV9
