// The real agent (test build) killed with SIGKILL at chosen points of a connection run, for each importer that
// remembers jobs between runs: while it reads the product, while the upload's body is on its way, once the export
// file has reached the central server in full (the agent waiting for the reply), and after the upload succeeded
// but before the consumed rows are deleted. After each kill import.db is sound, the rows remembered before the
// killed run are there unchanged and the ones it added are whole; the next pass reads the same window, uploads,
// deletes the consumed rows, keeps the new ones once and leaves nothing of the killed run behind.
//
// Uploading is at least once: when the killed run's file had fully reached the central server, the next pass
// sends the same window and the same records again, and the central server takes the repeat.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "support/http/product_server.h"
#include "support/imports/clumio/product.h"
#include "support/imports/dataProtector/product.h"
#include "support/imports/druva/product.h"
#include "support/imports/fixture_importer.h"
#include "support/imports/kit.h"
#include "support/imports/netBackup/product.h"
#include "utils/sqlite.h"
#include "utils/times.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using testsupport::druva::AzJob;
using ::testing::HasSubstr;

std::string IntegrityCheck(const std::string& importDb) {
  auto db = utils::sqlite::Db::Open(importDb);
  if (!db) return db.error().text();
  auto st = db->Prepare("PRAGMA integrity_check");
  if (!st) return st.error().text();
  std::string out;
  while (*st->Step()) out += st->Text(0);
  return out;
}

// Every row of a table, all columns, as text, in row-id order: a lost, changed or doubled row shows.
std::vector<std::string> TableRows(const std::string& importDb, const std::string& table) {
  std::vector<std::string> out;
  auto db = utils::sqlite::Db::Open(importDb);
  EXPECT_TRUE(db);
  if (!db) return out;
  auto st = db->Prepare("SELECT * FROM " + table + " ORDER BY id");
  EXPECT_TRUE(st) << st.error().text();
  while (st && *st->Step()) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(st->raw()); ++i) row += (i ? "|" : "") + st->Text(i);
    out.push_back(row);
  }
  return out;
}

std::vector<std::string> Ids(const std::vector<database::ExportJobSession>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.session_id);
  return out;
}
std::vector<std::string> Ids(const std::vector<database::ExportRestoreEvidence>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.session_id);
  return out;
}

// Runs a pass and kills the agent with SIGKILL once `reached` holds (polled; bounded by the pass time-out).
PassResult KilledPass(PassRunner& pass, const std::function<bool()>& reached) {
  std::atomic<pid_t> pid{0};
  std::atomic<bool> done{false}, killed{false};
  std::thread killer([&] {
    for (int i = 0; i < 6000 && !done; ++i) {
      if (pid != 0 && reached()) {
        ::kill(pid, SIGKILL);
        killed = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto r = pass.Run(60, {}, [&](pid_t p) { pid = p; });
  done = true;
  killer.join();
  EXPECT_TRUE(killed) << r.process.out << r.process.err;
  return r;
}

// What is under storage/ besides the connection locks and the folders holding them: a work folder (it has a lock
// beside it) or any other file. The locks stay, harmless: the kernel dropped the killed run's lock with it.
std::vector<std::string> Leftovers(const PassRunner& pass) {
  std::vector<std::string> out;
  const fs::path storage = pass.dir().path() + "/storage";
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(storage, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const bool lock = it->is_regular_file() && it->path().extension() == ".lock";
    const bool parent = it->is_directory() && !fs::exists(it->path().string() + ".lock");
    if (!lock && !parent) out.push_back(fs::relative(it->path(), storage).string());
  }
  return out;
}

// Connection work folders (storage/<tool>/<version>/<id>) that exist now.
bool WorkFolderExists(const PassRunner& pass) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(pass.dir().path() + "/storage", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory() && fs::exists(it->path().string() + ".lock")) return true;
  return false;
}

// One importer that remembers state, with its stand-in: a first pass leaves remembered rows; the second window
// finds every remembered job ended, so a good run of it consumes (and deletes) all of them, and it may list jobs
// still running, which a run of it remembers.
class Scenario {
 public:
  virtual ~Scenario() = default;
  virtual PassRunner& pass() = 0;
  virtual std::string connectionId() const = 0;
  virtual std::string table() const = 0;  // the local-store table of its remembered rows
  // Mounts the first window's replies; the pass then leaves remembered rows.
  virtual void FirstWindow() = 0;
  // Mounts the second window: the window start moves on and every remembered job has ended.
  virtual void SecondWindow() = 0;
  // Rows a run of the second window adds: the jobs it lists still running.
  virtual size_t NewRunning() const = 0;
  // Makes one product reply of the second window, asked after its listings, come late (once).
  virtual void HoldRead() = 0;
  virtual bool ReadHeld() const = 0;
  // The window start a request names, "" for a request that is not a window listing.
  virtual std::string StartOf(const RecordedRequest& r) const = 0;
  virtual std::vector<RecordedRequest> ProductRequests() const = 0;
  // What a good run of the second window sends: the ended remembered jobs and restores.
  virtual std::vector<std::string> Sessions() const = 0;
  virtual std::vector<std::string> Restores() const = 0;
  // Anything more a good upload of the second window must hold.
  virtual void CheckUpload(const database::ExportFile&) const {}
};

class NetBackupScenario : public Scenario {
 public:
  NetBackupScenario() {
    netBackup::MountBasics(product_);
    product_.Start();
    pass_ = std::make_unique<PassRunner>(
        PassConnection{.tool = "NetBackup", .version = "104",
                       .settings = {{"api_url", product_.url()}, {"username", "admin"}, {"password", "pw"}},
                       .lastCollectDate = "2024-05-01T07:00:00-03:00", .name = "conn-1", .connectionId = "conn-nb"});
  }
  PassRunner& pass() override { return *pass_; }
  std::string connectionId() const override { return "conn-nb"; }
  std::string table() const override { return "running_jobs"; }
  void FirstWindow() override {
    // Child 12 of the unlisted parent 11 is parked.
    const std::string start = "2024-05-01T10:00:00.000Z";
    product_.Route("GET", "/admin/jobs", {.body = netBackup::JobsPage({{1, 0, 10}, {12, 11, 30}})},
                   netBackup::BackupJobsQuery(start));
    product_.Route("GET", "/admin/jobs", {.body = netBackup::JobsPage({})}, netBackup::RestoreJobsQuery(start));
    product_.Route("GET", "/admin/jobs/1", {.body = netBackup::Detail({.jobId = 1})});
    product_.Route("GET", "/admin/jobs/12/try-logs",
                   {.body = netBackup::TryLogs({{{"Error", "child failed to write", "2024-05-01T11:10:00.000Z"}}})});
  }
  void SecondWindow() override {
    const std::string start = "2024-05-02T10:00:00.000Z";
    pass_->SetLastCollectDate(connectionId(), "2024-05-02T10:00:00Z");
    // A later window lists parent 11, and child 14 of the unlisted parent 13.
    product_.Route("GET", "/admin/jobs", {.body = netBackup::JobsPage({{11, 0, 5}, {14, 13, 7}})},
                   netBackup::BackupJobsQuery(start));
    product_.Route("GET", "/admin/jobs", {.body = netBackup::JobsPage({})}, netBackup::RestoreJobsQuery(start));
    product_.Route("GET", "/admin/jobs/11/try-logs",
                   {.body = netBackup::TryLogs({{{"Critical", "parent gave up", "2024-05-02T11:00:00.000Z"}}})});
    product_.Route("GET", "/admin/jobs/11", {.body = netBackup::Detail({.jobId = 11, .status = 13})});
    product_.Route("GET", "/admin/jobs/14/try-logs", {.body = netBackup::TryLogs({})});
  }
  size_t NewRunning() const override { return 1; }
  void HoldRead() override {
    product_.Queue("GET", "/admin/jobs/11",
                   {.body = netBackup::Detail({.jobId = 11, .status = 13}), .delay = std::chrono::milliseconds(2000)});
  }
  bool ReadHeld() const override { return product_.Count("GET", "/admin/jobs/11") > 0; }
  std::string StartOf(const RecordedRequest& r) const override {
    if (r.path != "/admin/jobs") return "";
    auto f = r.params.find("filter");
    std::smatch m;
    static const std::regex stamp(R"(\d{4}-\d\d-\d\dT[0-9:.]+Z)");
    return f != r.params.end() && std::regex_search(f->second, m, stamp) ? m.str() : "";
  }
  std::vector<RecordedRequest> ProductRequests() const override { return product_.Requests(); }
  std::vector<std::string> Sessions() const override { return {"11"}; }
  std::vector<std::string> Restores() const override { return {}; }
  void CheckUpload(const database::ExportFile& f) const override {
    ASSERT_EQ(f.jobSessions.size(), 1u);
    EXPECT_EQ(f.jobSessions[0].size, std::to_string(35 * 1024));  // the child's 30 KiB merged in
    EXPECT_THAT(f.jobSessions[0].logs, HasSubstr("child failed to write"));
  }

 private:
  ProductServer product_;
  std::unique_ptr<PassRunner> pass_;
};

class DruvaScenario : public Scenario {
 public:
  DruvaScenario() {
    product_.MountEmpty();
    product_.AzureSizeLog(202, {"[]"});
    product_.AzureSizeLog(401, {"[]"});
    product_.Start();
    pass_ = std::make_unique<PassRunner>(PassConnection{.tool = "Druva", .version = "1", .settings = product_.Settings(),
                                                        .lastCollectDate = "2024-05-01T00:00:00Z",
                                                        .connectionId = "conn-druva"});
  }
  PassRunner& pass() override { return *pass_; }
  std::string connectionId() const override { return "conn-druva"; }
  std::string table() const override { return "running_jobs"; }
  void FirstWindow() override {
    // Backup 202 and restore 401 are still running: both are kept.
    product_.AzureList("backup", {"[" + AzJob(202, 0) + "]"});
    product_.AzureList("restore", {"[" + AzJob(401, 0) + "]"});
  }
  void SecondWindow() override {
    pass_->SetLastCollectDate(connectionId(), "2024-05-02T00:00:00Z");
    product_.AzureList("backup", {"[]"});
    product_.AzureList("restore", {"[]"});
    product_.AzureJob(202, "[" + AzJob(202, 1714550400) + "]");
    product_.AzureJob(401, "[" + AzJob(401, 1714554000) + "]");
  }
  // A kept job's row holds its window's bounds, and a repeat of the window ends later: a job still running would
  // be kept twice. Left out here.
  size_t NewRunning() const override { return 0; }
  // The restore re-check comes after the backup listings of the window.
  void HoldRead() override {
    product_.server().Queue("GET", druva::AzureJobs,
                            {.body = R"({"jobs":[)" + AzJob(401, 1714554000) + "]}",
                             .delay = std::chrono::milliseconds(2000)},
                            druva::Q({{"jobIDs", "401"}}));
  }
  bool ReadHeld() const override {
    for (const auto& r : product_.Requests(druva::AzureJobs))
      if (r.query == druva::Q({{"jobIDs", "401"}})) return true;
    return false;
  }
  std::string StartOf(const RecordedRequest& r) const override {
    if (r.path.find("/reports/jobs/") == std::string::npos) return "";
    auto f = r.params.find("fromTime");
    return f == r.params.end() ? "" : f->second;
  }
  std::vector<RecordedRequest> ProductRequests() const override { return product_.Requests(); }
  std::vector<std::string> Sessions() const override { return {"202"}; }
  std::vector<std::string> Restores() const override { return {"401"}; }

 private:
  druva::Product product_;
  std::unique_ptr<PassRunner> pass_;
};

class ClumioScenario : public Scenario {
 public:
  ClumioScenario() {
    product_.List("/policies/definitions", "", clumio::Page({R"({"id":"p1","name":"Gold","operations":[]})"}));
    product_.Start();
    pass_ = std::make_unique<PassRunner>(PassConnection{.tool = "Clumio", .version = "1",
                                                        .settings = {{"api_url", product_.url()}, {"token", "tok"}},
                                                        .lastCollectDate = "2024-05-01T00:00:00Z",
                                                        .connectionId = "conn-clumio"});
  }
  PassRunner& pass() override { return *pass_; }
  std::string connectionId() const override { return "conn-clumio"; }
  std::string table() const override { return "clumio_running_tasks"; }
  static constexpr const char* BackupEnded =
      R"({"id":"b-run","type":"aws_ebs_volume_incremental_backup","status":"completed",
          "created_timestamp":"2024-05-01T01:00:00Z","end_timestamp":"2024-05-01T02:00:00Z"})";
  static constexpr const char* RestoreEnded =
      R"({"id":"r-run","status":"completed","created_timestamp":"2024-05-01T01:00:00Z",
          "end_timestamp":"2024-05-01T01:30:00Z"})";
  void FirstWindow() override {
    // The two task lists are told apart by their order (backups first).
    product_.server().Queue("GET", "/tasks",
                            {.body = clumio::Page({R"({"id":"b-run","type":"aws_ebs_volume_incremental_backup",
                                                       "status":"in_progress","created_timestamp":"2024-05-01T01:00:00Z",
                                                       "primary_entity":{"id":"a-1"}})"})});
    product_.server().Queue("GET", "/tasks",
                            {.body = clumio::Page({R"({"id":"r-run","type":"ebs_restore","status":"in_progress",
                                                       "created_timestamp":"2024-05-01T01:00:00Z"})"})});
  }
  void SecondWindow() override {
    pass_->SetLastCollectDate(connectionId(), "2024-05-02T00:00:00Z");
    product_.Get("/tasks/b-run", {.body = BackupEnded});
    product_.Get("/tasks/r-run", {.body = RestoreEnded});
    product_.server().RouteParam("GET", "/tasks", "filter", R"(["backup","snapshot"])",
                                 {.body = clumio::Page({R"({"id":"b-new","type":"aws_ebs_volume_incremental_backup",
                                                            "status":"in_progress",
                                                            "created_timestamp":"2024-05-02T01:00:00Z"})"})});
    // Asked for again once the killed run has kept it: still running.
    product_.Get("/tasks/b-new", {.body = R"({"id":"b-new","status":"in_progress",
                                              "created_timestamp":"2024-05-02T01:00:00Z"})"});
  }
  size_t NewRunning() const override { return 1; }
  // The restore task's look-up comes after the backup list, the backup look-up and the restore list.
  void HoldRead() override {
    product_.server().Queue("GET", "/tasks/r-run", {.body = RestoreEnded, .delay = std::chrono::milliseconds(2000)});
  }
  bool ReadHeld() const override { return product_.server().Count("GET", "/tasks/r-run") > 0; }
  std::string StartOf(const RecordedRequest& r) const override {
    if (r.path != "/tasks") return "";
    auto f = r.params.find("filter");
    if (f == r.params.end()) return "";
    auto j = nlohmann::json::parse(f->second, nullptr, false);
    if (j.is_discarded() || !j.contains("created_timestamp")) return "";
    return j["created_timestamp"].value("$gte", "");
  }
  std::vector<RecordedRequest> ProductRequests() const override { return product_.server().Requests(); }
  std::vector<std::string> Sessions() const override { return {"b-run"}; }
  std::vector<std::string> Restores() const override { return {"r-run"}; }

 private:
  mutable clumio::Product product_;  // its server() is not const
  std::unique_ptr<PassRunner> pass_;
};

class DataProtectorScenario : public Scenario {
 public:
  DataProtectorScenario() {
    product_.Start();
    pass_ = std::make_unique<PassRunner>(
        PassConnection{.tool = "Data Protector", .version = "10",
                       .settings = {{"hostname", "127.0.0.1"}, {"username", "admin"}, {"password", "pw"}},
                       .lastCollectDate = "2024-05-01T00:00:00Z", .connectionId = "conn-dp"});
  }
  PassRunner& pass() override { return *pass_; }
  std::string connectionId() const override { return "conn-dp"; }
  std::string table() const override { return "data_protector_running_sessions"; }
  static std::string Replication(std::optional<std::string> end) {
    return dataProtector::SessionJson({.name = "2024/05/01-2", .id = "2", .typeName = "REPLICATION", .end = end});
  }
  static std::string Restore(std::optional<std::string> end) {
    return dataProtector::SessionJson({.name = "2024/05/01-3", .id = "3", .typeName = "RESTORE", .end = end});
  }
  void FirstWindow() override {
    product_.Sessions(dataProtector::Backups, {Replication(std::nullopt)});
    product_.Sessions(dataProtector::Restores, {Restore(std::nullopt)});
  }
  void SecondWindow() override {
    pass_->SetLastCollectDate(connectionId(), "2024-05-02T00:00:00Z");
    product_.Sessions(dataProtector::Backups, {dataProtector::SessionJson(
                                                  {.name = "2024/05/02-6", .id = "6", .end = std::nullopt})});
    product_.Sessions(dataProtector::Restores, {});
    product_.Session("2024/05/01-2", Replication("2024-05-01T03:00:00Z"));
    product_.Session("2024/05/01-3", Restore("2024-05-01T04:00:00Z"));
    product_.SessionMessages("2024/05/01-3",
                             dataProtector::Messages({dataProtector::MessageJson({"Restored 512 MB", "a", "b"})}), "");
  }
  size_t NewRunning() const override { return 1; }
  // The remembered restore is asked for after both window lists.
  void HoldRead() override {
    product_.server().Queue("GET", std::string(dataProtector::SessionsPath) + "/2024/05/01-3",
                            {.body = Restore("2024-05-01T04:00:00Z"), .delay = std::chrono::milliseconds(2000)});
  }
  bool ReadHeld() const override {
    return product_.server().Count("GET", std::string(dataProtector::SessionsPath) + "/2024/05/01-3") > 0;
  }
  std::string StartOf(const RecordedRequest& r) const override {
    if (r.method != "POST" || r.path != dataProtector::SessionsPath) return "";
    auto j = nlohmann::json::parse(r.body, nullptr, false);
    return j.is_object() && j.contains("fromTime") && j["fromTime"].is_string() ? j["fromTime"].get<std::string>() : "";
  }
  std::vector<RecordedRequest> ProductRequests() const override { return product_.server().Requests(); }
  std::vector<std::string> Sessions() const override { return {"2024/05/01-2"}; }
  std::vector<std::string> Restores() const override { return {"3"}; }

 private:
  mutable dataProtector::Product product_;
  std::unique_ptr<PassRunner> pass_;
};

enum class KillPoint { ReadingProduct, DuringUpload, UploadReceived, BeforeDeletions };

struct CrashCase {
  std::string name;
  std::function<std::unique_ptr<Scenario>()> make;
  KillPoint point;
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

std::set<std::string> Starts(const Scenario& s, const std::vector<RecordedRequest>& requests, size_t from) {
  std::set<std::string> out;
  for (size_t i = from; i < requests.size(); ++i)
    if (auto st = s.StartOf(requests[i]); !st.empty()) out.insert(st);
  return out;
}

class CrashRun : public ::testing::TestWithParam<CrashCase> {
 protected:
  TrustTestCA trust;
};

TEST_P(CrashRun, NothingRememberedIsLostAndTheNextPassSendsTheWindow) {
  const auto& c = GetParam();
  auto s = c.make();
  PassRunner& pass = s->pass();
  CentralServer& central = pass.central();
  const std::string id = s->connectionId();

  s->FirstWindow();
  auto r1 = pass.Run();
  ASSERT_TRUE(r1.Succeeded()) << r1.process.out << r1.process.err;
  const auto remembered = TableRows(pass.importDb(), s->table());
  ASSERT_FALSE(remembered.empty());

  s->SecondWindow();
  const size_t requestsBefore = s->ProductRequests().size();
  PassResult killed;
  std::optional<utils::sqlite::Db> writeLock;  // holds the consumed rows' deletion back
  switch (c.point) {
    case KillPoint::ReadingProduct:
      s->HoldRead();
      killed = KilledPass(pass, [&] { return s->ReadHeld(); });
      break;
    case KillPoint::DuringUpload:
      central.HoldUpload(id, UploadHold::MidBody);
      killed = KilledPass(pass, [&] { return central.WaitForHeldUpload(id, UploadHold::MidBody, {}); });
      break;
    case KillPoint::UploadReceived:
      central.HoldUpload(id, UploadHold::BeforeReply);
      killed = KilledPass(pass, [&] { return central.WaitForHeldUpload(id, UploadHold::BeforeReply, {}); });
      break;
    case KillPoint::BeforeDeletions: {
      // The upload is answered with import.db's write lock held by the test: the agent removes its work folder
      // (the send succeeded) and then waits on the lock to delete the consumed rows; it is killed there.
      central.HoldUpload(id, UploadHold::BeforeReply);
      bool answered = false;
      killed = KilledPass(pass, [&] {
        if (!answered) {
          if (!central.WaitForHeldUpload(id, UploadHold::BeforeReply, {})) return false;
          auto db = utils::sqlite::Db::Open(pass.importDb());
          if (!db || !db->Exec("BEGIN IMMEDIATE")) return false;
          writeLock.emplace(std::move(*db));
          answered = true;
          central.Release(id);
          return false;
        }
        return !WorkFolderExists(pass);
      });
      ASSERT_TRUE(writeLock);
      writeLock.reset();  // rolls back: the test wrote nothing
      break;
    }
  }
  central.Release(id);

  // The killed run: import.db sound, every remembered row there as it was, and the rows it added whole (a run
  // that got as far as its upload has added them all).
  EXPECT_EQ(IntegrityCheck(pass.importDb()), "ok");
  const auto afterKill = TableRows(pass.importDb(), s->table());
  ASSERT_GE(afterKill.size(), remembered.size());
  EXPECT_EQ(std::vector<std::string>(afterKill.begin(), afterKill.begin() + remembered.size()), remembered);
  const std::vector<std::string> added(afterKill.begin() + remembered.size(), afterKill.end());
  if (c.point != KillPoint::ReadingProduct) {
    EXPECT_EQ(added.size(), s->NewRunning());
  }
  const bool fullyUploaded = c.point == KillPoint::UploadReceived || c.point == KillPoint::BeforeDeletions;
  ASSERT_EQ(killed.uploads.size(), fullyUploaded ? 1u : 0u);
  const auto killedStarts = Starts(*s, s->ProductRequests(), requestsBefore);
  ASSERT_EQ(killedStarts.size(), 1u);

  // The next pass, nothing held: the same window start at the product, one upload of the ended remembered jobs,
  // their rows deleted, the running jobs of the window remembered once (the killed run's rows kept, not doubled),
  // nothing of the killed run left.
  const size_t requestsKilled = s->ProductRequests().size();
  auto next = pass.Run();
  ASSERT_TRUE(next.Succeeded()) << next.process.out << next.process.err;
  EXPECT_EQ(Starts(*s, s->ProductRequests(), requestsKilled), killedStarts);
  auto file = next.File();
  ASSERT_TRUE(file);
  EXPECT_EQ(Ids(file->jobSessions), s->Sessions());
  EXPECT_EQ(Ids(file->restoreEvidences), s->Restores());
  s->CheckUpload(*file);
  const auto afterNext = TableRows(pass.importDb(), s->table());
  EXPECT_EQ(afterNext.size(), s->NewRunning());
  if (!added.empty()) {
    EXPECT_EQ(afterNext, added);
  }
  EXPECT_EQ(IntegrityCheck(pass.importDb()), "ok");
  EXPECT_THAT(Leftovers(pass), ::testing::IsEmpty());

  if (fullyUploaded) {
    // At least once: the central server got the window twice, with the same start and the same records.
    const auto& first = killed.uploads[0];
    ASSERT_TRUE(first.file) << first.decryptError;
    EXPECT_EQ(first.startedAt, next.uploads[0].startedAt);
    EXPECT_EQ(Ids(first.file->jobSessions), s->Sessions());
    EXPECT_EQ(Ids(first.file->restoreEvidences), s->Restores());
  }
}

std::vector<CrashCase> Cases() {
  const std::vector<std::pair<std::string, std::function<std::unique_ptr<Scenario>()>>> importers = {
      {"NetBackup", [] { return std::make_unique<NetBackupScenario>(); }},
      {"Druva", [] { return std::make_unique<DruvaScenario>(); }},
      {"Clumio", [] { return std::make_unique<ClumioScenario>(); }},
      {"DataProtector", [] { return std::make_unique<DataProtectorScenario>(); }},
  };
  const std::vector<std::pair<std::string, KillPoint>> points = {
      {"ReadingProduct", KillPoint::ReadingProduct},
      {"DuringUpload", KillPoint::DuringUpload},
      {"UploadReceived", KillPoint::UploadReceived},
      {"BeforeDeletions", KillPoint::BeforeDeletions},
  };
  std::vector<CrashCase> out;
  for (const auto& [tool, make] : importers)
    for (const auto& [point, p] : points) out.push_back({tool + "_" + point, make, p});
  return out;
}

INSTANTIATE_TEST_SUITE_P(ImportersAndPoints, CrashRun, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// A run killed during its upload leaves its export file in the work folder. When the next run starts within the
// same second, its own export file would take that very name: the leftover must not stand in its way.
TEST(CrashLeftovers, AKilledRunsExportFileDoesNotBlockTheNextRun) {
  TrustTestCA trust;
  TempDir data;
  FixtureRecords records;
  records.jobSessions.push_back({.PolicyName = "P", .Status = "Success", .StartTime = 1, .EndTime = 2, .Size = "1",
                                 .SessionId = "s-1", .Level = "full", .Type = "backup", .Assets = "[]", .Logs = "[]"});
  data.write("records.json", FixtureJson(records));
  PassRunner pass({.tool = FixtureToolName, .version = FixtureToolVersion,
                   .settings = {{"fixture_file", data.file("records.json")}}, .lastCollectDate = "2024-05-01T00:00:00Z"});
  pass.central().HoldUpload("connection-1", UploadHold::MidBody);
  KilledPass(pass, [&] { return pass.central().WaitForHeldUpload("connection-1", UploadHold::MidBody, {}); });
  pass.central().Release("connection-1");

  std::vector<fs::path> exports;
  for (const auto& e : fs::recursive_directory_iterator(pass.dir().path() + "/storage"))
    if (e.path().extension() == ".db") exports.push_back(e.path());
  ASSERT_EQ(exports.size(), 1u);  // the killed run's export file
  // Its copies under every name the next run can pick in the coming minute stand for a kill just before it.
  const int64_t now = utils::Now();
  for (int64_t t = now - 1; t <= now + 60; ++t) {
    fs::path name = exports[0].parent_path() / ("corvenal_" + utils::FormatLocal(t, "%Y-%m-%d_%H-%M-%S") + "_.db");
    if (name != exports[0]) fs::copy_file(exports[0], name);
  }

  auto next = pass.Run();
  ASSERT_TRUE(next.Succeeded()) << next.process.out << next.process.err;
  auto file = next.File();
  ASSERT_TRUE(file);
  EXPECT_EQ(Ids(file->jobSessions), std::vector<std::string>{"s-1"});
  EXPECT_THAT(Leftovers(pass), ::testing::IsEmpty());
}

}  // namespace
