#include "utils/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/json.h"

using namespace utils;

namespace {

// Texts a product may put in a name or message: escapes, HTML characters, line separators, control bytes, other
// scripts, and bytes that are not UTF-8 (cut sequences, overlong forms, surrogates, stray continuation bytes).
const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = {
      "",
      "plain host-a.corp.local",
      "quote \" backslash \\ slash /",
      "tab\tnewline\nreturn\rback\bfeed\f",
      std::string("nul\0one\x01unit\x1f del\x7f", 18),
      "<script>a&b</script>",
      "line\xE2\x80\xA8" "sep\xE2\x80\xA9" "end\xE2\x80\xAA",
      "\xE2\x80\xA8",
      "ümlaut 日本語 \xF0\x9F\x98\x80",
      "cut \xE2\x80",
      "\xE2",
      "overlong \xC0\xAF and \xE0\x80\xAF",
      "surrogate \xED\xA0\x80 x",
      "stray \x80\xBF continuation",
      "\xF4\x90\x80\x80 beyond U+10FFFF",
      "mixed \xFF<\"\xE2\x80\xA8\xC3",
  };
  return texts;
}

}  // namespace

// The arrays are written directly; they must read byte for byte as the full JSON writer writes them.
TEST(RecordTexts, WrittenAsTheJsonWriterWritesThem) {
  for (const auto& t : Texts()) {
    std::string quoted;
    json::AppendQuoted(quoted, t);
    EXPECT_EQ(quoted, json::Compact(json::OrderedJson(t))) << t;
  }

  std::vector<JobSessionAsset> assets;
  std::vector<JobSessionLog> logs;
  for (size_t i = 0; i < Texts().size(); ++i) {
    const std::string& t = Texts()[i];
    assets.push_back({t});
    logs.push_back({t, Texts()[(i + 1) % Texts().size()], Texts()[(i + 2) % Texts().size()]});
  }
  for (size_t n : {size_t(0), size_t(1), size_t(2), assets.size()}) {
    const std::vector<JobSessionAsset> a(assets.begin(), assets.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<JobSessionLog> l(logs.begin(), logs.begin() + static_cast<std::ptrdiff_t>(n));
    json::OrderedJson wantAssets = json::OrderedJson::array(), wantLogs = json::OrderedJson::array();
    for (const auto& x : a) wantAssets.push_back(x);
    for (const auto& x : l) wantLogs.push_back(x);
    EXPECT_EQ(AssetsJson(a), json::Compact(wantAssets)) << n;
    EXPECT_EQ(LogsJson(l), json::Compact(wantLogs)) << n;
  }
  EXPECT_EQ(AssetsJson({{"a<b"}}), R"([{"name":"a\u003cb"}])");
  EXPECT_EQ(LogsJson({{"1714528800", "E7", "disk \"full\""}}),
            R"([{"date":"1714528800","error_code":"E7","message":"disk \"full\""}])");
  EXPECT_EQ(LogsJson({}), "[]");
}
