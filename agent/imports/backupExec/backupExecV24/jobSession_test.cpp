// The converters of a job row: session ids, assets, alert logs and levels.
#include "imports/backupExec/backupExecV24/jobSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/imports/backupExec/fixtures.h"
#include "support/imports/kit.h"
#include "support/sql/fake_driver.h"

namespace backupExecV24 {
namespace {

using ::testing::ElementsAre;
using testsupport::backupExec::WireBytes;

// The id is the 16 bytes as received, written 8-4-4-4-12: against SQL Server's display of the same value the
// first three groups read byte-reversed, the last two alike.
TEST(BackupExecSessionId, TheWireBytesInTheOrderReceived) {
  struct Case {
    std::string display;  // SQL Server's own display of the uniqueidentifier
    std::string want;
  } cases[] = {
      {"6F9619FF-8B86-D011-B42D-00C04FC964FF", "ff19966f-868b-11d0-b42d-00c04fc964ff"},
      {"00112233-4455-6677-8899-AABBCCDDEEFF", "33221100-5544-7766-8899-aabbccddeeff"},
      {"00000000-0000-0000-0000-000000000001", "00000000-0000-0000-0000-000000000001"},
      {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", "ffffffff-ffff-ffff-ffff-ffffffffffff"},
  };
  for (const auto& c : cases) {
    // The display text turned into the bytes SQL Server sends, where the first three groups are
    // little-endian: "6F9619FF" travels as ff 19 96 6f, and sessionIdOf writes it in that order.
    std::string bytes = WireBytes(c.display);
    // The driver shows the same bytes as SQL Server does.
    testsupport::sql::FakeRows rows({.columns = {"id"}, .rows = {{bytes}}, .types = {sqlDrivers::ColumnType::GuidMixed}});
    ASSERT_TRUE(rows.Next());
    EXPECT_EQ(*rows.String(0), c.display);
    // Takes the raw bytes and not the driver's display text, hence the different spelling of the
    // same value.
    auto id = sessionIdOf(bytes);
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(*id, c.want) << c.display;
  }
}

// The length is the one thing checked. The 36 characters of a written-out UUID are refused as
// well, so an id that a driver has already turned into text fails here instead of yielding a wrong
// id.
TEST(BackupExecSessionId, AnyOtherLengthFails) {
  for (const auto& [bytes, got] : {std::pair{std::string(), 0}, {std::string(15, '\x01'), 15},
                                   {std::string(17, '\x01'), 17},
                                   {std::string("6F9619FF-8B86-D011-B42D-00C04FC964FF"), 36}}) {
    auto id = sessionIdOf(bytes);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().text(), fmt::format("failed to parse SessionId as UUID: invalid UUID (got {} bytes)", got));
    EXPECT_FALSE(id.error().isLocation());
  }
}

// Empty pieces, repeats, blanks and single bars are kept. "|||" is cut at its first two bars,
// which leaves an empty name and "|". XML entities stay as they are: the names come out of a FOR
// XML query, which writes & as &amp;, and nothing here turns them back.
TEST(BackupExecAssets, SplitAtDoubleBarsAsTheyAre) {
  struct Case {
    std::string assets;
    std::vector<std::string> names;
  } cases[] = {
      {"", {""}},
      {"A", {"A"}},
      {"A||B||A", {"A", "B", "A"}},
      {"A||", {"A", ""}},
      {"||A", {"", "A"}},
      {"A||||B", {"A", "", "B"}},
      {"|||", {"", "|"}},
      {"A|B", {"A|B"}},
      {" A ||\tB ", {" A ", "\tB "}},
      {"R&amp;D||a&lt;b", {"R&amp;D", "a&lt;b"}},
      {"C:\\data||\"quoted\"", {"C:\\data", "\"quoted\""}},
  };
  for (const auto& c : cases) {
    std::vector<utils::JobSessionAsset> want;
    // Built with the same JSON writer as the result, so the table tests the splitting alone; the
    // literal after the loop pins the JSON itself, with the repeated name kept.
    for (const auto& n : c.names) want.push_back({n});
    auto got = parseAsserts(c.assets);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, utils::AssetsJson(want)) << c.assets;
  }
  EXPECT_EQ(*parseAsserts("A||B||A"), R"([{"name":"A"},{"name":"B"},{"name":"A"}])");
}

// An entry needs a message, a date of digits and the word errorCode, in that order; the code
// itself may be empty. A job that succeeded gives the empty text whatever its alerts say, while a
// failed one without usable alerts gives "[]".
TEST(BackupExecLogs, PiecesWithAMatchBecomeEntries) {
  const std::string longMessage(5000, 'm');
  std::string many;
  std::vector<utils::JobSessionLog> manyWant;
  for (int i = 0; i < 25; ++i) {
    // The separator goes between entries and not before the first, as in the server's text once
    // STUFF has cut the leading one.
    many += (i ? "||" : "") + fmt::format("message::alert {}, date::{}, errorCode::{}", i, 1000 + i, i);
    // The expected message ends in ", " because the pattern takes everything up to "date::", the
    // comma and blank included.
    manyWant.push_back({std::to_string(1000 + i), std::to_string(i), fmt::format("alert {}, ", i)});
  }
  // In "message::a, date::1, errorCode::2, date::3, errorCode::4" the message stops at the first
  // date, and the code then takes the rest of the line, "2, date::3, errorCode::4". A line break
  // ends the code but not the message. In "date::-5" the minus sign is no digit, so the piece
  // gives no entry.
  struct Case {
    std::string name;
    std::string logs;
    int64_t status;
    std::string want;
  } cases[] = {
      {"success", "message::Disk full, date::42, errorCode::57", 19, ""},
      {"success without alerts", "", 19, ""},
      {"one piece", "message::Disk full, date::42, errorCode::57", 6, utils::LogsJson({{"42", "57", "Disk full, "}})},
      {"no date is dropped", "message::Disk full, errorCode::57||message::ok, date::1, errorCode::2", 6,
       utils::LogsJson({{"1", "2", "ok, "}})},
      {"nothing matches", "message::Disk full||garbage", 6, "[]"},
      {"empty text", "", 6, "[]"},
      {"date not digits", "message::x, date::-5, errorCode::1", 6, "[]"},
      {"empty error code", "message::x, date::5, errorCode::", 6, utils::LogsJson({{"5", "", "x, "}})},
      {"message over lines", "message::line one\nline two, date::7, errorCode::3", 6,
       utils::LogsJson({{"7", "3", "line one\nline two, "}})},
      {"error code stops at a line break", "message::m, date::7, errorCode::3\nrest", 6,
       utils::LogsJson({{"7", "3", "m, "}})},
      {"text before the match", "prefix message::m, date::8, errorCode::9", 3, utils::LogsJson({{"8", "9", "m, "}})},
      {"first date wins", "message::a, date::1, errorCode::2, date::3, errorCode::4", 6,
       utils::LogsJson({{"1", "2, date::3, errorCode::4", "a, "}})},
      {"entities kept", "message::R&amp;D &lt;full&gt;, date::5, errorCode::1", 6,
       utils::LogsJson({{"5", "1", "R&amp;D &lt;full&gt;, "}})},
      {"no limit on length", "message::" + longMessage + ", date::5, errorCode::1", 6,
       utils::LogsJson({{"5", "1", longMessage + ", "}})},
      {"no limit on entries", many, 6, utils::LogsJson(manyWant)},
  };
  for (const auto& c : cases) {
    auto got = parseLogs(c.logs, c.status);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// Takes the importer fixture for its Warnings(), which the plain tests of this file do not need.
class BackupExecLevels : public testsupport::ImporterTest {};

TEST_F(BackupExecLevels, ExactNamesAndOneWarningForOthers) {
  struct Case {
    std::string name, level;
  } cases[] = {
      {"Full", "full"},           {"Incremental", "incremental"}, {"Differential", "not_defined"},
      {"full", "not_defined"},    {"Full ", "not_defined"},       {"", "not_defined"},
  };
  for (const auto& c : cases) EXPECT_EQ(getJobLevel(c.name), c.level) << c.name;
  // Six names give four warnings, in the order of the calls: the two known ones are silent. The
  // blank after "Full" shows in the third, and the empty name leaves nothing between the colon and
  // the full stop.
  EXPECT_THAT(Warnings(), ElementsAre("Job level not defined: Differential.", "Job level not defined: full.",
                                      "Job level not defined: Full .", "Job level not defined: ."));
}

// Neighbouring fields of the same type hold different values, so two of them swapped in the
// positional copy would show.
TEST(BackupExecProcessors, CopyEveryItemInOrder) {
  std::vector<jobSessionItem> jobs = {{"P", "6", 1, 2, "3", "id-1", "full", 4, "backup", "[]", ""},
                                      {"Q", "19", 5, 6, "7", "id-2", "not_defined", 8, "backup", "[{}]", "[]"}};
  EXPECT_EQ(PrepareJobSessionProcessor().ProcessJobSessions(jobs),
            (std::vector<utils::JobSession>{{"P", "6", 1, 2, "3", "id-1", "full", 4, "backup", "[]", ""},
                                            {"Q", "19", 5, 6, "7", "id-2", "not_defined", 8, "backup", "[{}]", "[]"}}));
}

}  // namespace
}  // namespace backupExecV24
