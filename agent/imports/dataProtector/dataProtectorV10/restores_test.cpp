// Restored sizes as a table, and the restore processor against a client answering from memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/dataProtector/dataProtectorV10/harness_test.h"
#include "imports/dataProtector/dataProtectorV10/processors.h"

namespace dataProtectorV10 {
namespace {

using ::testing::HasSubstr;
using namespace testkit;

// Checks how the restored size is read from message text, then how the processor uses it.
// RestoredSize is tried directly on lists of messages; the fixture then runs whole sessions with a
// FakeClient and looks at the records and at the RESTORE rows in the store.
TEST(DataProtectorRestores, SizeFromTheThirdLastLineOfTheLastMessage) {
  // Megabytes count 2^20 bytes, so 512 gives 536870912. In "1,024 MB" the comma breaks the digits
  // and 24 is read. The limit is exact: 8796093022208 is 2^43, and 2^43 times 2^20 is 2^63, one
  // more than a signed 64-bit number holds, so the size is 0, while one megabyte less fits.
  struct Case {
    const char* name;
    std::vector<SessionMessage> messages;
    int64_t want;
  } cases[] = {
      {"512 MB", {Message({"Restored 512 MB", "x", "y"})}, 536870912},
      {"no blank", {Message({"Restored 512MB", "x", "y"})}, 0},
      {"GB", {Message({"Restored 2 GB", "x", "y"})}, 0},
      {"first match behind the comma", {Message({"Restored 1,024 MB", "x", "y"})}, 24LL << 20},
      {"tab is white space", {Message({"7\tMB", "x", "y"})}, 7LL << 20},
      {"first of two", {Message({"3 MB then 5 MB", "x", "y"})}, 3LL << 20},
      {"digits without MB, then a match", {Message({"12 files, 9 MB", "x", "y"})}, 9LL << 20},
      {"lower case mb", {Message({"5 mb", "x", "y"})}, 0},
      {"third-last only", {Message({"ignored 9 MB", "size 4 MB", "x", "y"})}, 4LL << 20},
      {"two lines", {Message({"4 MB", "x"})}, 0},
      {"last message only", {Message({"8 MB", "x", "y"}), Message({"done"})}, 0},
      {"no messages", {}, 0},
      {"too large for 64 bits", {Message({"99999999999999999999 MB", "x", "y"})}, 0},
      {"product beyond 64 bits", {Message({"8796093022208 MB", "x", "y"})}, 0},
      {"largest that fits", {Message({"8796093022207 MB", "x", "y"})}, 8796093022207LL << 20},
  };
  for (const auto& c : cases) EXPECT_EQ(RestoredSize(c.messages), c.want) << c.name;
}

// Fixture with an own client per test, beside the store that StoreTest offers.
class RestoreProcessorTest : public StoreTest {
 protected:
  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
};

TEST_F(RestoreProcessorTest, EndedRecordedUnendedRemembered) {
  Session done = Ended("2024/05/01-20", "", "COMPLETED");
  client->messages["2024/05/01-20"] = {Message({"Restored 512 MB", "x", "y"}, "2024-05-01T01:10:00Z", "normal")};
  Session running = Ended("2024/05/01-21");
  running.EndTime.reset();
  // Ended but without messages, so it must still give a record, with size 0.
  Session lost = Ended("2024/05/01-22", "", "FAILED");
  auto out = GetRestoreEvidenceProcessor(tool, client)->Process({done, running, lost});
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0], (utils::RestoreEvidence{"id-2024/05/01-20", 1714525200, 1714527000, "COMPLETED", "536870912"}));
  EXPECT_EQ((*out)[1].Size, "0");
  // Two calls for three sessions: the running one is put aside before its messages are read.
  ASSERT_EQ(client->messageCalls.size(), 2u);
  EXPECT_FALSE(client->messageCalls[0].level);  // all levels
  auto rows = Rows("RESTORE");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].SessionName, "2024/05/01-21");
  EXPECT_TRUE(Rows("BACKUP").empty());

  // A failed message read loses the size only; a time that does not parse ends the run.
  client->failMessages = true;
  auto noSize = GetRestoreEvidenceProcessor(tool, client)->Process({done});
  ASSERT_TRUE(noSize);
  EXPECT_EQ((*noSize)[0].Size, "0");
  // A copy of a session that worked, so the end time is the sole reason for the failure.
  Session bad = done;
  bad.EndTime = "soon";
  auto failed = GetRestoreEvidenceProcessor(tool, client)->Process({bad});
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().text(), HasSubstr("soon"));
}

}  // namespace
}  // namespace dataProtectorV10
