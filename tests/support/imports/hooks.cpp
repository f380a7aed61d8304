// Linked only into the test build of the agent (quenmar_fixture): registers the fixture importer, trusts the
// test certificate authority named by QUENMAR_TEST_CA_FILE, and shortens the console's idle time-out to
// QUENMAR_TEST_IDLE_SECONDS (a decimal number of seconds, fractions allowed), and caps every HTTP exchange's
// time-outs at QUENMAR_TEST_HTTP_TIMEOUT_MS milliseconds (a product that stalls then fails within a test's time).
// QUENMAR_TEST_SQL_FIXTURE names a fake catalogue database saved by testsupport::sql::FakeDatabase::Save: the SQL
// drivers then answer from it for the whole run. QUENMAR_AZURE_LOGIN_URL and
// QUENMAR_AZURE_MANAGEMENT_URL point the Azure Backup importer at stand-ins of the identity platform and of
// Resource Manager.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "http/client.h"
#include "imports/azureBackup/azureBackupV1/api/client.h"
#include "menu/menu.h"
#include "support/imports/fixture_importer.h"
#include "support/sql/fake_driver.h"
#include "variables/variables.h"

extern "C" void quenmar_test_hooks() {
  testsupport::RegisterFixtureImporter();
  if (const char* ca = std::getenv("QUENMAR_TEST_CA_FILE")) variables::TestCAFile = ca;
  azureBackupV1::api::SetEndpointsForTest(std::getenv("QUENMAR_AZURE_LOGIN_URL"),
                                          std::getenv("QUENMAR_AZURE_MANAGEMENT_URL"));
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
  if (const char* sqlFixture = std::getenv("QUENMAR_TEST_SQL_FIXTURE")) {
    auto db = testsupport::sql::FakeDatabase::Load(sqlFixture);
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
