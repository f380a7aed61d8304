#include <cstdlib>

#include "service/service.h"

int main() {
  service::BlockStopSignals();
  service::Options options;
#ifdef QUENWARD_FIXTURE
  // The test build: a temporary install folder and a short minute.
  if (const char* dir = std::getenv("QUENWARD_TEST_INSTALL_DIR"); dir && *dir) options.installDir = dir;
  if (const char* ms = std::getenv("QUENWARD_TEST_MINUTE_MS"); ms && std::atoll(ms) > 0)
    options.minute = std::chrono::milliseconds(std::atoll(ms));
#endif
  service::setup(options);
  service::runService(options);
}
