#pragma once
// Fixture rows of a small product database for the SQL Server tests of the Veeam Backup importer, answered by the
// fake driver: three top-level jobs (a backup job with a local object, a backup copy policy with two workers, a
// backup-to-tape job), their sessions and logs, and two restores. Header-only: the import-pass tests of the
// agent core use it too.
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/sql/fake_driver.h"

namespace testsupport::veeam {

struct SqlServerRun {
  std::string version = "12";   // "" for no version row
  std::string mainHost = "veeam-main";  // "" for no file-server row
};

// The window of these fixtures: 2024-05-01 10:00:00 to 2024-05-02 10:00:00 in the window's own offset.
inline constexpr const char* kStart = "2024-05-01T10:00:00+02:00";
inline constexpr const char* kEnd = "2024-05-02T10:00:00+02:00";
inline constexpr const char* kStartText = "2024-05-01 10:00:00";
inline constexpr const char* kEndText = "2024-05-02 10:00:00";

void AddSqlServerRun(sql::FakeDatabase& db, const SqlServerRun& run = {});


namespace detail {

using sql::FakeResult;
using sql::NamedRow;

// A predicate holding every fragment.
inline std::function<bool(const std::string&)> All(std::initializer_list<std::string> parts) {
  std::vector<std::string> p(parts);
  return [p](const std::string& q) {
    for (const auto& s : p)
      if (q.find(s) == std::string::npos) return false;
    return true;
  };
}

inline FakeResult Named(std::vector<NamedRow> rows, std::vector<std::string> columns) {
  return {.columns = std::move(columns), .named = std::move(rows)};
}

inline NamedRow Session(const std::string& id, const std::string& status, const std::string& options, const std::string& type,
                 const std::string& full) {
  return {{"policy_name", "job name as stored"}, {"status", status}, {"session_id", id},
          {"start_time", "1714557600"},          {"end_time", "1714561200"},
          {"job_options", options.empty() ? sqlDrivers::Cell() : sqlDrivers::Cell(options)},
          {"is_full", full},                     {"creation_time", "2024-05-01 10:00:00.000"},
          {"size", "2048"},                      {"level", full == "1" ? "full" : "incremental"},
          {"type", type},                        {"job_source_type", "1"}};
}

inline const std::vector<std::string> kSessionColumns = {"policy_name", "status",        "session_id", "start_time",
                                                  "end_time",    "job_options",   "is_full",    "creation_time",
                                                  "size",        "level",         "type",       "job_source_type"};

}  // namespace detail

inline void AddSqlServerRun(sql::FakeDatabase& db, const SqlServerRun& run) {
  using namespace detail;
  db.On("FROM [HostComponents]", run.version.empty() ? Named({}, {"version"}) : Named({{{"version", run.version}}}, {"version"}));
  db.On("FROM [Hosts]", run.mainHost.empty() ? Named({}, {"name"}) : Named({{{"name", run.mainHost}}}, {"name"}));

  const std::vector<std::string> policyColumns = {"session_id", "policy_name", "asset", "host_name", "job_type", "obj_type"};
  db.On("FROM BJobs AS bjbs",
        Named({{{"session_id", "a1"}, {"policy_name", "Daily"}, {"asset", "vm1"}, {"host_name", "esx1"},
                {"job_type", "0"}, {"obj_type", "1"}},
               {{"session_id", "a1"}, {"policy_name", "Daily"}, {"asset", "This server"}, {"host_name", "esx1"},
                {"job_type", "0"}, {"obj_type", "1"}},
               {{"session_id", "c1"}, {"policy_name", "Copy"}, {"asset", std::nullopt}, {"host_name", std::nullopt},
                {"job_type", "65"}, {"obj_type", std::nullopt}},
               {{"session_id", "t1"}, {"policy_name", "Tape"}, {"asset", std::nullopt}, {"host_name", std::nullopt},
                {"job_type", "28"}, {"obj_type", std::nullopt}}},
              policyColumns));
  // The tape job: the linked job Daily and the backups of one repository.
  db.On("FROM [BJobs] AS bjs JOIN [LinkedJobs]", Named({{{"policy_name", "Daily"}}}, {"policy_name"}));
  db.On("FROM [LinkedBackupRepositories]",
        Named({{{"linked_backup_repository_id", "r1"}}}, {"linked_backup_repository_id"}));
  db.On("FROM [dbo].[Backup.Model.Backups]", Named({{{"policy_name", "Other"}}}, {"policy_name"}));
  // The copy policy's workers.
  db.On("WHERE bjs.policy_job_id = 'c1'",
        Named({{{"session_id", "w1"}, {"target_file", "f1"}}, {{"session_id", "w2"}, {"target_file", "f2"}}},
              {"session_id", "target_file"}));

  // Sessions: a failed one of Daily with a daily retention, one of the first worker, a tape session.
  const std::string options =
      "<JobOptionsRoot><RetentionType>1</RetentionType><RetainDaysToKeep>14</RetainDaysToKeep></JobOptionsRoot>";
  db.OnMatch(All({"FROM [Backup.Model.JobSessions]", "jbv.job_id = 'a1'"}),
             Named({Session("s1", "2", options, "0", "1")}, kSessionColumns), "sessions of a1");
  db.OnMatch(All({"FROM [Backup.Model.JobSessions]", "jbv.job_id = 'w1'"}),
             Named({Session("s2", "0", "", "65", "0")}, kSessionColumns), "sessions of w1");
  db.OnMatch(All({"FROM [Backup.Model.JobSessions]", "jbv.job_id = 't1'"}),
             Named({Session("s3", "3", "", "28", "1")}, kSessionColumns), "sessions of t1");
  db.OnMatch(All({"FROM [Backup.Model.JobSessions]"}), Named({}, kSessionColumns), "other sessions");

  // Tasks: s1 has no child sessions, so its own tasks count (one without a name); s2 has a child session.
  db.On("bts.session_id = bjs.id WHERE bjs.parent_id = 's2'", Named({{{"object_name", "//fs01/share"}}}, {"object_name"}));
  db.On("bts.session_id = bjs.id WHERE bjs.parent_id", Named({}, {"object_name"}));
  db.On("AS bts WHERE bts.session_id = 's1'",
        Named({{{"object_name", "vm1"}}, {{"object_name", std::nullopt}}, {{"object_name", "This server"}}},
              {"object_name"}));
  db.On("AS bts WHERE bts.session_id", Named({}, {"object_name"}));
  db.On("FROM [Tape.backup_sets]",
        Named({{{"vmname", "vm1"}, {"name", "tapehost"}}, {{"vmname", std::nullopt}, {"name", "tapehost"}},
               {{"vmname", "vm1"}, {"name", "other"}}},
              {"vmname", "name"}));

  // Logs of both branches.
  const std::vector<std::string> logColumns = {"title", "status", "start_time"};
  db.On("[SessionLog] WHERE sessionid = 's1'",
        Named({{{"title", "Disk <C:> full & more"}, {"status", "2"}, {"start_time", "1714557700"}},
               {{"title", "Slow"}, {"status", "1"}, {"start_time", "1714557800"}}},
              logColumns));
  db.On("[SessionLog] WHERE sessionid = 's2'",
        Named({{{"title", "kept out: success"}, {"status", "1"}, {"start_time", "1"}}}, logColumns));
  db.On("[SessionLog] WHERE sessionid", Named({}, logColumns));

  const std::vector<std::string> restoreColumns = {"session_id", "start_time", "end_time", "status", "size"};
  db.On("FROM [Backup.Model.RestoreTaskSessions]",
        Named({{{"session_id", "rs1"}, {"start_time", "1714557600"}, {"end_time", "1714558600"}, {"status", "3"},
                {"size", "0"}},
               {{"session_id", "rs2"}, {"start_time", std::nullopt}, {"end_time", "1714559600"}, {"status", "-1"},
                {"size", "1048576"}}},
              restoreColumns));
}


}  // namespace testsupport::veeam
