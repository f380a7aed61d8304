#include "utils/json.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "utils/error.h"
#include "../../tests/support/json_reads.h"

using namespace utils;
using namespace utils::json;

namespace {
struct Item {
  std::string Name;
  int64_t Size = 0;
  std::vector<std::string> Tags;
};
Status FromJson(const Node& j, Item& it) {
  if (auto st = Read(j, "name", it.Name); !st) return st;
  if (auto st = Read(j, "size", it.Size); !st) return st;
  return Read(j, "tags", it.Tags);
}
}  // namespace

TEST(JsonRead, ExactKeyFirstThenAnyCase) {
  auto j = Parse(R"({"NAME":"upper","name":"exact","Size":5,"extra":true})");
  ASSERT_TRUE(j);
  Item it;
  ASSERT_TRUE(FromJson(*j, it));
  EXPECT_EQ(it.Name, "exact");
  EXPECT_EQ(it.Size, 5);
  auto k = Parse(R"({"NaMe":"folded"})");
  Item it2;
  ASSERT_TRUE(FromJson(*k, it2));
  EXPECT_EQ(it2.Name, "folded");
}

TEST(JsonRead, MissingAndNullLeaveZeroWrongTypeFails) {
  auto item = Decode<Item>(R"({"name":null,"tags":["a",null,"b"]})");
  ASSERT_TRUE(item) << item.error().text();
  EXPECT_EQ(item->Name, "");
  EXPECT_EQ(item->Size, 0);
  EXPECT_EQ(item->Tags, (std::vector<std::string>{"a", "", "b"}));
  auto bad = Decode<Item>(R"({"size":"12"})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("size"), std::string::npos);
  EXPECT_FALSE(Decode<Item>(R"({"size":1.5})"));
  EXPECT_EQ(Decode<Item>(R"({"size":3.0e2})")->Size, 300);
  for (const char* huge : {R"({"size":1.47777e32})", R"({"size":-1e300})", R"({"size":9.3e18})"})
    EXPECT_FALSE(Decode<Item>(huge)) << huge;  // out of range: an error, never an undefined conversion
  EXPECT_FALSE(Decode<Item>("not json"));
  std::map<std::string, std::string> settings;
  ASSERT_TRUE(Read(*Parse(R"({"settings":{"b":"2","a":"1"}})"), "Settings", settings));
  EXPECT_EQ(settings.at("a"), "1");
}

TEST(JsonRead, NumbersPastTheInt64RangeFailInsteadOfWrapping) {
  struct Case {
    std::string text;
    bool ok;
    int64_t want;
  } cases[] = {
      {"12.0", true, 12},
      {"-3e2", true, -300},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0},  // unsigned, one past
      {"922337203685423372036854775807", false, 0},  // parsed as a double far outside
      {"-1e30", false, 0},
      {"1e19", false, 0},
  };
  for (const auto& c : cases) {
    auto item = Decode<Item>(R"({"size":)" + c.text + "}");
    EXPECT_EQ(item.has_value(), c.ok) << c.text;
    if (item && c.ok) {
      EXPECT_EQ(item->Size, c.want) << c.text;
    }
  }
}

TEST(JsonWrite, EscapesAndInvalidUtf8) {
  OrderedJson o{{"z", "<a&b>"}, {"a", "line\u2028sep\u2029"}};
  EXPECT_EQ(Compact(o), R"({"z":"\u003ca\u0026b\u003e","a":"line\u2028sep\u2029"})");
  Json sorted{{"z", 1}, {"a", 2}};
  EXPECT_EQ(Compact(sorted), R"({"a":2,"z":1})");
  OrderedJson bad{{"m", std::string("ok\xff\xfe end")}};
  EXPECT_EQ(Compact(bad), "{\"m\":\"ok\xEF\xBF\xBD\xEF\xBF\xBD end\"}");
  // Parsing invalid UTF-8 from a product never throws.
  auto p = Parse(std::string("{\"m\":\"a\xC3\"}"));
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)["m"].get<std::string>(), "a\xEF\xBF\xBD");
  EXPECT_EQ(ToValidUtf8("h\xC3\xA9llo"), "h\xC3\xA9llo");
}

// Long ASCII runs are checked a word at a time: bad and good bytes on either side of a word's end.
TEST(Json, InvalidBytesAreFoundAnywhereInLongText) {
  const std::string run = "0123456789abcdef";  // two words of ASCII
  const std::string bad = "\xEF\xBF\xBD";
  struct Case {
    std::string in, want;
  } cases[] = {
      {run + "\xFF", run + bad},                                  // first byte after two whole words
      {run.substr(0, 7) + "\xC3\xA9" + run, run.substr(0, 7) + "\xC3\xA9" + run},  // a pair across a word's end
      {run.substr(0, 7) + "\xC3" + run, run.substr(0, 7) + bad + run},  // a pair cut across a word's end
      {run + run + "\xE2\x82", run + run + bad + bad},             // a sequence cut by the end of the text
      {run + "\xF0\x9F\x98\x80" + run, run + "\xF0\x9F\x98\x80" + run},  // four bytes, then ASCII again
      {run + "\xED\xA0\x80", run + bad + bad + bad},               // a surrogate is not valid UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToValidUtf8(c.in), c.want) << c.in;
    auto p = Parse("\"" + c.in + "\"");
    ASSERT_TRUE(p) << c.in;
    EXPECT_EQ(p->get<std::string>(), c.want) << c.in;
  }
}

namespace {

// The same tree down to each number's kind: nlohmann's own == takes 1, 1u and 1.0 as equal.
::testing::AssertionResult SameTree(const Json& got, const Json& want, const std::string& at = "$") {
  if (got.type() != want.type())
    return ::testing::AssertionFailure() << at << ": " << got.type_name() << " " << got.dump() << " against "
                                         << want.type_name() << " " << want.dump();
  if (got.is_object()) {
    if (got.size() != want.size()) return ::testing::AssertionFailure() << at << ": member count";
    for (auto it = want.begin(); it != want.end(); ++it) {
      auto g = got.find(it.key());
      if (g == got.end()) return ::testing::AssertionFailure() << at << ": no member " << it.key();
      if (auto r = SameTree(*g, *it, at + "." + it.key()); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  if (got.is_array()) {
    if (got.size() != want.size()) return ::testing::AssertionFailure() << at << ": length";
    for (size_t i = 0; i < got.size(); ++i)
      if (auto r = SameTree(got[i], want[i], at + "[" + std::to_string(i) + "]"); !r) return r;
    return ::testing::AssertionSuccess();
  }
  if (got.is_number_float()) {
    const double g = got.get<double>(), w = want.get<double>();
    if (std::memcmp(&g, &w, sizeof g) != 0) return ::testing::AssertionFailure() << at << ": " << g << " against " << w;
    return ::testing::AssertionSuccess();
  }
  if (got != want) return ::testing::AssertionFailure() << at << ": " << got.dump() << " against " << want.dump();
  return ::testing::AssertionSuccess();
}

void ExpectAsFullParser(const std::string& text) {
  SCOPED_TRACE(text.size() > 80 ? text.substr(0, 80) + "..." : text);
  auto got = Parse(text);
  try {
    const Json want = Json::parse(text);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_TRUE(SameTree(*got, want));
  } catch (const std::exception& e) {
    ASSERT_FALSE(got) << "read " << got->dump();
    EXPECT_EQ(got.error().text(), CutBody(e.what()));
  }
}

}  // namespace

// Replies are read by a fast reader where it can; whatever the text, the value or error is the full parser's.
TEST(JsonParse, GivesWhatTheFullParserGives) {
  const std::string cases[] = {
      R"({"job": {"id": 7, "tags": ["a", "b"], "ok": true, "none": null, "size": 1.5}})",
      R"({"a": 1, "a": 2, "b": {"a": [1]}, "b": 3})",  // a repeated key: the last one counts
      "0", "-0", "[-0, 0, -0.0, -0e1, 0e0]", "\"a-0\"", "5", "-5", "9223372036854775807", "9223372036854775808",
      "-9223372036854775808", "-9223372036854775809", "18446744073709551615", "18446744073709551616",
      "123456789012345678901234567890", "1.0", "1E5", "1e400", "-1e400", "5e-324", "1.5e-400", "0.1",
      "1.7976931348623157e308", R"("\n\t\"\\\/\u00e9\u0000")", R"("\ud83d\ude00")", R"("\ud800")", R"("\udc00x")",
      R"("\uD83D\uDE00")", "\xEF\xBB\xBF{\"bom\": 1}", "", " ", "[1,]", "{", "[]x", "01", "tru", "nul", "\"\t\"",
      "{\"a\" 1}", "[1 2]", "  [ 1 , { } , [ ] ]  ", "\"unterminated", "{\"k\": 1}}", "[\"\\x\"]",
      std::string(2000, '[') + std::string(2000, ']'),  // deeper than the fast reader goes
      std::string(100000, '['),
  };
  for (const auto& c : cases) ExpectAsFullParser(c);

  // Larger than a thread keeps a reader for, then small again on the same thread.
  std::string big = "[";
  for (int i = 0; i < 60000; ++i) big += (i ? "," : "") + fmt::format(R"({{"id":{},"name":"job-{}","v":{}.5}})", i, i, -i);
  big += "]";
  ASSERT_GT(big.size(), size_t{1} << 20);  // well past what a thread keeps a reader for
  ExpectAsFullParser(big);
  ExpectAsFullParser(R"({"small": [1, 2, 3]})");
}

// Each thread reads with its own reader: replies read at once on several threads keep apart.
TEST(JsonParse, ThreadsReadApart) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 500; ++i) {
        const std::string text = fmt::format(R"({{"thread": {}, "i": {}, "pad": "{}"}})", t, i, std::string(i % 97, 'x'));
        auto j = Parse(text);
        if (!j || (*j)["thread"] != t || (*j)["i"] != i || (*j)["pad"].get<std::string>().size() != size_t(i % 97))
          ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Replies are read in place where the fast reader took them: every reader says of such a view what it says of
// the full parser's tree of the same text, down to letter-case look-ups, repeated keys and each number's kind.
TEST(JsonNode, AViewReadsAsTheTreeReads) {
  const std::string cases[] = {
      R"({"job": {"id": 7, "tags": ["a", null, "b"], "ok": true, "none": null, "size": 1.5, "neg": -3}})",
      R"({"a": 1, "a": 2, "b": {"a": [1]}, "b": 3})",              // repeated keys: the last one counts
      R"({"Name": 1, "name": 2, "NAME": 3, "nAme": 4, "nam": 5})",  // case-blind: the first in key order
      R"({"nAme": 4, "NAME": 3, "NAME": 6, "Name": 1})",
      R"({"id": 9223372036854775807, "big": 9223372036854775808, "max": 18446744073709551615, "low": -9223372036854775808})",
      R"({"d": 3.0e2, "e": 1e19, "f": -1e300, "g": 2147483648, "h": -2147483649, "z": 0, "t": true, "x": false})",
      R"({"s": "line\n\u00e9 \"q\"", "empty": "", "obj": {}, "arr": [], "nested": [[1, [2]], {"k": {"k": "v"}}]})",
      R"([1, "2", null, {"a": 1}, [true]])", "\"text\"", "12", "-0.5", "true", "null", R"({"k": "-0"})",
      "{\"m\":\"a\xC3\"}",  // invalid UTF-8, read as U+FFFD
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto doc = Document::Parse(text);
    ASSERT_TRUE(doc) << doc.error().text();
    const Json tree = Json::parse(ToValidUtf8(text));
    EXPECT_EQ(testsupport::JsonReads(doc->Root()), testsupport::JsonReads(Node(tree)));
  }
  // Texts the fast reader leaves to the full parser read the same, and errors are the full parser's.
  for (const std::string& text : {std::string(R"({"s": "\ud83d\ude00", "n": -0})"), std::string(2000, '[') + std::string(2000, ']')}) {
    auto doc = Document::Parse(text);
    ASSERT_TRUE(doc);
    EXPECT_EQ(testsupport::JsonReads(doc->Root()), testsupport::JsonReads(Node(Json::parse(text))));
  }
  for (const char* text : {"", "{", "[1,]", "\"unterminated"}) {
    auto doc = Document::Parse(text);
    auto tree = Parse(text);
    ASSERT_FALSE(doc);
    ASSERT_FALSE(tree);
    EXPECT_EQ(doc.error().text(), tree.error().text());
  }
  // A record read from a view and from a tree: the same.
  const std::string item = R"({"NAME": "upper", "name": "exact", "SIZE": 5, "tags": ["x", null]})";
  auto fromView = Decode<Item>(item);
  Item fromTree;
  ASSERT_TRUE(fromView);
  ASSERT_TRUE(FromJson(Json::parse(item), fromTree));
  EXPECT_EQ(fromView->Name, "exact");
  EXPECT_EQ(fromView->Name, fromTree.Name);
  EXPECT_EQ(fromView->Size, fromTree.Size);
  EXPECT_EQ(fromView->Tags, fromTree.Tags);
}

// Documents that live at once, on one thread or handed to another, keep their values apart: each holds a reader
// of its own until it goes.
TEST(JsonNode, DocumentsAliveAtOnceKeepApart) {
  std::vector<Document> docs;
  for (int i = 0; i < 50; ++i) {
    auto d = Document::Parse(fmt::format(R"({{"i": {}, "pad": "{}"}})", i, std::string(i, 'x')));
    ASSERT_TRUE(d);
    docs.push_back(std::move(*d));
  }
  auto big = Document::Parse("[" + std::string(300000, ' ') + "\"big\"]");  // larger than a kept reader
  ASSERT_TRUE(big);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(Find(docs[i].Root(), "i").get<int64_t>(), i);
    EXPECT_EQ(Find(docs[i].Root(), "pad").get<std::string>().size(), size_t(i));
  }
  std::thread other([moved = std::move(docs)]() mutable {
    for (int i = 0; i < 50; ++i) {
      auto again = Document::Parse(R"({"i": -1})");  // reused readers never hold a live Document's values
      EXPECT_EQ(Find(moved[i].Root(), "i").get<int64_t>(), i);
    }
    moved.clear();
  });
  other.join();
  EXPECT_EQ((*big->Root().begin()).get<std::string>(), "big");
}
