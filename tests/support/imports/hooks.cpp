// Linked only into the test build of the agent (quenmar_fixture): registers the fixture importer, trusts the
// test certificate authority named by QUENMAR_TEST_CA_FILE, and shortens the console's idle time-out to
// QUENMAR_TEST_IDLE_SECONDS (a decimal number of seconds, fractions allowed). QUENMAR_AZURE_LOGIN_URL and
// QUENMAR_AZURE_MANAGEMENT_URL point the Azure Backup importer at stand-ins of the identity platform and of
// Resource Manager. QUENMAR_TEST_SQL_FIXTURE (backupExec, arcServeUDP, sqlNativeBackup or veeam) answers the
// process's SQL Server and PostgreSQL connections with that importer's fixture rows through the fake driver, and
// fixes the clock at the time those rows were written for, so a whole pass of an SQL Server importer can run.
// QUENMAR_TEST_SQL_DATABASE instead names a fake database saved by testsupport::sql::FakeDatabase::Save (a test's
// own rows, the clock left running). QUENMAR_TEST_HTTP_TIMEOUT_MS caps every HTTP exchange's time-outs at that
// many milliseconds, so a product that stalls fails within a test's time.
// QUENMAR_TEST_NO_SLEEP=1 makes every pause of the agent return at once (the pass benchmark compares the agent's
// own work with a plain client's, not a product's pacing).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "http/client.h"
#include "imports/azureBackup/azureBackupV1/api/client.h"
#include "imports/sqlNativeBackup/sqlNativeBackupV1/fixture_test.h"
#include "menu/menu.h"
#include "support/imports/arcServeUDP/fixture.h"
#include "support/imports/backupExec/fixtures.h"
#include "support/imports/fixture_importer.h"
#include "support/imports/veeam/fixtures.h"
#include "support/sql/fake_driver.h"
#include "utils/times.h"
#include "variables/variables.h"

namespace {

void InstallSqlFixture(const char* name) {
  namespace sql = testsupport::sql;
  // Kept for the whole process: the pass ends with the process.
  auto* db = new sql::FakeDatabase();
  int64_t now = 0;
  if (std::strcmp(name, "backupExec") == 0) {
    testsupport::backupExec::AddRun(*db);
    now = 1714590000;  // 2024-05-01T19:00:00Z
  } else if (std::strcmp(name, "arcServeUDP") == 0) {
    arcServeUDPV9::testdata::AddRun(*db);
    now = 1709367000;  // 2024-03-02T08:10:00Z: the window ends at 08:00 UTC
  } else if (std::strcmp(name, "sqlNativeBackup") == 0) {
    sqlNativeBackupV1::testdata::AddRun(*db, "2024-05-01 08:00:00", "2024-05-01 20:20:00");
    now = 1714606200;  // 2024-05-01T23:30:00Z: the window ends at 20:20 -03:00
  } else if (std::strcmp(name, "veeam") == 0) {
    testsupport::veeam::AddSqlServerRun(*db);
    now = 1714658400;  // 2024-05-02T14:00:00Z
  } else {
    delete db;
    return;
  }
  new sql::FakeDatabase::Installed(db->Install());
  utils::DefaultClock().now = [now] { return now; };
}

}  // namespace

extern "C" void quenmar_test_hooks() {
  testsupport::RegisterFixtureImporter();
  if (const char* ca = std::getenv("QUENMAR_TEST_CA_FILE")) variables::TestCAFile = ca;
  azureBackupV1::api::SetEndpointsForTest(std::getenv("QUENMAR_AZURE_LOGIN_URL"),
                                          std::getenv("QUENMAR_AZURE_MANAGEMENT_URL"));
  if (const char* sqlFixture = std::getenv("QUENMAR_TEST_SQL_FIXTURE")) InstallSqlFixture(sqlFixture);
  if (const char* noSleep = std::getenv("QUENMAR_TEST_NO_SLEEP"); noSleep && std::string_view(noSleep) == "1")
    utils::DefaultClock().sleep = [](std::chrono::milliseconds) {};
  if (const char* idle = std::getenv("QUENMAR_TEST_IDLE_SECONDS")) {
    char* end = nullptr;
    double seconds = std::strtod(idle, &end);
    if (end != idle && seconds > 0 && seconds < 86400)
      menu::IdleTimeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(seconds));
  }
  if (const char* cap = std::getenv("QUENMAR_TEST_HTTP_TIMEOUT_MS")) {
    char* end = nullptr;
    long ms = std::strtol(cap, &end, 10);
    if (end != cap && *end == '\0' && ms > 0 && ms < 3600000) http::TestTimeoutCap = std::chrono::milliseconds(ms);
  }
  if (const char* saved = std::getenv("QUENMAR_TEST_SQL_DATABASE")) {
    auto db = testsupport::sql::FakeDatabase::Load(saved);
    if (!db) {
      std::fprintf(stderr, "%s\n", db.error().text().c_str());
      std::exit(2);
    }
    // Both live until the process ends.
    static auto* database = db->release();
    static auto* installed = new testsupport::sql::FakeDatabase::Installed(database->Install());
    (void)installed;
  }
}
