/*
 * Feeds a fake database with policy, job and restore rows and states the records expected from
 * them. The rows are registered under fragments of the SQL text, and the expected lists follow the
 * same row order. Inputs and expectations are tied by hand-computed values such as epoch seconds,
 * expiry times and byte counts, so changing a row means changing its counterpart too.
 */
#pragma once
// One run's worth of Arcserve UDP console rows for the fake SQL driver, with the records the importer must send.
// Window: 2024-03-01T10:00:00+02:00 .. 2024-03-02T10:00:00+02:00, so the queries carry the UTC bounds
// '2024-03-01 08:00:00' and '2024-03-02 08:00:00'.
#include <string>
#include <vector>

#include "support/sql/fake_driver.h"
#include "utils/records.h"

namespace arcServeUDPV9::testdata {

inline const std::string kStart = "2024-03-01T10:00:00+02:00";
inline const std::string kEnd = "2024-03-02T10:00:00+02:00";
inline const std::string kQueryStart = "2024-03-01 08:00:00";
inline const std::string kQueryEnd = "2024-03-02 08:00:00";

inline const std::vector<std::string> kPolicyColumns = {"policy", "server"};
// These names and their order match the row built by Job(), just as the other two lists match the
// policy and restore rows; a rename has to be made in both places.
inline const std::vector<std::string> kJobColumns = {"session_id", "policy_name", "start_time", "end_time",
                                                     "status",     "size",        "type",       "level",
                                                     "client",     "logs",        "policy_xml", "retention_flag"};
inline const std::vector<std::string> kRestoreColumns = {"session_id", "start_time", "end_time", "jobStatus", "logs"};

// A plan keeping 7 daily and 14 configured recovery points, over several lines as the console stores it.
inline const std::string kPlanXML =
    "<ns2:plan xmlns:ns2=\"http://udp\">\n"
    "  <ns2:backupConfiguration>\n"
    "    <ns2:destination>\\\\nas\\udp</ns2:destination>\n"
    "    <ns2:retentionCount>14</ns2:retentionCount>\n"
    "  </ns2:backupConfiguration>\n"
    "  <ns2:daySchedule><ns2:enabled>true</ns2:enabled><ns2:retentionCount>7</ns2:retentionCount></ns2:daySchedule>\n"
    "</ns2:plan>";

// Log entries below are joined with the shared separator instead of a literal, so the fixture
// follows a change to it.
inline const std::string kSep = utils::LogSeparator;

// Times, size and plan are the same for each job; the parameters carry what decides status, kind,
// level, client, logs and retention. The start has a fraction that the expected epoch value drops.
inline testsupport::sql::NamedRow Job(const std::string& id, const std::string& client, const std::string& status,
                                      const std::string& type, const std::string& level, const std::string& logs,
                                      const std::string& flag) {
  return {{"session_id", id},
          {"policy_name", "Daily VMs"},
          {"start_time", "2024-03-01T09:30:00.123"},
          {"end_time", "2024-03-01T09:45:10"},
          {"status", status},
          {"size", "1073741824"},
          {"type", type},
          {"level", level},
          {"client", client},
          {"logs", logs},
          {"policy_xml", kPlanXML},
          {"retention_flag", flag}};
}

// Rows as SQL Server returns them, by column name; the restore query is told apart by its job types.
inline void AddRun(testsupport::sql::FakeDatabase& db) {
  // The last row has a plan without a server, which is still expected as a policy with an empty
  // server name.
  db.On("FROM as_edge_policy p",
        {.named = {{{"policy", "Daily VMs"}, {"server", "vm-a"}},
                   {{"policy", "Daily VMs"}, {"server", "vm-b"}},
                   {{"policy", "Empty plan"}, {"server", ""}}}});
  // Session 301 hides its restored size in the log text, and its end time has a fraction of .997.
  // Session 302 has no log at all.
  db.On("j.jobType IN (1, 5, 10, 42)",
        {.named = {{{"session_id", "301"},
                    {"start_time", "2024-03-01T12:00:00"},
                    {"end_time", "2024-03-01T12:10:00.997"},
                    {"jobStatus", "1"},
                    {"logs", "Restore job started." + kSep + "Restored 1.5 KB in 3 files."}},
                   {{"session_id", "302"},
                    {"start_time", "2024-03-01T13:00:00"},
                    {"end_time", "2024-03-01T13:00:05"},
                    {"jobStatus", "3"},
                    {"logs", ""}}}});
  // Session 101 comes twice, once per client, and is expected as two sessions rather than one
  // merged record. Its first row has a log line that must not appear in the result, because the
  // job finished.
  db.On("FROM as_edge_d2dJobHistory j",
        {.named = {Job("101", "vm-a", "1", "0", "0", "2024-03-01T09:31:00_2_ignored for a finished job", "1"),
                   Job("101", "vm-b", "1", "0", "0", "", "1"),
                   Job("102", "fileserver", "3", "22", "1",
                       "2024-03-01T09:40:00.500_4_Disk full" + kSep + "2024-03-01T09:41:00_2_Retrying_later", "3")}});
}

// 09:30:00 UTC on 2024-03-01 is 1709285400; the daily plan keeps 7 days, the configuration 14.
inline std::vector<utils::JobSession> ExpectedJobSessions() {
  // The end is 910 seconds after the start: 09:30:00 to 09:45:10, fractions ignored.
  const int64_t start = 1709285400, end = 1709286310;
  // Each entry reads time_level_message, where 4 becomes "Error" and 2 "Warning". Just the first
  // two underscores separate fields, so "Retrying_later" stays whole. 09:40:00.500 becomes
  // 1709286000, which is the start plus 600.
  const std::string logs =
      R"([{"date":"1709286000","error_code":"Error","message":"Disk full"},)"
      R"({"date":"1709286060","error_code":"Warning","message":"Retrying_later"}])";
  // Retention flag "1" picks the daily count, giving 1709285400 + 7 * 86400 = 1709890200; flag "3"
  // falls to the configured 14, giving 1710495000. Type "0" maps to backup and "22" to
  // replication, level "0" to full and "1" to incremental.
  return {
      {"Daily VMs", "Finished", start, end, "1073741824", "101", "full", start + 7 * 86400, "backup",
       R"([{"name":"vm-a"}])", ""},
      {"Daily VMs", "Finished", start, end, "1073741824", "101", "full", start + 7 * 86400, "backup",
       R"([{"name":"vm-b"}])", ""},
      {"Daily VMs", "Failed", start, end, "1073741824", "102", "incremental", start + 14 * 86400, "replication",
       R"([{"name":"fileserver"}])", logs},
  };
}

inline std::vector<utils::Policy> ExpectedPolicies() {
  return {{"Daily VMs", "vm-a"}, {"Daily VMs", "vm-b"}, {"Empty plan", ""}};
}

// "1.5 KB" counts in units of 1024, hence 1536, while an empty log yields "0". The end
// 12:10:00.997 is cut to 1709295000, not rounded up.
inline std::vector<utils::RestoreEvidence> ExpectedRestores() {
  return {{"301", 1709294400, 1709295000, "Finished", "1536"}, {"302", 1709298000, 1709298005, "Failed", "0"}};
}

}  // namespace arcServeUDPV9::testdata
