/*
 * Builds a small backup-product database in a real PostgreSQL server for the importer's queries to
 * run against. A test connects with ConnectTestDatabase, calls CreateSchema to drop and recreate
 * the tables, then FillInstallation to insert the rows; both send their statements through Exec,
 * which stops at the first failure. Rows are tied together by ids made with Id from small fixed
 * numbers. CreateSchema destroys whatever these tables held, so the configured database must be
 * one kept for tests.
 */
#include "support/imports/veeam/pg_database.h"

#include <fmt/format.h>

#include "sqlDrivers/postgres/postgres.h"
#include "sqlDrivers/setup.h"
#include "support/sql/pg_server.h"

namespace testsupport::veeam {

namespace {
// The test database's login as a driver record.
struct Login {
  sqlDrivers::PostgresConfig c;
};
// Flattens the login into name and value pairs, using the field names of PostgresConfig as keys.
sqlDrivers::Fields ConfigFields(const Login& l) {
  return {{"DatabaseHost", l.c.DatabaseHost}, {"DatabasePort", l.c.DatabasePort}, {"DatabaseName", l.c.DatabaseName},
          {"Username", l.c.Username},         {"Password", l.c.Password}};
}

// A dotted name is one quoted identifier in the public schema, not a schema and a table, so the
// quotes are part of the string. Each table created below has to be listed here too; otherwise its
// CREATE TABLE fails the second time CreateSchema runs on the same database.
const std::vector<std::string> kTables = {
    "physicalhosts", "hostcomponents", "hosts", "fileservers", "bjobs", "\"wmiserver.objectsinjobsview\"",
    "linkedjobs", "linkedbackuprepositories", "\"backup.model.backups\"", "\"tape.jobs\"", "\"tape.hosts\"",
    "\"backup.model.jobsessions\"", "\"backup.model.backupjobsessions\"", "\"backup.model.backuptasksessions\"",
    "\"tape.backup_sets\"", "\"tape.file_versions\"", "\"tape.storages\"", "\"backup.model.oibs\"",
    "\"backup.model.oibssensitiveinfo\"", "sessionlog", "\"wmiserver.mediapoolsview\"",
    "\"backup.model.restoretasksessions\"", "\"audit.restoreditems\""};
}  // namespace

// Pads the number to the last twelve digits of a fixed UUID pattern: Id(40) is
// 00000000-0000-4000-8000-000000000040. The same number gives the same id each time, which is how
// rows in different tables refer to each other. n must not be negative, as a minus sign would make
// the UUID invalid.
std::string Id(int n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }

utils::Result<std::unique_ptr<sqlDrivers::SQLDriver>> ConnectTestDatabase() {
  auto c = sql::TestPostgresConfig();
  // With no test server configured, this fails with the fixed kNoPostgresServer text before any
  // driver is built, so a caller can tell that case from a failed connection.
  if (!c) return utils::Failf("{}", sql::kNoPostgresServer);
  return sqlDrivers::Build("postgres", Login{*c});
}

// Runs the statements in order and stops at the first error. It opens no transaction of its own,
// so statements that already succeeded are not rolled back here.
utils::Status Exec(sqlDrivers::SQLDriver& db, const std::vector<std::string>& statements) {
  for (const auto& s : statements) {
    // Reads the result to its end and discards the rows; the statements are run only for their
    // effect.
    auto st = db.Query(s, [](sqlDrivers::Rows& rows) -> utils::Status {
      while (rows.Next()) {
      }
      return utils::Ok();
    });
    // The statement text leads the message, since one call runs dozens of them.
    if (!st) return utils::Failf("{}: {}", s, st.error().text());
  }
  return utils::Ok();
}

// Can be run repeatedly: it drops everything first and then creates it anew, leaving the tables
// empty.
utils::Status CreateSchema(sqlDrivers::SQLDriver& db) {
  std::vector<std::string> s;
  // PostgreSQL identifies a function by its argument types, so this list must match the CREATE
  // FUNCTION below. The drop has to be explicit: the body is a plain string, which PostgreSQL does
  // not track as a dependency, so dropping the tables with CASCADE leaves the function in place
  // and creating it again would fail.
  s.push_back(
      "DROP FUNCTION IF EXISTS public.\"backup.model.getbackupsinrepository\"(uuid, boolean, boolean, boolean, "
      "boolean, boolean, boolean)");
  for (const auto& t : kTables) s.push_back("DROP TABLE IF EXISTS public." + t + " CASCADE");
  // FillInstallation inserts without column lists, so the column order here decides where its
  // values land. No foreign keys are declared, so rows can go in in any order. The function comes
  // last because PostgreSQL checks its body on creation, and the table it reads must exist by
  // then.
  const std::vector<std::string> create = {
      "CREATE TABLE public.physicalhosts (id uuid PRIMARY KEY, name text)",
      "CREATE TABLE public.hostcomponents (id uuid PRIMARY KEY, physical_host_id uuid, type integer, version text)",
      "CREATE TABLE public.hosts (id uuid PRIMARY KEY, name text)",
      "CREATE TABLE public.fileservers (id uuid PRIMARY KEY, host_id uuid, name text)",
      "CREATE TABLE public.bjobs (id uuid PRIMARY KEY, name text, type integer, parent_job_id uuid, "
      "policy_job_id uuid, created_by text, target_file text, options xml, job_source_type integer)",
      "CREATE TABLE public.\"wmiserver.objectsinjobsview\" (job_id uuid, obj_name text, host_name text, "
      "obj_type integer)",
      "CREATE TABLE public.linkedjobs (job_id uuid, linked_job_id uuid)",
      "CREATE TABLE public.linkedbackuprepositories (job_id uuid, linked_backup_repository_id uuid)",
      "CREATE TABLE public.\"backup.model.backups\" (repository_id uuid, job_name text)",
      "CREATE TABLE public.\"tape.jobs\" (id uuid PRIMARY KEY, options xml)",
      "CREATE TABLE public.\"tape.hosts\" (id uuid PRIMARY KEY, name text)",
      "CREATE TABLE public.\"backup.model.jobsessions\" (id uuid PRIMARY KEY, job_id uuid, job_type integer, "
      "result integer, creation_time timestamp without time zone, end_time timestamp without time zone)",
      "CREATE TABLE public.\"backup.model.backupjobsessions\" (id uuid PRIMARY KEY, parent_id uuid, "
      "is_full boolean, stored_size bigint)",
      "CREATE TABLE public.\"backup.model.backuptasksessions\" (session_id uuid, object_name text)",
      "CREATE TABLE public.\"tape.backup_sets\" (id uuid PRIMARY KEY, host_id uuid, backup_session_id uuid)",
      "CREATE TABLE public.\"tape.file_versions\" (id uuid PRIMARY KEY, backup_set_id uuid)",
      "CREATE TABLE public.\"tape.storages\" (file_version_id uuid, storage_id uuid)",
      "CREATE TABLE public.\"backup.model.oibs\" (id uuid PRIMARY KEY, storage_id uuid)",
      "CREATE TABLE public.\"backup.model.oibssensitiveinfo\" (oib_id uuid, vmname text)",
      "CREATE TABLE public.sessionlog (sessionid uuid, title text, status integer, "
      "starttimeutc timestamp without time zone)",
      "CREATE TABLE public.\"wmiserver.mediapoolsview\" (id uuid PRIMARY KEY, options xml)",
      "CREATE TABLE public.\"backup.model.restoretasksessions\" (session_id uuid PRIMARY KEY, "
      "creation_time timestamp without time zone, end_time timestamp without time zone, status integer)",
      "CREATE TABLE public.\"audit.restoreditems\" (restore_session_id uuid, item_size bigint)",
      // The product's function, reduced to what the importer relies on: the job names of the repository's
      // backups, only for the flags the importer passes.
      "CREATE FUNCTION public.\"backup.model.getbackupsinrepository\"(_repository_id uuid, _skipimported boolean, "
      "_skipencrypted boolean, _skipchild boolean, _skipnasbackuparchive boolean, "
      "_skipnasbackupcopyinprogress boolean, _skiptruepervmchild boolean) RETURNS TABLE(job_name text) "
      "LANGUAGE sql AS $$ SELECT b.job_name FROM public.\"backup.model.backups\" AS b "
      "WHERE b.repository_id = _repository_id AND NOT _skipimported AND NOT _skipencrypted AND _skipchild "
      "AND NOT _skipnasbackuparchive AND _skipnasbackupcopyinprogress AND NOT _skiptruepervmchild $$",
  };
  s.insert(s.end(), create.begin(), create.end());
  return Exec(db, s);
}

// Expects the empty tables CreateSchema leaves. The ids are fixed, so a second call on the same
// data fails on the primary keys. An empty version leaves hostcomponents without rows.
utils::Status FillInstallation(sqlDrivers::SQLDriver& db, const std::string& version) {
  // Gives the id with SQL quotes around it, ready to be joined into a statement; inside XML text,
  // plain Id is used instead.
  auto q = [](int n) { return "'" + Id(n) + "'"; };
  // Numbers are grouped by kind: 1 to 8 are jobs, 9 the repository, 10 the media pool, the 20s
  // hosts and their components, the 30s tape hosts, the 40s sessions, the 50s the tape chain and
  // the 60s restores. 99 is a repository that no job links to, so its backup "Elsewhere" should
  // not turn up for the tape job.
  const std::string daily = q(1), copy = q(2), w1 = q(3), w2 = q(4), tape = q(5), files = q(6), sys = q(7),
                    nocreator = q(8), repo = q(9), pool = q(10);
  // The SQL quotes are part of the value, so it can stand directly in the VALUES list. It holds
  // retention type 1 with 14 days to keep.
  const std::string retention =
      "'<JobOptionsRoot><RetentionType>1</RetentionType><RetainDaysToKeep>14</RetainDaysToKeep></JobOptionsRoot>'";
  // Refers to media pool 10, whose row further down holds a period of 2 weeks; the two ids must
  // stay equal for the tape job to reach its retention.
  const std::string tapeOptions = "'<JobOptionsRoot><TapeJobBackupOptions><TapeFullMediaPoolId>" + Id(10) +
                                  "</TapeFullMediaPoolId></TapeJobBackupOptions></JobOptionsRoot>'";
  // Several rows exist to be told apart. Daily lists vm1 twice plus "This server". Worker session
  // 43 has child session 45 with task vm9, beside a task of its own marked "not read". Tape
  // session 44 has two backup sets, but only set 50 leads on through file version 52, storage 53
  // and oib 54 to vm1; set 51 ends there. Restore 62 has no creation time and two items, 10 and
  // 20, that add up to 30.
  std::vector<std::string> s = {
      "INSERT INTO public.physicalhosts VALUES (" + q(20) + ", 'This server'), (" + q(21) + ", 'proxy')",
      "INSERT INTO public.hosts VALUES ('6745a759-2205-4cd2-b172-8ec8f7e60ef8', 'This Server')",
      "INSERT INTO public.fileservers VALUES (" + q(22) + ", '6745a759-2205-4cd2-b172-8ec8f7e60ef8', 'vbr-pg')",
      "INSERT INTO public.bjobs VALUES "
      "(" + daily + ", 'Daily', 0, NULL, NULL, 'admin', NULL, " + retention + ", 1), "
      "(" + copy + ", 'Copy', 65, NULL, NULL, 'admin', NULL, NULL, 1), "
      "(" + w1 + ", 'Copy worker 1', 63, NULL, " + copy + ", 'admin', 'f1', NULL, 1), "
      "(" + w2 + ", 'Copy worker 2', 63, NULL, " + copy + ", 'admin', 'f2', NULL, 1), "
      "(" + tape + ", 'Tape', 28, NULL, NULL, 'admin', NULL, " + tapeOptions + ", 1), "
      "(" + files + ", 'Files to tape', 24, NULL, NULL, 'admin', NULL, NULL, 1), "
      "(" + sys + ", 'System job', 0, NULL, NULL, 'SYSTEM', NULL, NULL, 1), "
      "(" + nocreator + ", 'No creator', 0, NULL, NULL, NULL, NULL, NULL, 1)",
      "INSERT INTO public.\"wmiserver.objectsinjobsview\" VALUES (" + daily + ", 'vm1', 'esx1', 1), (" + daily +
          ", 'This server', 'esx1', 1), (" + daily + ", 'vm1', 'esx1', 1), (" + sys + ", 'sysvm', 'esx1', 1)",
      "INSERT INTO public.linkedjobs VALUES (" + tape + ", " + daily + ")",
      "INSERT INTO public.linkedbackuprepositories VALUES (" + tape + ", " + repo + ")",
      "INSERT INTO public.\"backup.model.backups\" VALUES (" + repo + ", 'Other'), (" + q(99) + ", 'Elsewhere')",
      "INSERT INTO public.\"tape.jobs\" VALUES (" + files +
          ", '<FileTapeJobOptions><Selection><BackupSelectionBase><HostId>" + Id(31) +
          "</HostId></BackupSelectionBase><BackupSelectionBase><HostId>" + Id(30) +
          "</HostId></BackupSelectionBase></Selection></FileTapeJobOptions>')",
      "INSERT INTO public.\"tape.hosts\" VALUES (" + q(30) + ", '\\\\fs01\\share'), (" + q(31) +
          ", 'nfs01:/data'), (" + q(32) + ", 'tapehost')",
      // Sessions: Daily's at the window start (read), at its end and at the missing-time mark (both left out);
      // the first worker's; the tape job's.
      "INSERT INTO public.\"backup.model.jobsessions\" VALUES "
      "(" + q(40) + ", " + daily + ", 0, 2, '2024-05-01 09:00:00', '2024-05-01 10:00:00'), "
      "(" + q(41) + ", " + daily + ", 0, 0, '2024-05-02 09:00:00', '2024-05-02 10:00:00'), "
      "(" + q(42) + ", " + daily + ", 0, 0, '2024-05-01 11:00:00', '1900-01-01 00:00:00'), "
      "(" + q(43) + ", " + w1 + ", 63, 0, '2024-05-01 11:00:00', '2024-05-01 12:00:00'), "
      "(" + q(44) + ", " + tape + ", 28, 3, '2024-05-01 12:00:00', '2024-05-01 13:00:00')",
      "INSERT INTO public.\"backup.model.backupjobsessions\" VALUES (" + q(40) + ", NULL, true, 100), (" + q(41) +
          ", NULL, true, 1), (" + q(42) + ", NULL, true, 1), (" + q(43) + ", NULL, false, 300), (" + q(44) +
          ", NULL, true, 400), (" + q(45) + ", " + q(43) + ", false, 0)",
      "INSERT INTO public.\"backup.model.backuptasksessions\" VALUES (" + q(40) + ", 'vm1'), (" + q(40) +
          ", NULL), (" + q(40) + ", 'This server'), (" + q(45) + ", 'vm9'), (" + q(43) + ", 'not read')",
      "INSERT INTO public.\"tape.backup_sets\" VALUES (" + q(50) + ", " + q(32) + ", " + q(44) + "), (" + q(51) +
          ", " + q(32) + ", " + q(44) + ")",
      "INSERT INTO public.\"tape.file_versions\" VALUES (" + q(52) + ", " + q(50) + ")",
      "INSERT INTO public.\"tape.storages\" VALUES (" + q(52) + ", " + q(53) + ")",
      "INSERT INTO public.\"backup.model.oibs\" VALUES (" + q(54) + ", " + q(53) + ")",
      "INSERT INTO public.\"backup.model.oibssensitiveinfo\" VALUES (" + q(54) + ", 'vm1')",
      "INSERT INTO public.\"wmiserver.mediapoolsview\" VALUES (" + pool +
          ", '<MediaPoolOptions><OverwriteRetention>Period</OverwriteRetention><OverwritePeriod><Type>Weeks</Type>"
          "<Value>2</Value></OverwritePeriod></MediaPoolOptions>')",
      "INSERT INTO public.sessionlog VALUES (" + q(43) + ", 'worker warning', 1, '2024-05-01 11:30:00'), (" + q(40) +
          ", 'succeeded line', 0, '2024-05-01 09:00:00')",
      // Restores: at the window start (read), at its end (left out), without creation time, at the mark.
      "INSERT INTO public.\"backup.model.restoretasksessions\" VALUES "
      "(" + q(60) + ", '2024-05-01 09:30:00', '2024-05-01 10:00:00', 3), "
      "(" + q(61) + ", '2024-05-02 09:00:00', '2024-05-02 10:00:00', 0), "
      "(" + q(62) + ", NULL, '2024-05-01 15:00:00', 5), "
      "(" + q(63) + ", '2024-05-01 11:00:00', '1900-01-01 00:00:00', 0)",
      "INSERT INTO public.\"audit.restoreditems\" VALUES (" + q(62) + ", 10), (" + q(62) + ", 20), (" + q(61) + ", 5)",
  };
  // Twelve failure and warning lines of Daily's session: the query keeps ten.
  std::string logs = "INSERT INTO public.sessionlog VALUES ";
  // Even numbers get status 2 and odd ones status 1, six of each, at 09:00 to 09:11, so both the
  // choice of lines and their order can be checked. The "<&>" in each title shows whether markup
  // characters survive. The separator is empty for the first row only, which keeps the VALUES list
  // valid.
  for (int i = 0; i < 12; ++i)
    logs += fmt::format("{}({}, 'line {} <&>', {}, '2024-05-01 09:{:02}:00')", i ? ", " : "", q(40),
                        i, i % 2 ? 1 : 2, i);
  s.push_back(logs);
  // Both components have type 3, so only the physical host separates them: the given version
  // belongs to "This server", while 9.5 belongs to "proxy" and would show up if the host were
  // ignored. The version is joined in unescaped, so it must not contain a single quote.
  if (!version.empty())
    s.push_back("INSERT INTO public.hostcomponents VALUES (" + q(23) + ", " + q(20) + ", 3, '" + version + "'), (" +
                q(24) + ", " + q(21) + ", 3, '9.5')");
  return Exec(db, s);
}

}  // namespace testsupport::veeam
