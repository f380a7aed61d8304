/*
 * Checks CleanPath against a table of inputs and wanted results, from empty and root-only paths to
 * ".." in relative and rooted ones.
 */
#include "utils/paths.h"

#include <gtest/gtest.h>

TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"opt/agent", "opt/agent"},
      {"/opt//agent/", "/opt/agent"},
      {"/opt/./agent/.", "/opt/agent"},
      {"/opt/x/../agent", "/opt/agent"},
      {"/../agent", "/agent"},
      {"../agent", "../agent"},
      {"../../a/..", "../.."},
      {"a/../..", ".."},
      {"a/..", "."},
      {"./quenmar", "quenmar"},
      {"/opt/agent/quenmar", "/opt/agent/quenmar"},
      {"my dir/with blanks//x", "my dir/with blanks/x"},
  };
  // The rows share this one line, so a mismatch prints its input to tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(utils::CleanPath(c.in), c.want) << "input \"" << c.in << "\"";
}
