/*
 * Collects schedules, restores, backup sessions, retention values and log messages by posting SQL
 * text to the server's command endpoint. Each getter follows the same path: a query builder makes
 * the text, makeRequestPost sends it, and ReadRows flattens the JSON reply into typed rows through
 * the FromJson overloads. Column aliases in the queries are therefore tied to the key names in
 * those overloads. Policies take no time window; restores and job sessions take theirs as text,
 * while retention and log queries take Unix seconds.
 */
#include "imports/IBMStorageProtect/IBMStorageProtectV8122/client.h"

#include <fmt/format.h>

#include "http/client.h"
#include "http/status.h"
#include "sqlDrivers/literals.h"
#include "utils/crypto.h"

namespace IBMStorageProtectV8122 {

using utils::json::All;
using utils::json::Json;
using utils::json::Node;
using utils::json::Read;
using utils::json::ReadOptional;

// The braced list is evaluated in full, left to right, before All sees it, so each field is
// attempted even when an earlier one failed. A failed row can thus be partly filled, including
// fields listed after the failing one.
utils::Status FromJson(const Node& j, TimestampColumn& o) {
  return All({Read(j, "type", o.Type), Read(j, "secs", o.Secs), Read(j, "tzo", o.Tzo)});
}
// DOMAIN_NAME and TCP_NAME go through ReadOptional because PolicyQuery returns NULL in both for
// administrative schedules.
utils::Status FromJson(const Node& j, policyItem& o) {
  return All({ReadOptional(j, "DOMAIN_NAME", o.DomainName), Read(j, "SCHEDULE_NAME", o.ScheduleName),
              Read(j, "NODE_NAME", o.NodeName), ReadOptional(j, "TCP_NAME", o.TcpName)});
}
// SESSION_ID, NODE_NAME and STATUS are aliases given in RestoreQuery (for NUMBER, ENTITY and
// COMPLETION_CODE), so renaming one there means renaming it here.
utils::Status FromJson(const Node& j, restoreItem& o) {
  return All({Read(j, "SESSION_ID", o.SessionId), ReadOptional(j, "DOMAIN_NAME", o.DomainName),
              ReadOptional(j, "NODE_NAME", o.NodeName), ReadOptional(j, "TCP_NAME", o.TcpName),
              Read(j, "START_TIME", o.StartTime), Read(j, "END_TIME", o.EndTime), Read(j, "STATUS", o.Status),
              Read(j, "BYTES", o.Bytes), Read(j, "FAILED", o.Failed)});
}
// Decodes rows of both SummaryQuery and EventsQuery, so the two must keep the same column names.
// Neither selects RETONLY or DEFAULT_RETONLY; those values are queried separately through
// GetJobSessionRetention. EventsQuery sends NULL for the log, activity detail, address and
// sub-entity columns.
utils::Status FromJson(const Node& j, jobSessionItem& o) {
  return All({ReadOptional(j, "DOMAIN_NAME", o.DomainName), Read(j, "SCHEDULE_NAME", o.ScheduleName),
              Read(j, "NODE_NAME", o.NodeName), ReadOptional(j, "TCP_NAME", o.TcpName), Read(j, "STATUS", o.Status),
              Read(j, "START_TIME", o.StartTime), Read(j, "END_TIME", o.EndTime), Read(j, "SIZE", o.Size),
              Read(j, "SESSION_ID", o.SessionId), ReadOptional(j, "ACTION", o.Action), Read(j, "TYPE", o.Type),
              Read(j, "SEVERITY", o.Severity), Read(j, "LOG_DATE", o.LogDate), Read(j, "LOG_MESSAGE", o.LogMessage),
              Read(j, "ACTIVITY_DETAILS", o.ActivityDetails), ReadOptional(j, "ACTIVITY_TYPE", o.ActivityType),
              Read(j, "DAR", o.DomainArchiveRetention), Read(j, "DBR", o.DomainBackupRetention),
              Read(j, "RETONLY", o.Retonly), Read(j, "DEFAULT_RETONLY", o.DefaultRetonly),
              ReadOptional(j, "ADDRESS", o.Address), Read(j, "SUB_ENTITY", o.SubEntity)});
}
utils::Status FromJson(const Node& j, JobSessionRetention& o) {
  return All({Read(j, "RETONLY", o.Retonly), Read(j, "DEFAULT_RETONLY", o.DefaultRetonly)});
}
utils::Status FromJson(const Node& j, JobSessionLog& o) {
  return All({Read(j, "DATE_TIME", o.DateTime), Read(j, "MESSAGE", o.Message)});
}

namespace {

// One result inside a reply: an object whose "items" array holds the rows, each decoded by the
// FromJson of T.
template <typename T>
struct ResultObject {
  std::vector<T> Items;
};
template <typename T>
utils::Status FromJson(const Node& j, ResultObject<T>& o) {
  return Read(j, "items", o.Items);
}

constexpr const char* CommandPath = "/cli/issueCommand";
// Pasted between the parentheses of an SQL IN list by SummaryQuery and EventsQuery, which is why
// the quotes and commas are part of the text. A new activity added here reaches both queries.
constexpr const char* BackupActivities =
    "'BACKUP', 'ARCHIVE', 'REPLICATION', 'NAS Backup', 'NAS Backup to TSM Storage', 'FULL_DBBACKUP', "
    "'INCR_DBBACKUP', 'DIFF_DBBACKUP'";

// A text value inside a query: single quotes, each inner quote doubled.
std::string Quoted(const std::string& v) { return sqlDrivers::StandardLiteral(v); }

}  // namespace

// A reply is an array of arrays of result objects, and the rows of all of them are joined in reply
// order. For example, [[{"items":[a,b]},{"items":[c]}],[{"items":[d]}]] gives a, b, c, d. Empty
// arrays add nothing, so a reply without rows is a success with an empty vector, not an error.
template <typename T>
utils::Result<std::vector<T>> ReadRows(const std::string& body) {
  auto outer = utils::json::Decode<std::vector<std::vector<ResultObject<T>>>>(body);
  if (!outer) return utils::Fail(outer.error());
  std::vector<T> rows;
  for (auto& inner : *outer)
    for (auto& result : inner)
      for (auto& row : result.Items) rows.push_back(std::move(row));
  return rows;
}
// The template body is in this .cpp, so code elsewhere can link only to the row types instantiated
// here. A new row type used outside needs its own line.
template utils::Result<std::vector<policyItem>> ReadRows(const std::string&);
template utils::Result<std::vector<restoreItem>> ReadRows(const std::string&);
template utils::Result<std::vector<jobSessionItem>> ReadRows(const std::string&);
template utils::Result<std::vector<JobSessionRetention>> ReadRows(const std::string&);
template utils::Result<std::vector<JobSessionLog>> ReadRows(const std::string&);

// Decides in LogsQuery whether the numbers in the session list are matched against PROCESS instead
// of SESSION. The three names also appear in BackupActivities and match exactly, including case.
bool isDBBackupJob(const std::string& t) { return t == "FULL_DBBACKUP" || t == "INCR_DBBACKUP" || t == "DIFF_DBBACKUP"; }
bool isArchiveJobType(const std::string& t) { return t == "ARCHIVE"; }

// Two sets of schedules in one result. Client schedules are left-joined to their nodes, so a
// schedule with two nodes gives two rows and one without nodes still gives a row with a NULL node.
// Administrative schedules have no node, so they appear under 'localhost' with no domain.
std::string PolicyQuery() {
  return "SELECT CS.DOMAIN_NAME, CS.SCHEDULE_NAME, A.NODE_NAME, N.TCP_NAME FROM CLIENT_SCHEDULES CS LEFT JOIN "
         "ASSOCIATIONS A ON CS.SCHEDULE_NAME = A.SCHEDULE_NAME AND CS.DOMAIN_NAME = A.DOMAIN_NAME LEFT JOIN "
         "NODESVIEW N ON A.NODE_NAME = N.NODE_NAME AND CS.DOMAIN_NAME = N.DOMAIN_NAME UNION ALL SELECT NULL AS "
         "DOMAIN_NAME, ADMS.SCHEDULE_NAME, 'localhost' AS NODE_NAME, NULL AS TCP_NAME FROM ADMIN_SCHEDULES ADMS "
         "ORDER BY DOMAIN_NAME, SCHEDULE_NAME";
}

// The window texts are the importer's own (digits, "-", ":" and a blank), so they go in as they are.
std::string RestoreQuery(const std::string& start, const std::string& end) {
  // The end time alone decides membership: a restore running from 23:50 to 00:10 belongs to the
  // window holding 00:10. BETWEEN includes both bounds, so windows that share a bound both return
  // a restore ending exactly there.
  return "SELECT NUMBER AS SESSION_ID, N.DOMAIN_NAME, ENTITY AS NODE_NAME, N.TCP_NAME, START_TIME, END_TIME, "
         "COMPLETION_CODE AS STATUS, BYTES, FAILED FROM SUMMARY_EXTENDED SE LEFT JOIN NODESVIEW N ON SE.ENTITY = "
         "N.NODE_NAME WHERE ACTIVITY IN ('RESTORE', 'RETRIEVE', 'IMAGERESTORE') AND END_TIME BETWEEN '" +
         start + "' AND '" + end + "'";
}

// Finds recorded backup and archive activities that ended in the window. The lateral join picks
// one log message per session, the gravest by rank: E is 4, S is 3, W is 2 and D is 1, so a
// session with W and E messages shows the E one. Without such a message the row stays, with NULL
// log columns. The domain comes from the client schedule when one matches, otherwise from the
// node.
std::string SummaryQuery(const std::string& start, const std::string& end) {
  return std::string(
             "SELECT COALESCE(CS.DOMAIN_NAME, N.DOMAIN_NAME) AS DOMAIN_NAME, SE.SCHEDULE_NAME, N.NODE_NAME, "
             "N.TCP_NAME, TO_CHAR(SE.COMPLETION_CODE) AS STATUS, SE.START_TIME, SE.END_TIME, SE.BYTES AS SIZE, "
             "SE.NUMBER AS SESSION_ID, CS.ACTION, SE.ACTIVITY AS TYPE, AL.SEVERITY, AL.DATE_TIME AS LOG_DATE, "
             "AL.MESSAGE AS LOG_MESSAGE, SE.ACTIVITY_DETAILS, SE.ACTIVITY_TYPE, D.ARCHRETENTION AS DAR, "
             "D.BACKRETENTION AS DBR, SE.ADDRESS, SE.SUB_ENTITY FROM SUMMARY_EXTENDED AS SE LEFT JOIN NODESVIEW N "
             "ON SE.ENTITY = N.NODE_NAME LEFT JOIN CLIENT_SCHEDULES CS ON SE.SCHEDULE_NAME = CS.SCHEDULE_NAME AND "
             "N.DOMAIN_NAME = CS.DOMAIN_NAME LEFT JOIN DOMAINSVIEW D ON N.DOMAIN_NAME = D.DOMAIN_NAME LEFT JOIN "
             "EVENTS E ON SE.SCHEDULE_NAME = E.SCHEDULE_NAME AND N.DOMAIN_NAME = E.DOMAIN_NAME AND SE.START_TIME = "
             "E.ACTUAL_START LEFT JOIN LATERAL ( SELECT DATE_TIME, MESSAGE, NODENAME, SESSION, SEVERITY, CASE "
             "SEVERITY WHEN 'D' THEN 1 WHEN 'W' THEN 2 WHEN 'S' THEN 3 WHEN 'E' THEN 4 ELSE 0 END AS SEV_N FROM "
             "ACTLOG AL WHERE SESSION = SE.NUMBER AND AL.DATE_TIME BETWEEN SE.START_TIME AND SE.END_TIME AND "
             "AL.SEVERITY IN ('W', 'E', 'D', 'S') ORDER BY SEV_N DESC FETCH FIRST 1 ROWS ONLY ) AL ON SE.NUMBER = "
             "AL.SESSION WHERE SE.ACTIVITY IN (") +
         BackupActivities + ") AND SE.END_TIME BETWEEN '" + start + "' AND '" + end + "'";
}

// Adds scheduled runs that the event table marks Missed, Severed or Failed. Columns are shaped
// like those of SummaryQuery: the size is 0, and the session number comes from a log message
// written at the completion time, or is -1 when the join finds none. STATUS is the result code as
// text, or the event's status word when there is no code. A run that never began takes its
// scheduled start as START_TIME. TYPE is ARCHIVE for that action and BACKUP for the others.
std::string EventsQuery(const std::string& start, const std::string& end) {
  return std::string(
             "SELECT E.DOMAIN_NAME, E.SCHEDULE_NAME, E.NODE_NAME, N.TCP_NAME, COALESCE(TO_CHAR(E.RESULT), "
             "E.STATUS) AS STATUS, COALESCE(E.ACTUAL_START, E.SCHEDULED_START) AS START_TIME, E.COMPLETED AS "
             "END_TIME, 0 AS SIZE, COALESCE(A.SESSION,-1) AS SESSION_ID, CS.ACTION, CASE CS.ACTION WHEN 'ARCHIVE' "
             "THEN 'ARCHIVE' ELSE 'BACKUP' END AS TYPE, NULL AS SEVERITY, NULL AS LOG_DATE, NULL AS LOG_MESSAGE, "
             "NULL AS ACTIVITY_DETAILS, NULL AS ACTIVITY_TYPE, D.ARCHRETENTION AS DAR, D.BACKRETENTION AS DBR, NULL "
             "AS ADDRESS, NULL AS SUB_ENTITY FROM EVENTS E LEFT JOIN DOMAINSVIEW D ON E.DOMAIN_NAME = D.DOMAIN_NAME "
             "LEFT JOIN NODESVIEW N ON E.NODE_NAME = N.NODE_NAME LEFT JOIN LATERAL ( SELECT DISTINCT ASE.NUMBER, "
             "A.SESSION, E.NODE_NAME AS TEMP_NODENAME, E.SCHEDULE_NAME AS TEMP_SCHEDNAME, A.DATE_TIME FROM ACTLOG A "
             "LEFT JOIN SUMMARY_EXTENDED ASE ON ASE.ACTIVITY_DETAILS LIKE '%' || A.SESSION || '%' AND A.NODENAME = "
             "ASE.ENTITY AND A.SCHEDNAME = ASE.SCHEDULE_NAME AND ASE.START_TIME BETWEEN E.ACTUAL_START AND "
             "E.COMPLETED AND ASE.END_TIME BETWEEN E.ACTUAL_START AND E.COMPLETED AND ASE.ACTIVITY IN (") +
         BackupActivities +
         ") WHERE (A.NODENAME = E.NODE_NAME OR A.MESSAGE LIKE '%' || E.NODE_NAME || '%') AND (A.SCHEDNAME = "
         "E.SCHEDULE_NAME OR A.MESSAGE LIKE '%' || E.SCHEDULE_NAME || '%') AND A.DATE_TIME = E.COMPLETED AND "
         "ASE.NUMBER IS NULL ) A ON A.TEMP_NODENAME = E.NODE_NAME AND A.TEMP_SCHEDNAME = E.SCHEDULE_NAME AND "
         "A.DATE_TIME = E.COMPLETED LEFT JOIN CLIENT_SCHEDULES AS CS ON E.SCHEDULE_NAME = CS.SCHEDULE_NAME AND "
         "E.DOMAIN_NAME = CS.DOMAIN_NAME WHERE E.COMPLETED BETWEEN '" +
         start + "' AND '" + end +
         "' AND E.STATUS IN ('Missed', 'Severed', 'Failed') AND A.NUMBER IS NULL AND E.NODE_NAME IS NOT NULL AND "
         "CS.ACTION IN ('MACRO', 'COMMAND', 'ARCHIVE', 'INCREMENTAL', 'SELECTIVE', 'BACKUP', 'IMAGEBACKUP')";
}

// Looks up the retention of one object the node stored in the window, next to the value of its
// domain's default management class. The window is Unix seconds, added to the 1970 timestamp
// inside the SQL. A longer one is cut from its end: start 1000 and end 10000 becomes 1000 to 4600,
// while exactly 3600 seconds stays whole.
std::string RetentionQuery(int64_t start, int64_t end, const std::string& nodeName, const std::string& type) {
  // At most one hour of the node's objects.
  if (end - start > 3600) end = start + 3600;
  // Archives and backups live in different tables with different copy groups: archives take
  // RETVER, everything else takes RETONLY.
  if (isArchiveJobType(type))
    return fmt::format(
        "SELECT TO_CHAR(ARCG.RETVER) AS RETONLY, TO_CHAR(ARCGD.RETVER) AS DEFAULT_RETONLY FROM ARCHIVES A LEFT JOIN "
        "AR_COPYGROUPS ARCG ON A.CLASS_NAME = ARCG.CLASS_NAME LEFT JOIN NODESVIEW N ON A.NODE_NAME = N.NODE_NAME "
        "LEFT JOIN DOMAINSVIEW D ON N.DOMAIN_NAME = D.DOMAIN_NAME LEFT JOIN AR_COPYGROUPS ARCGD ON "
        "ARCGD.CLASS_NAME = D.DEFMGMTCLASS WHERE TYPE != 'DIR' AND ARCHIVE_DATE BETWEEN TIMESTAMP('1970-01-01 "
        "00:00:00') + {} SECONDS AND TIMESTAMP('1970-01-01 00:00:00') + {} SECONDS AND A.NODE_NAME = {} ORDER BY "
        "RETONLY, DEFAULT_RETONLY FETCH FIRST 1 ROWS ONLY",
        start, end, Quoted(nodeName));
  // The node name is quoted as an SQL literal, so O'Neil is sent as 'O''Neil' and cannot end the
  // text early.
  return fmt::format(
      "SELECT TO_CHAR(BUCG.RETONLY), TO_CHAR(BUCGD.RETONLY) AS DEFAULT_RETONLY FROM BACKUPS B LEFT JOIN "
      "BU_COPYGROUPS BUCG ON B.CLASS_NAME = BUCG.CLASS_NAME LEFT JOIN NODESVIEW N ON B.NODE_NAME = N.NODE_NAME LEFT "
      "JOIN DOMAINSVIEW D ON N.DOMAIN_NAME = D.DOMAIN_NAME LEFT JOIN BU_COPYGROUPS BUCGD ON BUCGD.CLASS_NAME = "
      "D.DEFMGMTCLASS WHERE TYPE != 'DIR' AND BACKUP_DATE BETWEEN TIMESTAMP('1970-01-01 00:00:00') + {} SECONDS "
      "AND TIMESTAMP('1970-01-01 00:00:00') + {} SECONDS AND B.NODE_NAME = {} ORDER BY RETONLY, DEFAULT_RETONLY "
      "FETCH FIRST 1 ROWS ONLY",
      start, end, Quoted(nodeName));
}

// Builds the activity log query for one job. Database backups are server processes with no node or
// schedule, so for them the list is matched against PROCESS and the names are ignored. Other jobs
// are matched by node and schedule, either in their own columns or mentioned in the message text.
std::optional<std::string> LogsQuery(int64_t start, int64_t end, const std::string& node, const std::string& schedule,
                                     const std::string& sessionList, const std::string& type) {
  // With nothing to narrow it, the query would return the window's messages of all jobs.
  if (node.empty() && schedule.empty() && sessionList.empty()) return std::nullopt;
  std::string q = fmt::format(
      "SELECT DATE_TIME, MESSAGE FROM ACTLOG WHERE DATE_TIME BETWEEN TIMESTAMP('1970-01-01 00:00:00') + {} SECONDS "
      "AND TIMESTAMP('1970-01-01 00:00:00') + {} SECONDS AND SEVERITY IN ('W', 'E', 'D', 'S')",
      start, end);
  // sessionList holds whole numbers joined by commas only (the caller builds it so).
  if (isDBBackupJob(type))
    return q + " AND ORIGINATOR = 'SERVER' AND NODENAME IS NULL AND SCHEDNAME IS NULL AND PROCESS IN (" + sessionList + ")";
  // Both stay empty without a schedule, which leaves the node as the only name condition. With
  // schedule DAILY they become a match on SCHEDNAME 'DAILY' and on messages containing '%DAILY%'.
  std::string whereSchedule, messageSchedule;
  if (!schedule.empty()) {
    whereSchedule = " AND SCHEDNAME = " + Quoted(schedule);
    messageSchedule = " AND MESSAGE LIKE " + Quoted("%" + schedule + "%");
  }
  const std::string nodeLike = Quoted("%" + node + "%");
  // The outer parentheses hold the OR alternatives together. AND binds tighter than OR in SQL, so
  // without them the time window, the severity filter and the session filter below would each
  // apply to only some alternatives.
  q += " AND ((ORIGINATOR = 'SERVER' AND NODENAME IS NULL AND SCHEDNAME IS NULL AND (MESSAGE LIKE " + nodeLike + " " +
       messageSchedule + ")) OR ((NODENAME = " + Quoted(node) + " " + whereSchedule + ") OR (MESSAGE LIKE " +
       nodeLike + " " + messageSchedule + ")))";
  if (!sessionList.empty()) q += " AND SESSION IN (" + sessionList + ")";
  return q;
}

std::shared_ptr<IBMStorageProtectClient> GetClient(Config config) {
  return std::make_shared<IBMStorageProtectClient>(std::move(config));
}

// Sends one SQL command and returns the raw reply body; decoding is left to the caller.
utils::Result<std::string> IBMStorageProtectClient::makeRequestPost(const std::string& path, const std::string& sql) {
  http::Request req{.method = "POST", .url = config.ApiUrl + "/oc/api" + path};
  // Credentials go with each request, so there is no login step or session to renew. Basic
  // authentication splits the pair at the first colon, so the user name must not contain one.
  req.headers = {{"Content-Type", "text/plain"},
                 {"Accept", "application/json"},
                 {"OC-API-VERSION", "1.0"},
                 {"Authorization", "Basic " + utils::crypto::Base64Encode(config.Username + ":" + config.Password)}};
  req.body = sql;
  // The limit is set per query. GetJobSessions sends two in turn, so its limits add up to 1200
  // seconds.
  req.timeout = std::chrono::seconds(600);
  auto res = http::Send(req);
  if (!res) return utils::Fail(res.error());
  // Other codes count as failures, even other 2xx ones such as 204, since the callers need a body
  // to decode.
  if (res->status == 200 || res->status == 201) return std::move(res->body);
  return utils::Fail(utils::Error::WithStatus(fmt::format("status: {}. path: {}. response body: {}. request body: {}",
                                                          http::StatusText(res->status), path, utils::CutBody(res->body), sql),
                                              static_cast<int>(res->status)));
}

utils::Result<std::vector<policyItem>> IBMStorageProtectClient::GetPolicies() {
  auto body = makeRequestPost(CommandPath, PolicyQuery());
  if (!body) return utils::Fail(utils::WrapErr(body.error()));
  auto rows = ReadRows<policyItem>(*body);
  if (!rows) return utils::Fail(utils::WrapErr(rows.error()));
  return rows;
}

utils::Result<std::vector<restoreItem>> IBMStorageProtectClient::GetRestores(const std::string& start,
                                                                             const std::string& end) {
  auto body = makeRequestPost(CommandPath, RestoreQuery(start, end));
  if (!body) return utils::Fail(utils::WrapErr(body.error()));
  auto rows = ReadRows<restoreItem>(*body);
  // The raw body goes along with a decoding error, as the error alone would not show what the
  // server sent.
  if (!rows) return utils::Fail(utils::WrapErrWithDebug(rows.error(), *body));
  return rows;
}

// Joins recorded activities with failed scheduled runs into one list. Both requests must succeed
// and both replies must decode; otherwise no rows are returned, so a caller never takes half a
// window for a whole one.
utils::Result<std::vector<jobSessionItem>> IBMStorageProtectClient::GetJobSessions(const std::string& start,
                                                                                   const std::string& end) {
  auto summary = makeRequestPost(CommandPath, SummaryQuery(start, end));
  if (!summary) return utils::Fail(utils::WrapErr(summary.error()));
  auto events = makeRequestPost(CommandPath, EventsQuery(start, end));
  if (!events) return utils::Fail(utils::WrapErr(events.error()));
  auto rows = ReadRows<jobSessionItem>(*summary);
  if (!rows) return utils::Fail(utils::WrapErrWithDebug(rows.error(), *summary));
  auto more = ReadRows<jobSessionItem>(*events);
  if (!more) return utils::Fail(utils::WrapErrWithDebug(more.error(), *events));
  // Summary rows come first, then event rows: 3 and 2 give 5. Nothing is sorted or compared here,
  // so callers must not rely on time order.
  for (auto& r : *more) rows->push_back(std::move(r));
  return rows;
}

utils::Result<JobSessionRetention> IBMStorageProtectClient::GetJobSessionRetention(int64_t start, int64_t end,
                                                                                   const std::string& nodeName,
                                                                                   const std::string& type) {
  auto body = makeRequestPost(CommandPath, RetentionQuery(start, end, nodeName, type));
  if (!body) return utils::Fail(body.error());
  auto rows = ReadRows<JobSessionRetention>(*body);
  if (!rows) return utils::Fail(rows.error());
  // No matching object is a normal outcome and gives a default record, so an error here means the
  // request or the decoding failed.
  if (rows->empty()) return JobSessionRetention{};
  return rows->front();
}

utils::Result<std::vector<JobSessionLog>> IBMStorageProtectClient::GetJobSessionLogs(
    int64_t start, int64_t end, const std::string& nodeName, const std::string& scheduleName,
    const std::string& sessionList, const std::string& type) {
  auto q = LogsQuery(start, end, nodeName, scheduleName, sessionList, type);
  // LogsQuery had nothing to filter on, so the answer is an empty list without contacting the
  // server.
  if (!q) return std::vector<JobSessionLog>{};
  auto body = makeRequestPost(CommandPath, *q);
  if (!body) return utils::Fail(utils::WrapErr(body.error()));
  auto rows = ReadRows<JobSessionLog>(*body);
  if (!rows) return utils::Fail(utils::WrapErrWithDebug(rows.error(), *body));
  return rows;
}

}  // namespace IBMStorageProtectV8122
