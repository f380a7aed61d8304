// Linked only into the test build of the agent (quenmar_fixture): registers the fixture importer, trusts the
// test certificate authority named by QUENMAR_TEST_CA_FILE, and shortens the console's idle time-out to
// QUENMAR_TEST_IDLE_SECONDS (a decimal number of seconds, fractions allowed). QUENMAR_AZURE_LOGIN_URL and
// QUENMAR_AZURE_MANAGEMENT_URL point the Azure Backup importer at stand-ins of the identity platform and of
// Resource Manager. QUENMAR_TEST_NO_SLEEP=1 makes every pause of the agent return at once (the pass benchmark
// compares the agent's own work with a plain client's, not a product's pacing).
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "imports/azureBackup/azureBackupV1/api/client.h"
#include "menu/menu.h"
#include "support/imports/fixture_importer.h"
#include "utils/times.h"
#include "variables/variables.h"

extern "C" void quenmar_test_hooks() {
  testsupport::RegisterFixtureImporter();
  if (const char* ca = std::getenv("QUENMAR_TEST_CA_FILE")) variables::TestCAFile = ca;
  azureBackupV1::api::SetEndpointsForTest(std::getenv("QUENMAR_AZURE_LOGIN_URL"),
                                          std::getenv("QUENMAR_AZURE_MANAGEMENT_URL"));
  if (const char* noSleep = std::getenv("QUENMAR_TEST_NO_SLEEP"); noSleep && std::string_view(noSleep) == "1")
    utils::DefaultClock().sleep = [](std::chrono::milliseconds) {};
  if (const char* idle = std::getenv("QUENMAR_TEST_IDLE_SECONDS")) {
    char* end = nullptr;
    double seconds = std::strtod(idle, &end);
    if (end != idle && seconds > 0 && seconds < 86400)
      menu::IdleTimeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(seconds));
  }
}
