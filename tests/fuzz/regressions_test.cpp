// Replays every seed and every saved crash of each fuzz target (fuzz/corpus/<target>/, fuzz/regressions/<target>/)
// through the target's own entry point, built with the normal compiler: an input that once crashed a target
// stays a test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/targets.h"
#include "variables/variables.h"

// Shown by name, not as bytes, in test listings.
void PrintTo(const FuzzTarget& t, std::ostream* os) { *os << t.name; }

namespace {

namespace fs = std::filesystem;

class FuzzRegressions : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzRegressions, SavedInputsRunCleanly) {
  const FuzzTarget& t = GetParam();
  size_t inputs = 0;
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(QUENMAR_FUZZ_DIR) / kind / t.name;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(t.run(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 0) << e.path();
      ++inputs;
    }
  }
  variables::LogStack.clear();
  SUCCEED() << inputs << " inputs";
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, ::testing::ValuesIn(kFuzzTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
