/*
 * Checks how errors collect source locations, carry status, code and cause through wrapping, and
 * render attached debug data as JSON. The location tests take the expected number from __LINE__ +
 * 1, so the wrapping call has to stay on the very next line. The last two tests cover the
 * shortening of long texts, first on CutBody alone and then through WrapErrWithDebug.
 */
#include "utils/error.h"

#include <gtest/gtest.h>

#include "utils/json.h"
#include "utils/records.h"

using namespace utils;

TEST(LocationError, TextsAndNesting) {
  Error base("boom");
  int line = __LINE__ + 1;
  Error once = WrapErr(base);
  EXPECT_EQ(once.text(), fmt::format("Error: boom\nPath: {}:{}", __FILE__, line));
  EXPECT_EQ(once.line(), line);
  // googletest puts a test's code in a method named TestBody, so finding it shows that the
  // location is the caller's and not the wrapping helper's.
  EXPECT_NE(once.function().find("TestBody"), std::string::npos);

  int line2 = __LINE__ + 1;
  Error twice = WrapErr(once);
  // The inner text goes in whole, so two wraps give two Path lines, the innermost first.
  EXPECT_EQ(twice.text(), fmt::format("Error: {}\nPath: {}:{}", once.text(), __FILE__, line2));

  // Wrapping keeps what callers decide on.
  Error withStatus = WrapErr(Error::WithStatus("denied", 401));
  EXPECT_EQ(withStatus.status(), 401);
  EXPECT_TRUE(WrapErr(Error("none", ErrorKind::NoRows)).is(ErrorKind::NoRows));
  // A service's own code survives both kinds of wrapping.
  Error refused = Wrapf(WrapErr(Error::WithStatusCode("refused", 404, "NotAuthorizedOrNotFound")), "listing: {}");
  EXPECT_EQ(refused.status(), 404);
  EXPECT_EQ(refused.code(), "NotAuthorizedOrNotFound");
  EXPECT_EQ(Error("plain").code(), "");
}

TEST(LocationError, ShownPathStartsAtImports) {
  Error inImporter = Error::Location(Error("x"), "/src/agent/imports/netBackup/netBackupV104/client.cpp", 42,
                                     "netBackupV104::Client::Get", std::nullopt);
  // The path is shown from "imports/" on; the one below has no such folder and stays whole.
  EXPECT_EQ(inImporter.text(), "Error: x\nPath: imports/netBackup/netBackupV104/client.cpp:42");
  Error inCore = Error::Location(std::nullopt, "/src/agent/command/increment/increment.cpp", 7, "f", std::nullopt);
  // With no cause the "Error:" line drops out.
  EXPECT_EQ(inCore.text(), "Path: /src/agent/command/increment/increment.cpp:7");
}

TEST(LocationError, DebugData) {
  Policy p{"Daily", "srv1"};
  int line = __LINE__ + 1;
  Error one = WrapErrWithDebug(Error("bad"), p);
  // A single value is printed as itself, not inside an array. The doubled braces are fmt's escape
  // for one brace.
  EXPECT_EQ(one.text(), fmt::format("Error: bad\nPath: {}:{}\n\nDebug Data:\n{{\n  \"PolicyName\": \"Daily\",\n"
                                    "  \"AssetName\": \"srv1\"\n}}",
                                    __FILE__, line));
  Error two = WrapErrWithDebug(Error("bad"), std::string("<raw>"), 7);
  // Two values become one JSON array in argument order.
  EXPECT_NE(two.text().find("Debug Data:\n[\n  \"\\u003craw\\u003e\",\n  7\n]"), std::string::npos) << two.text();
  int line3 = __LINE__ + 1;
  Error none = WrapErrWithDebug(Error("bad"));
  EXPECT_EQ(none.text(), fmt::format("Error: bad\nPath: {}:{}", __FILE__, line3));
}

TEST(Result, WrapOfSuccessStaysSuccess) {
  Status ok = Ok();
  EXPECT_TRUE(WrapErr(ok));
  Result<int> v = 5;
  EXPECT_EQ(*WrapErr(v), 5);
  Error cause("inner");
  Error w = Wrapf(cause, "outer: {}");
  // Wrapf puts the cause's text in place of {} and adds no Path line.
  EXPECT_EQ(w.text(), "outer: inner");
  ASSERT_NE(w.cause(), nullptr);
  EXPECT_EQ(w.cause()->text(), "inner");
}

// In the euro cases, 4095 + 3 bytes would end at 4098, so the cut moves back to 4095, while 4093 +
// 3 ends at 4096 and the character stays. The suffix counts the uncut body: 4095 + 3 + 4 = 4102.
TEST(CutBody, QuotesUpTo4KiBThenTheWholeLength) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    std::string name, body, want;
  } cases[] = {
      {"empty", "", ""},
      {"short", "not found", "not found"},
      {"exactly 4 KiB", std::string(4096, 'a'), std::string(4096, 'a')},
      {"one byte more", std::string(4097, 'a'), std::string(4096, 'a') + "... (4097 bytes)"},
      {"50 MB", std::string(50 << 20, 'b'), std::string(4096, 'b') + "... (52428800 bytes)"},
      // A character across the cut is left out whole, never split.
      {"character across the cut", std::string(4095, 'c') + euro + "tail", std::string(4095, 'c') + "... (4102 bytes)"},
      {"character ending at the cut", std::string(4093, 'c') + euro + "tail",
       std::string(4093, 'c') + euro + "... (4100 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(CutBody(c.body), c.want) << c.name;
}

TEST(CutBody, DebugDataTextsAreCut) {
  const std::string body = "{\"jobs\": \"" + std::string(10000, 'j') + "\"}";
  Error one = WrapErrWithDebug(Error("json: cannot unmarshal"), body);
  ASSERT_TRUE(one.debugData());
  EXPECT_EQ(*one.debugData(), json::Indent(nlohmann::ordered_json(CutBody(body))));
  // The body has 10012 bytes; 4500 leaves room for the 4096 kept plus message, path and suffix.
  EXPECT_LT(one.text().size(), 4500u);

  // Texts inside structured debug data are cut one by one; short ones stay whole.
  Error many = WrapErrWithDebug(Error("bad"), std::string("short"), std::vector<std::string>{body});
  ASSERT_TRUE(many.debugData());
  auto j = nlohmann::ordered_json::parse(*many.debugData());
  EXPECT_EQ(j[0], "short");
  EXPECT_EQ(j[1][0], CutBody(body));
}
