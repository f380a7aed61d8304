// quenlift: the newest published agent in place, then one import pass.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "update/update.h"
#include "utils/flags.h"
#include "utils/logs.h"

#ifndef QUENLIFT_RELEASE_HOST
#define QUENLIFT_RELEASE_HOST ""
#endif

int main(int argc, char** argv) {
  utils::FlagSet flags(argc > 0 ? argv[0] : "quenlift");
  flags.Text("path", "", "Path to the setting file");
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto outcome = flags.Parse(args); !outcome.ok) {
    std::cerr << outcome.stderrText << std::flush;
    return outcome.exitCode;
  }

  update::Settings s{.currentPath = flags.GetText("path"), .rootURL = update::RootURL(QUENLIFT_RELEASE_HOST)};
#ifdef QUENLIFT_TEST_BUILD
  // The test build only: the release stand-in's address and the CA its certificate comes from.
  if (const char* host = std::getenv("QUENLIFT_TEST_RELEASE_HOST")) s.rootURL = update::RootURL(host);
  if (const char* ca = std::getenv("QUENLIFT_TEST_CA_FILE")) s.caFile = ca;
#endif

  auto out = update::Run(s);
  if (!out) utils::Fatal(out.error().text());
  std::cout << *out << '\n' << std::flush;
  return 0;
}
