/*
 * Reads policies, job sessions and restores from the Veeam database through a SQL Server or
 * PostgreSQL driver. Setup must come first, as it puts in place the driver that the queries go
 * through. GetVersion and GetMainHost then fill VERSION, which the log query needs, and MAIN_HOST,
 * which goes into asset names and sessions. GetPolicies fills policiesMap, and GetJobSessions
 * walks that map, so without it no sessions are found. Where rows need further queries, they are
 * first read in full and the follow-up queries run afterwards. A failed read ends the whole call
 * with its error, and no partial list is returned.
 */
#include "imports/veeam/veaamV12/client.h"

#include <limits>

#include <fmt/format.h>

#include "enums/enums.h"
#include "sqlDrivers/setup.h"
#include "utils/logs.h"

namespace veaamV12 {

namespace {

using sqlDrivers::Rows;

// A NULL the records have no room for reads as the zero value; the warning names the column once per run.
void WarnNull(const char* column, const char* readAs) {
  utils::AddLog(fmt::format("Veeam Backup: NULL in column {} read as {}", column, readAs), "warning");
}

// The value is read by index; the column name only serves the warning. A failed read, a NULL and a
// text are three different outcomes here: an error, an empty text with a warning, and the text
// itself.
utils::Result<std::string> TextOrEmpty(const Rows& rows, int col, const char* column) {
  auto v = rows.NullString(col);
  if (!v) return utils::Fail(v.error());
  if (!*v) {
    WarnNull(column, "an empty text");
    return std::string();
  }
  return **v;
}

utils::Result<int64_t> IntOrZero(const Rows& rows, int col, const char* column) {
  // NULL is tested before the read, so it gives 0 and a warning, while a value that cannot be read
  // remains an error.
  if (rows.IsNull(col)) {
    WarnNull(column, "0");
    return int64_t{0};
  }
  return rows.Int64(col);
}

utils::Result<uint32_t> Code32(const Rows& rows, int col, const char* column) {
  auto v = rows.Int64(col);
  if (!v) return utils::Fail(v.error());
  // The range is checked before the cast, which would wrap: -1 would become 4294967295 and
  // 4294967296 would become 0. A bad type is an error and not a warning, because the type decides
  // which queries are run for a job.
  if (*v < 0 || *v > std::numeric_limits<uint32_t>::max())
    return utils::Failf("column {}: {} is not a type code", column, *v);
  return static_cast<uint32_t>(*v);
}

// A NULL, negative or too large result is no code of the table: "Unknown", never "Success".
utils::Result<enums::JobStatusEnum> Status(const Rows& rows, int col, const char* column) {
  if (rows.IsNull(col)) {
    WarnNull(column, "Unknown");
    return enums::JobStatusEnum{enums::JobStatusNotReadable};
  }
  auto v = rows.Int64(col);
  if (!v) return utils::Fail(v.error());
  // The marker for an unreadable status is itself the upper bound, so a stored value equal to it
  // is also logged. The check must precede the cast to 16 bits, where 65536 would wrap to 0, a
  // valid-looking code.
  if (*v < 0 || *v >= enums::JobStatusNotReadable) {
    utils::AddLog(fmt::format("Veeam Backup: status {} in column {} read as Unknown", *v, column), "warning");
    return enums::JobStatusEnum{enums::JobStatusNotReadable};
  }
  return enums::JobStatusEnum{static_cast<uint16_t>(*v)};
}

// Evaluates expr once, returns its error from the enclosing function or lambda, or else moves the
// value into a new variable var. It expands to several statements, so it cannot be the body of an
// if without braces, and var must be new in its scope, as must var with _r added.
#define VEEAM_TRY(var, expr)                       \
  auto var##_r = (expr);                           \
  if (!var##_r) return utils::Fail(var##_r.error()); \
  auto var = std::move(*var##_r)

}  // namespace

sqlDrivers::Fields ConfigFields(const Config& c) {
  return {{"DatabaseType", c.DatabaseType}, {"DatabaseInstance", c.DatabaseInstance},
          {"DatabaseHost", c.DatabaseHost}, {"DatabasePort", c.DatabasePort},
          {"DatabaseName", c.DatabaseName}, {"UseWindowsAuth", c.UseWindowsAuth},
          {"Username", c.Username},         {"Password", c.Password}};
}

utils::Result<std::unique_ptr<Client>> GetClient(const Config& config) {
  return std::unique_ptr<Client>(std::make_unique<VeeamClient>(config));
}

utils::Status VeeamClient::Setup() {
  std::string_view name = queries_.mssql() ? ::enums::SQLDrivers.MSSQL : ::enums::SQLDrivers.POSTGRES;
  // The driver is built from a copy, so the client's own config stays as it was given.
  Config copy = config;
  auto driver = sqlDrivers::Build(name, copy);
  if (!driver) return utils::Fail(utils::WrapErr(driver.error()));
  sqlClient = std::move(*driver);
  return utils::Ok();
}

// Refuses version 10 and below. VERSION is set only after that check, so a refused version is
// never stored; an answer without rows is no error and leaves VERSION as it was.
utils::Status VeeamClient::GetVersion() {
  auto st = sqlClient->Query(queries_.queryVersion(), [](Rows& rows) -> utils::Status {
    while (rows.Next()) {
      auto v = rows.Int64(0);
      if (!v) return utils::Fail(v.error());
      if (*v <= 10) return utils::Failf("unsupported veeam version: {}. minimum supported version is 11", *v);
      VERSION = *v;
    }
    return utils::Ok();
  });
  if (!st) return utils::Fail(utils::WrapErr(st.error()));
  return utils::Ok();
}

// Collects the first column of every row. A NULL becomes an empty text and keeps its place, so the
// list is as long as the result.
utils::Result<std::vector<std::string>> VeeamClient::texts(const std::string& query, const char* column) {
  std::vector<std::string> out;
  auto st = sqlClient->Query(query, [&](Rows& rows) -> utils::Status {
    while (rows.Next()) {
      auto v = TextOrEmpty(rows, 0, column);
      if (!v) return utils::Fail(utils::WrapErr(v.error()));
      out.push_back(std::move(*v));
    }
    return utils::Ok();
  });
  if (!st) return utils::Fail(st.error());
  return out;
}

utils::Status VeeamClient::GetMainHost() {
  auto names = texts(queries_.queryMainHost(), "f.name");
  if (!names) return utils::Fail(names.error());
  // The first row counts. Without rows, MAIN_HOST keeps its value and the call still succeeds.
  if (!names->empty()) MAIN_HOST = names->front();
  return utils::Ok();
}

// ---- policies ----

namespace {
// A policy row held until the query has finished. The optional fields keep NULL apart from an
// empty text or a zero code, and that decides whether the asset name can be resolved.
struct policyRow {
  std::string SessionId, PolicyName;
  std::optional<std::string> AssetName, HostName;
  uint32_t JobType = 0;
  std::optional<uint32_t> ObjType;
};
}  // namespace

utils::Result<std::vector<policyItem>> VeeamClient::GetPolicies() {
  // The map is a member, so a second call would otherwise add to the policies of the first.
  policiesMap.clear();
  // Tape jobs need queries of their own to find their assets. Collecting the rows first means that
  // none of these starts while the policy rows are still being read.
  std::vector<policyRow> read;
  auto st = sqlClient->Query(queries_.queryPolicies(), [&](Rows& rows) -> utils::Status {
    while (rows.Next()) {
      policyRow r;
      auto s = rows.Scan(r.SessionId, r.PolicyName, r.AssetName, r.HostName);
      if (!s) return utils::Fail(s.error());
      auto jt = Code32(rows, 4, "job_type");
      if (!jt) return utils::Fail(jt.error());
      r.JobType = *jt;
      // Only the object type may be NULL here; it then stays unset, and the asset name is used
      // unresolved.
      if (!rows.IsNull(5)) {
        auto ot = Code32(rows, 5, "obj_type");
        if (!ot) return utils::Fail(ot.error());
        r.ObjType = *ot;
      }
      read.push_back(std::move(r));
    }
    return utils::Ok();
  });
  if (!st) return utils::Fail(utils::WrapErr(st.error()));

  for (const auto& r : read) {
    std::vector<std::string> candidates;
    // For a tape job the row's own asset is ignored and names are looked up instead; if none are
    // found, the row adds nothing to the map. For other jobs a NULL asset still gives one empty
    // candidate, so addPolicyAsset sees the policy.
    if (isTape(r.JobType)) {
      auto names = findAssetsByTapePolicy(r.SessionId, r.JobType);
      if (!names) return utils::Fail(names.error());
      candidates = std::move(*names);
    } else {
      candidates.push_back(r.AssetName.value_or(""));
    }
    for (auto& c : candidates) {
      // Changes the candidate in place. All three values must be present, so a tape job's names
      // are resolved only if its own row has them.
      if (r.AssetName && r.HostName && r.ObjType) c = resolveAssetName(r.JobType, *r.ObjType, c, *r.HostName, MAIN_HOST);
      addPolicyAsset(policiesMap, r.SessionId, r.JobType, r.PolicyName, c);
    }
  }

  // Must follow the loop above, since only then is it known which policies still have no assets.
  if (auto s = getAssetsFromRootPolicies(); !s) return utils::Fail(s.error());
  return getAssetsInsidePoliciesAndFormatPolicies(policiesMap);
}

utils::Result<std::vector<std::string>> VeeamClient::findAssetsByTapePolicy(const std::string& jobId, uint32_t jobType) {
  if (isTapeBackup(jobType)) return getAssetsFromBackupTapeJob(jobId);
  if (isFileTape(jobType)) return getAssetsFromFileTapeJob(jobId);
  return std::vector<std::string>{};
}

// The assets of a backup-to-tape job are the names of other jobs: first those linked to it
// directly, then those found through each linked repository. A job reached both ways is listed
// twice, as nothing is removed here.
utils::Result<std::vector<std::string>> VeeamClient::getAssetsFromBackupTapeJob(const std::string& jobId) {
  VEEAM_TRY(names, texts(queries_.queryLinkedJobs(jobId), "policy_name"));
  VEEAM_TRY(repositories, texts(queries_.queryLinkedRepositories(jobId), "linked_backup_repository_id"));
  for (const auto& repo : repositories) {
    VEEAM_TRY(jobs, texts(queries_.queryAssetsFromRepository(repo), "policy_name"));
    names.insert(names.end(), jobs.begin(), jobs.end());
  }
  return names;
}

utils::Result<std::vector<std::string>> VeeamClient::getAssetsFromFileTapeJob(const std::string& jobId) {
  VEEAM_TRY(lists, texts(queries_.queryFileTapeJobHostIds(jobId), "host_ids"));
  std::vector<std::string> ids;
  // Of several rows the last counts. It holds the ids in one text parted by a comma and a space:
  // "a, b" gives a at position 0, then the search goes on at 3 and gives b. Empty pieces are
  // dropped.
  if (!lists.empty()) {
    const std::string& list = lists.back();
    for (size_t from = 0;;) {
      size_t at = list.find(", ", from);
      std::string id = list.substr(from, at == std::string::npos ? std::string::npos : at - from);
      if (!id.empty()) ids.push_back(std::move(id));
      if (at == std::string::npos) break;
      from = at + 2;
    }
  }
  // Without ids there is no host to look up, so no query is built from an empty list.
  if (ids.empty()) return std::vector<std::string>{};
  VEEAM_TRY(hosts, texts(queries_.queryFileTapeJobHostNames(ids), "name"));
  for (auto& h : hosts) h = shareObjectTransformer(h);
  return hosts;
}

utils::Status VeeamClient::getAssetsFromRootPolicies() {
  // Gives each policy still without assets the target files of its workers. Only values in the map
  // are changed and no keys are added, so the loop may go on. A policy without workers stays
  // empty.
  for (auto& [id, p] : policiesMap) {
    if (!p.AssetName.empty()) continue;
    std::vector<std::string> files;
    auto st = sqlClient->Query(queries_.queryGetWorkers(id), [&](Rows& rows) -> utils::Status {
      while (rows.Next()) {
        auto f = TextOrEmpty(rows, 1, "target_file");
        if (!f) return utils::Fail(utils::WrapErr(f.error()));
        files.push_back(std::move(*f));
      }
      return utils::Ok();
    });
    if (!st) return utils::Fail(st.error());
    p.AssetName = std::move(files);
  }
  return utils::Ok();
}

// ---- job sessions ----

utils::Result<std::vector<std::string>> VeeamClient::getWorkerJobs(const std::string& policyJobId) {
  // Takes the ids from column 0 of the same query whose column 1 gives getAssetsFromRootPolicies
  // its target files.
  std::vector<std::string> ids;
  auto st = sqlClient->Query(queries_.queryGetWorkers(policyJobId), [&](Rows& rows) -> utils::Status {
    while (rows.Next()) {
      auto id = rows.String(0);
      if (!id) return utils::Fail(utils::WrapErr(id.error()));
      ids.push_back(std::move(*id));
    }
    return utils::Ok();
  });
  if (!st) return utils::Fail(st.error());
  return ids;
}

namespace {
// Shared by both task queries, which return the object name in their first column.
utils::Result<std::vector<VBRTaskSession>> TaskRows(sqlDrivers::SQLDriver& db, const std::string& query) {
  std::vector<VBRTaskSession> tasks;
  auto st = db.Query(query, [&](Rows& rows) -> utils::Status {
    while (rows.Next()) {
      auto name = rows.NullString(0);
      if (!name) return utils::Fail(utils::WrapErr(name.error()));
      // A child session without tasks (the left join) counts as a row but names no object.
      tasks.push_back({name->value_or("")});
    }
    return utils::Ok();
  });
  if (!st) return utils::Fail(st.error());
  return tasks;
}
}  // namespace

utils::Result<std::vector<VBRTaskSession>> VeeamClient::getVBRTaskSessions(const std::string& sessionId) {
  return TaskRows(*sqlClient, queries_.queryVBRTaskSessions(sessionId));
}

utils::Result<std::vector<VBRTaskSession>> VeeamClient::getTaskSessions(const std::string& sessionId) {
  return TaskRows(*sqlClient, queries_.queryTaskSessions(sessionId));
}

// Names the objects of a tape session: the VM if there is one, otherwise the host. A row where
// both are NULL is left out.
utils::Result<std::vector<std::string>> VeeamClient::GetTapeBackupHosts(const std::string& sessionId) {
  std::vector<std::string> names;
  auto st = sqlClient->Query(queries_.queryBackupToTapeHosts(sessionId), [&](Rows& rows) -> utils::Status {
    while (rows.Next()) {
      std::optional<std::string> vm, host;
      if (auto s = rows.Scan(vm, host); !s) return utils::Fail(utils::WrapErr(s.error()));
      if (vm) names.push_back(std::move(*vm));
      else if (host) names.push_back(std::move(*host));
    }
    return utils::Ok();
  });
  if (!st) return utils::Fail(st.error());
  return names;
}

utils::Result<std::vector<logRow>> VeeamClient::getJobSessionLogs(const std::string& sessionId) {
  std::vector<logRow> logs;
  // The query text depends on VERSION, so GetVersion must have run before.
  auto st = sqlClient->Query(queries_.queryGetJobSessionLogs(sessionId, VERSION), [&](Rows& rows) -> utils::Status {
    while (rows.Next()) {
      logRow l;
      auto title = TextOrEmpty(rows, 0, "title");
      if (!title) return utils::Fail(utils::WrapErr(title.error()));
      l.Title = std::move(*title);
      if (rows.IsNull(1)) {
        WarnNull("status", "Unknown");
        l.Status.value = enums::ENotReadable;
      } else {
        auto s = rows.Int64(1);
        if (!s) return utils::Fail(utils::WrapErr(s.error()));
        l.Status.value = *s;
      }
      auto at = IntOrZero(rows, 2, "start_time");
      if (!at) return utils::Fail(utils::WrapErr(at.error()));
      l.StartTimeUtc = *at;
      logs.push_back(std::move(l));
    }
    return utils::Ok();
  });
  if (!st) return utils::Fail(st.error());
  return logs;
}

// No value means that the pool was not found; a pool whose options are NULL gives an empty text
// instead.
utils::Result<std::optional<std::string>> VeeamClient::mediaPoolOptions(const std::string& poolId) {
  std::optional<std::string> options;
  auto st = sqlClient->Query(queries_.queryMediaPool(poolId), [&](Rows& rows) -> utils::Status {
    while (rows.Next()) {
      auto o = TextOrEmpty(rows, 0, "options");
      if (!o) return utils::Fail(o.error());
      options = std::move(*o);  // of several rows the last counts
    }
    return utils::Ok();
  });
  if (!st) return utils::Fail(st.error());
  return options;
}

utils::Result<std::vector<jobSessionItem>> VeeamClient::GetJobSessions(const std::string& start, const std::string& end) {
  std::vector<jobSessionItem> out;
  for (const auto& [policyId, policy] : policiesMap) {
    std::vector<std::string> jobIds{policyId};
    // A worker type has its sessions under its worker jobs, so their ids replace the policy's own.
    // If it has no workers, the policy gives no sessions.
    if (isWorker(policy.PolicyType)) {
      VEEAM_TRY(workers, getWorkerJobs(policyId));
      jobIds = std::move(workers);
    }
    for (const auto& jobId : jobIds) {
      VEEAM_TRY(query, queries_.queryJobSessions(jobId, start, end));
      std::vector<sessionRow> read;
      auto st = sqlClient->Query(query, [&](Rows& rows) -> utils::Status {
        while (rows.Next()) {
          sessionRow r;
          auto name = TextOrEmpty(rows, 0, "policy_name");
          if (!name) return utils::Fail(name.error());
          r.PolicyName = std::move(*name);
          VEEAM_TRY(status, Status(rows, 1, "status"));
          r.Status = status;
          VEEAM_TRY(id, rows.String(2));
          r.SessionId = std::move(id);
          VEEAM_TRY(startTime, IntOrZero(rows, 3, "start_time"));
          VEEAM_TRY(endTime, IntOrZero(rows, 4, "end_time"));
          r.StartTime = startTime;
          r.EndTime = endTime;
          // NULL is kept here without a warning: it means that no expiry is worked out for the
          // session below.
          VEEAM_TRY(options, rows.NullString(5));
          r.JobOptions = std::move(options);
          VEEAM_TRY(isFull, rows.Bool(6));
          r.IsFull = isFull;
          VEEAM_TRY(created, rows.Time(7));
          r.CreationTime = created.unix;
          VEEAM_TRY(size, rows.Uint64(8));
          r.Size = size;
          VEEAM_TRY(level, rows.String(9));
          r.Level = std::move(level);
          VEEAM_TRY(type, Code32(rows, 10, "type"));
          VEEAM_TRY(objType, Code32(rows, 11, "job_source_type"));
          r.Type = type;
          r.ObjType = objType;
          read.push_back(std::move(r));
        }
        return utils::Ok();
      });
      if (!st) return utils::Fail(st.error());

      // Runs after the rows are read, because each session needs several more queries for its
      // tasks, hosts and logs.
      for (const auto& r : read) {
        VEEAM_TRY(tasks, getVBRTaskSessions(r.SessionId));
        // The session's own tasks are used only when the first query returned no rows at all. A
        // child session without tasks still counts as a row, so it prevents this second query
        // although it gives no name.
        if (tasks.empty()) {
          VEEAM_TRY(own, getTaskSessions(r.SessionId));
          tasks = std::move(own);
        }
        std::vector<std::string> names;
        // Tape sessions take their names from the tape hosts and not from the tasks; for the
        // others, the empty names are dropped here.
        if (isTapeBackup(r.Type)) {
          VEEAM_TRY(hosts, GetTapeBackupHosts(r.SessionId));
          names = std::move(hosts);
        } else {
          for (const auto& t : tasks)
            if (!t.ObjectName.empty()) names.push_back(t.ObjectName);
        }
        VEEAM_TRY(logs, getJobSessionLogs(r.SessionId));
        Expiry expiry;
        if (r.JobOptions) {
          // The lookup of a media pool is passed as a function, which leaves the choice of pool to
          // the calculation and the query to this client.
          VEEAM_TRY(e, calculateExpirationTime(*r.JobOptions, r.CreationTime, r.IsFull,
                                               [this](const std::string& pool) { return mediaPoolOptions(pool); }));
          expiry = e;
        }
        // The session goes under the policy's name from the map; the name read with the session
        // row is passed along inside r.
        VEEAM_TRY(item, BuildJobSession(policy.PolicyName, r, names, logs, expiry, MAIN_HOST));
        out.push_back(std::move(item));
      }
    }
  }
  return out;
}

// ---- restores ----

utils::Result<std::vector<restoreItem>> VeeamClient::GetRestores(const std::string& start, const std::string& end) {
  VEEAM_TRY(query, queries_.queryRestores(start, end));
  std::vector<restoreItem> out;
  auto st = sqlClient->Query(query, [&](Rows& rows) -> utils::Status {
    while (rows.Next()) {
      // The inner lambda gives VEEAM_TRY something to return from, so an error in any column
      // reaches the single check below and is wrapped in one place.
      auto row = [&]() -> utils::Result<restoreItem> {
        restoreItem r;
        VEEAM_TRY(id, rows.String(0));
        r.SessionId = std::move(id);
        VEEAM_TRY(startTime, IntOrZero(rows, 1, "start_time"));
        VEEAM_TRY(endTime, IntOrZero(rows, 2, "end_time"));
        r.StartTime = startTime;
        r.EndTime = endTime;
        VEEAM_TRY(status, Status(rows, 3, "status"));
        // Unlike in a job session row, the status is turned into its text at once, and a NULL or
        // unknown code has already become the unreadable marker.
        r.Status = status.GetStatus();
        VEEAM_TRY(size, rows.Uint64(4));
        r.Size = std::to_string(size);
        return r;
      }();
      if (!row) return utils::Fail(utils::WrapErr(row.error()));
      out.push_back(std::move(*row));
    }
    return utils::Ok();
  });
  if (!st) return utils::Fail(st.error());
  return out;
}

}  // namespace veaamV12
