// Linked only into the test build of the agent (quenmar_fixture): registers the fixture importer and trusts the
// test certificate authority named by QUENMAR_TEST_CA_FILE.
#include <cstdlib>

#include "support/imports/fixture_importer.h"
#include "variables/variables.h"

extern "C" void quenmar_test_hooks() {
  testsupport::RegisterFixtureImporter();
  if (const char* ca = std::getenv("QUENMAR_TEST_CA_FILE")) variables::TestCAFile = ca;
}
