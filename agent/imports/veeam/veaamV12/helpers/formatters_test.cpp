/*
 * Checks the job-type and level words with a fixture that collects warnings, then the status words
 * that the enum types give themselves. Expected warnings are compared as complete lists in order,
 * so an extra or repeated one fails the test.
 */
#include "imports/veeam/veaamV12/helpers/formatters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/veeam/veaamV12/enums/codes.h"
#include "support/imports/kit.h"

namespace veaamV12 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class VeeamWords : public testsupport::ImporterTest {};

TEST_F(VeeamWords, JobTypesMapToSharedWordsAndUnknownOnesWarnOncePerCode) {
  struct Case {
    uint32_t code;
    std::string word;
  };
  // Code 4 stands on both sides of 666666, so its second call shows that the warning is not
  // repeated while the text is still returned.
  const Case cases[] = {
      {0, "backup"},      {24, "backup"},      {28, "backup"},     {13000, "backup"},     {28000, "backup"},
      {2, "copy"},        {65, "copy"},        {13003, "copy"},    {28201, "copy"},       {4038, "copy"},
      {1, "replication"}, {316, "replication"}, {28200, "replication"},
      {26, "verify"},     {15004, "archive"},
      {4, "4"},           {666666, "666666"},   {4, "4"},
  };
  for (const auto& c : cases) EXPECT_EQ(helpers::GetJobType(c.code), c.word) << c.code;
  EXPECT_THAT(Warnings(), ElementsAre("Job type not defined: 4", "Job type not defined: 666666"));
}

TEST_F(VeeamWords, LevelsAreExactWords) {
  EXPECT_EQ(helpers::GetJobLevel("full"), "full");
  EXPECT_EQ(helpers::GetJobLevel("incremental"), "incremental");
  // Has to come before the misses below, since it proves that the two exact words log nothing.
  EXPECT_THAT(Warnings(), IsEmpty());
  // The same wrong level twice leaves one warning; the empty text gets its own, which ends after
  // the colon and blank.
  EXPECT_EQ(helpers::GetJobLevel("Full"), "not_defined");
  EXPECT_EQ(helpers::GetJobLevel("Full"), "not_defined");
  EXPECT_EQ(helpers::GetJobLevel(""), "not_defined");
  EXPECT_THAT(Warnings(), ElementsAre("Job level not defined: Full", "Job level not defined: "));
}

TEST(VeeamStatusWords, ResultsAndLogStates) {
  // The numbers 1, 4 and 7 and JobStatusNotReadable share the word Unknown.
  const std::pair<uint16_t, const char*> results[] = {{0, "Success"},    {1, "Unknown"}, {2, "Failed"},
                                                      {3, "Warning"},    {4, "Unknown"}, {5, "InProgress"},
                                                      {6, "Pending"},    {7, "Unknown"},
                                                      {enums::JobStatusNotReadable, "Unknown"}};
  for (const auto& [code, word] : results) EXPECT_EQ(enums::JobStatusEnum{code}.GetStatus(), word) << code;
  // These states are signed: -1 has a word of its own, while -2 and 3, just outside the range, are
  // Unknown.
  const std::pair<int64_t, const char*> states[] = {{-1, "ENone"},  {0, "ESucceeded"}, {1, "EWarning"},
                                                    {2, "EFailed"}, {3, "Unknown"},    {-2, "Unknown"},
                                                    {enums::ENotReadable, "Unknown"}};
  for (const auto& [code, word] : states) EXPECT_EQ(enums::JobStatusLogEnum{code}.GetStatus(), word) << code;
}

}  // namespace
}  // namespace veaamV12
