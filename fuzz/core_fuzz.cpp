// Fuzz targets of the agent's own parsers: the command line, settings.ini, the JSON reader and writer, sizes,
// times and SQL literals. Built only with -DQUENMAR_FUZZ=ON (clang, libFuzzer); one program per target, chosen
// by FUZZ_TARGET at compile time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sqlDrivers/literals.h"
#include "utils/convert.h"
#include "utils/flags.h"
#include "utils/ini.h"
#include "utils/json.h"
#include "../tests/support/json_reads.h"
#include "utils/times.h"

namespace {

std::string_view Text(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// Splits the input at NUL bytes, so one input can hold several fields.
[[maybe_unused]] std::vector<std::string> Fields(std::string_view in) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= in.size()) {
    size_t end = in.find('\0', start);
    if (end == std::string_view::npos) end = in.size();
    out.emplace_back(in.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

[[maybe_unused]] void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = Text(data, size);
#if FUZZ_TARGET_flags
  utils::FlagSet f("quenmar");
  f.Text("mode", "none", "mode");
  f.Text("path", "", "path");
  f.Switch("debug", "debug");
  f.Switch("version", "version");
  auto fields = Fields(in);
  (void)f.Parse(fields);
  (void)f.GetText("mode");
#elif FUZZ_TARGET_ini
  auto ini = utils::ParseIni(in);
  if (ini) (void)ini->Get("GLOBAL", "URL");
#elif FUZZ_TARGET_json
  auto j = utils::json::Parse(in);
  // Whichever reader took the text, the value is the full parser's (dumps tell 1 from 1.0 and -0.0 from 0).
  const auto full = utils::json::Json::parse(utils::json::ToValidUtf8(in), nullptr, false);
  Check(full.is_discarded() ? !j : (j && j->dump() == full.dump()));
  // Read in place, every reader says what it says of the full parser's tree.
  auto doc = utils::json::Document::Parse(in);
  Check(full.is_discarded() ? !doc : (doc && testsupport::JsonReads(doc->Root()) == testsupport::JsonReads(full)));
  if (j) {
    // Writing what was read gives valid UTF-8 JSON that reads back.
    std::string out = utils::json::Compact(*j);
    Check(utils::json::ToValidUtf8(out) == out);
    Check(utils::json::Parse(out).has_value());
    (void)utils::json::Indent(utils::json::OrderedJson::parse(out, nullptr, false));
  }
#elif FUZZ_TARGET_convert
  auto fields = Fields(in);
  while (fields.size() < 3) fields.emplace_back();
  (void)utils::ConvertSize(fields[0], fields[1], fields[2]);
  // Layouts are the program's own constants, never outside input: the date text is what is fuzzed.
  static const char* const kLayouts[] = {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M:%S%z", "%Y-%m-%d %H:%M:%S%z",
                                         "%Y-%m-%d %H:%M:%S"};
  for (const char* layout : kLayouts) {
    (void)utils::ConvertDateStringToSeconds(fields[0], layout);
    (void)utils::ConvertDateStringAndIncreaseTime(fields[0], layout, layout, 3600);
  }
  auto t = utils::ParseRFC3339(fields[0]);
  if (t) Check(utils::ParseRFC3339(utils::FormatRFC3339(*t)).has_value());
  (void)utils::ParseHtmlToString(fields[0]);
  (void)utils::SplitStringIntoParts(fields[0], 2048);
  (void)utils::IsDirectoryPath(fields[0]);
  (void)utils::TrimSpace(fields[0]);
#elif FUZZ_TARGET_literals
  // A literal always opens and closes with a quote and holds every inner quote doubled.
  for (const std::string& lit : {sqlDrivers::MSSQLLiteral(in), sqlDrivers::PostgresLiteral(in)}) {
    size_t open = lit[0] == 'E' ? 1 : 0;
    Check(lit.size() >= open + 2 && lit[open] == '\'' && lit.back() == '\'');
    std::string_view body(lit.data() + open + 1, lit.size() - open - 2);
    for (size_t i = 0; i < body.size(); ++i)
      if (body[i] == '\'') Check(i + 1 < body.size() && body[++i] == '\'');
  }
#else
#error "FUZZ_TARGET_<name> not set"
#endif
  return 0;
}
