/*
 * Reads policies, backup job sessions and restores out of the Backup Exec database, each kind
 * through its own query text and row reader. Setup has to succeed first: it puts the connected
 * driver in the shared sqlClient, which RunQuery then uses. RunQuery hands the rows one by one to
 * the reader and returns the list only if the whole query succeeds. The readers take columns by
 * position, so a SELECT list and the Scan call that reads it must change together.
 */
#include "imports/backupExec/backupExecV24/client.h"

#include <fmt/format.h>

#include "enums/enums.h"
#include "imports/backupExec/backupExecV24/jobSession.h"
#include "sqlDrivers/literals.h"
#include "sqlDrivers/setup.h"

namespace backupExecV24 {

namespace {

using sqlDrivers::MSSQLEpochSeconds;
using sqlDrivers::MSSQLLiteral;

// The uniqueidentifier column of the current row as its raw bytes; NULL reads as no bytes.
utils::Result<std::string> IdBytes(const sqlDrivers::Rows& rows) {
  // A NULL id is not an error at this point. It goes on as zero bytes and is refused later by
  // sessionIdOf, which reports "got 0 bytes".
  if (rows.IsNull(0)) return std::string();
  return rows.Bytes(0);
}

// The row's id for error texts: SQL Server's own display of a uniqueidentifier, else what came.
std::string RowId(const sqlDrivers::Rows& rows) {
  auto bytes = IdBytes(rows);
  if (!bytes) return "?";
  if (rows.IsNull(0)) return "NULL";
  // Only a 16-byte value is shown in SQL Server's form. Other lengths, or a failed conversion,
  // fall through to hex: the five bytes of "short" become 0x73686F7274.
  if (bytes->size() == 16)
    if (auto shown = rows.String(0)) return *shown;
  std::string hex = "0x";
  // Taking each byte as unsigned keeps values above 0x7F from turning negative, so every byte
  // gives exactly two digits.
  for (unsigned char b : *bytes) hex += fmt::format("{:02X}", b);
  return hex;
}

// A row that cannot be read: the cause names the column, this names the row.
utils::Error RowError(const utils::Error& cause, const std::string& row,
                      std::source_location at = std::source_location::current()) {
  // The default argument is evaluated where RowError is called, so the reported path points at the
  // row reader that failed and not at this helper.
  return utils::WrapErr(utils::Error(fmt::format("reading {}: {}", row, cause.text()), cause), at);
}

// Joined by "||" with the first separator cut off; NULL when the subquery has no rows. The XML path
// concatenation writes &, < and > entity-escaped.
std::string JoinedBySeparator(const std::string& element, const std::string& fromWhere) {
  // STUFF removes two characters from position 1, so '||a||b' becomes 'a||b'. fromWhere carries
  // both the table and its WHERE clause, and may refer to the outer query's row.
  return fmt::format("STUFF((SELECT '||' + {} FROM {} FOR XML PATH('')), 1, 2, '')", element, fromWhere);
}

// Item is deduced from the reader. Nothing here checks that the query's columns suit it, so the
// caller has to pair them.
template <typename Item>
utils::Result<std::vector<Item>> RunQuery(const std::string& query,
                                          utils::Result<Item> (*read)(const sqlDrivers::Rows&)) {
  if (!sqlClient) return utils::Fail(utils::Error("sql: database is closed"));
  std::vector<Item> items;
  // The first unreadable row ends the loop with the reader's error as the callback's status.
  auto st = sqlClient->Query(query, [&](sqlDrivers::Rows& rows) -> utils::Status {
    while (rows.Next()) {
      auto item = read(rows);
      if (!item) return utils::Fail(item.error());
      items.push_back(std::move(*item));
    }
    return utils::Ok();
  });
  if (!st) return utils::Fail(st.error());
  return items;
}

}  // namespace

// The list is written by hand, so a field added to Config reaches the driver's fields only if it
// is added here too.
sqlDrivers::Fields ConfigFields(const Config& c) {
  return {{"DatabaseInstance", c.DatabaseInstance}, {"DatabaseHost", c.DatabaseHost},
          {"DatabasePort", c.DatabasePort},         {"DatabaseName", c.DatabaseName},
          {"UseWindowsAuth", c.UseWindowsAuth},     {"Username", c.Username},
          {"Password", c.Password}};
}

// The LEFT JOINs keep a policy that has no resource, with a NULL assetName. A policy with two
// assets gives two rows, and the GROUP BY over all selected columns folds repeated pairs into one.
std::string PolicyQuery() {
  return "SELECT p.PolicyID, p.PolicyName, rc.UserDefinedName AS assetName "
         "FROM Policy p "
         "LEFT JOIN vwUIScriptPerPolicyResource vmUISPR ON vmUISPR.PolicyID = p.PolicyID "
         "LEFT JOIN Resource r ON r.ServerName = vmUISPR.ServerName "
         "LEFT JOIN ResourceContainer rc ON rc.ServerID = r.ServerID "
         "GROUP BY p.PolicyID, p.PolicyName, rc.UserDefinedName";
}

namespace {

// The columns the job session and restore queries share, and the window filter on the end time.
std::string HistoryColumns() {
  // These are columns 0 to 4 of both queries, so a change of order affects both row readers. The
  // enclosing query must name JobHistorySummary jhs.
  return fmt::format(
      "jhs.JobHistoryID AS sessionId, {} AS startTime, {} AS endTime, jhs.FinalJobStatus AS status, "
      "jhs.TotalDataSizeBytes AS size",
      MSSQLEpochSeconds("jhs.ActualStartTime"), MSSQLEpochSeconds("jhs.EndTime"));
}

// The window is half open: a job that ends exactly at end belongs to the next window, so adjoining
// windows never take it twice. A NULL EndTime satisfies neither comparison and the row is left
// out.
std::string WindowFilter(const std::string& start, const std::string& end, int taskType) {
  return fmt::format("WHERE jhs.FinalJobStatus != 16 AND jhs.EndTime >= {} AND jhs.EndTime < {} AND "
                     "jhs.TaskTypeID = {}",
                     MSSQLLiteral(start), MSSQLLiteral(end), taskType);
}

}  // namespace

std::string JobSessionQuery(const std::string& start, const std::string& end) {
  std::string assets = JoinedBySeparator(
      "rc.UserDefinedName", "ResourceContainer rc WHERE rc.ResourceContainerID = jhs.ResourceContainerIDList");
  // The status test sits inside the subquery, so a job whose status equals isSuccess keeps its row
  // but gets NULL logs. The date and error code are converted to text because + with a number
  // would attempt arithmetic.
  std::string logs = JoinedBySeparator(
      fmt::format("'message::' + vil.AlertMessage + ', date::' + CONVERT(VARCHAR(50), {}) + ', errorCode::' + "
                  "CONVERT(VARCHAR(50), vil.AppEventID)",
                  MSSQLEpochSeconds("vil.AlertDate")),
      fmt::format("vwReportInfoLogs vil WHERE vil.JobHistoryID = jhs.JobHistoryID AND jhs.FinalJobStatus != {}",
                  isSuccess));
  // After the five shared columns come PolicyName (5), assets (6), logs (7), expirationAt (8) and
  // jobLevel (9). The expiry is the start time plus the retention hours: a start of 1714568400
  // with 24 hours gives 1714654800.
  return fmt::format(
      "SELECT {}, p.PolicyName, {} AS assets, {} AS logs, {} AS expirationAt, td.DefinitionName AS jobLevel "
      "FROM dbo.JobHistorySummary jhs "
      "INNER JOIN Jobs j ON j.JobID = jhs.JobID "
      "LEFT JOIN TaskDefinition td ON j.TaskDefinitionID = td.TaskDefinitionID "
      "LEFT JOIN Policy p ON p.PolicyID = jhs.PolicyID "
      "{}",
      HistoryColumns(), assets, logs,
      MSSQLEpochSeconds("DATEADD(HOUR, jhs.DataRetentionHours, jhs.ActualStartTime)"), WindowFilter(start, end, 200));
}

std::string RestoreQuery(const std::string& start, const std::string& end) {
  return fmt::format("SELECT {} FROM dbo.JobHistorySummary jhs {}", HistoryColumns(), WindowFilter(start, end, 600));
}

utils::Result<policyItem> ReadPolicyRow(const sqlDrivers::Rows& rows) {
  std::string id;
  policyItem item;
  // Optional because the query's LEFT JOINs can leave the asset NULL; it then becomes the empty
  // string.
  std::optional<std::string> asset;
  if (auto st = rows.Scan(id, item.PolicyName, asset); !st) {
    // Column 0 may itself be what failed, so it is read again in a form that accepts NULL. The
    // text is then "policy 7" or "policy NULL".
    auto shown = rows.NullString(0);
    return utils::Fail(RowError(st.error(), "policy " + (shown && *shown ? **shown : std::string("NULL"))));
  }
  item.AssetName = asset.value_or("");
  return item;
}

utils::Result<jobSessionItem> ReadJobSessionRow(const sqlDrivers::Rows& rows) {
  auto bytes = IdBytes(rows);
  if (!bytes) return utils::Fail(RowError(bytes.error(), "job " + RowId(rows)));
  int64_t start = 0, end = 0, expirationAt = 0;
  int64_t status = 0;
  // Unsigned 64-bit, so a negative size fails the scan while values up to 18446744073709551615
  // fit.
  uint64_t size = 0;
  std::string policyName, assets, jobLevel;
  std::optional<std::string> logs;
  // The optional lets a NULL id pass the scan, which leaves the verdict on the id to sessionIdOf.
  std::optional<std::string> skipId;  // read above as bytes
  if (auto st = rows.Scan(skipId, start, end, status, size, policyName, assets, logs, expirationAt, jobLevel); !st)
    return utils::Fail(RowError(st.error(), "job " + RowId(rows)));

  auto assetsJson = parseAsserts(assets);
  if (!assetsJson) return utils::Fail(assetsJson.error());
  std::string logsJson;
  // NULL logs leave the text empty without calling parseLogs.
  if (logs) {
    auto parsed = parseLogs(*logs, status);
    if (!parsed) return utils::Fail(parsed.error());
    logsJson = std::move(*parsed);
  }
  // Checked after the scan, so a row with both a bad column and a bad id reports the column.
  auto id = sessionIdOf(*bytes);
  if (!id) return utils::Fail(id.error());

  jobSessionItem item;
  item.PolicyName = std::move(policyName);
  item.Status = std::to_string(status);
  item.StartTime = start;
  item.EndTime = end;
  item.Size = std::to_string(size);
  item.SessionId = std::move(*id);
  item.Level = getJobLevel(jobLevel);
  item.ExpirationAt = expirationAt;
  item.Type = utils::JobTypeBackup;
  item.Assets = std::move(*assetsJson);
  item.Logs = std::move(logsJson);
  return item;
}

utils::Result<restoreItem> ReadRestoreRow(const sqlDrivers::Rows& rows) {
  auto bytes = IdBytes(rows);
  if (!bytes) return utils::Fail(RowError(bytes.error(), "restore job " + RowId(rows)));
  restoreItem item;
  uint64_t size = 0;
  std::optional<std::string> skipId;  // read above as bytes
  // Status is scanned straight into a string here, whereas the job reader goes through a number
  // because parseLogs needs one.
  if (auto st = rows.Scan(skipId, item.StartTime, item.EndTime, item.Status, size); !st)
    return utils::Fail(RowError(st.error(), "restore job " + RowId(rows)));
  auto id = sessionIdOf(*bytes);
  if (!id) return utils::Fail(utils::WrapErr(id.error()));
  item.SessionId = std::move(*id);
  item.Size = std::to_string(size);
  return item;
}

std::unique_ptr<BackupExecClient> GetClient(const Config& config) { return std::make_unique<BackupExecClient>(config); }

utils::Status BackupExecClient::Setup() {
  // Dropped first, so after a failed Setup RunQuery reports a closed database instead of using the
  // earlier connection.
  sqlClient.reset();
  auto driver = sqlDrivers::Get(enums::SQLDrivers.MSSQL);
  if (!driver) return utils::Fail(utils::WrapErr(driver.error()));
  if (auto st = (*driver)->Setup(config); !st) return utils::Fail(utils::WrapErr(st.error()));
  if (auto st = (*driver)->Connect(); !st) return utils::Fail(utils::WrapErr(st.error()));
  // The driver is published only once connected; until then the local owns it and frees it on an
  // early return.
  sqlClient = std::move(*driver);
  return utils::Ok();
}

utils::Result<std::vector<policyItem>> BackupExecClient::GetPolicies() { return RunQuery(PolicyQuery(), ReadPolicyRow); }

utils::Result<std::vector<jobSessionItem>> BackupExecClient::GetJobSessions(const std::string& start,
                                                                           const std::string& end) {
  return RunQuery(JobSessionQuery(start, end), ReadJobSessionRow);
}

utils::Result<std::vector<restoreItem>> BackupExecClient::GetRestores(const std::string& start,
                                                                     const std::string& end) {
  return RunQuery(RestoreQuery(start, end), ReadRestoreRow);
}

}  // namespace backupExecV24
