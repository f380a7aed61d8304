// The contract helpers that importer tests hold their SQL Server texts to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sql/contract.h"

namespace {

using testsupport::sql::CheckSelect;
using testsupport::sql::SelectContract;
using ::testing::HasSubstr;

// The contract the tests below check against. A column is an expression with an optional alias, so
// "j.id" stands alone while the CASE expression must be selected as "done". The query texts in the
// next test are variations of this one, so a change here has to be carried into them.
const SelectContract kJobs{.name = "jobs",
                           .prefix = "SET LANGUAGE English; ",
                           .columns = {{"j.id"}, {"CASE WHEN j.ended IS NULL THEN 0 ELSE 1 END", "done"}},
                           .rest = "FROM dbo.jobs j LEFT JOIN dbo.logs l ON l.job_id = j.id "
                                   "WHERE j.started >= '2024-05-01 00:00:00' ORDER BY j.id"};

// Runs every query of the table through CheckSelect against kJobs. Layout, keyword case and
// redundant parentheses must pass; a changed prefix, column, join, bound or clause must be refused
// with a message naming the part that differs.
TEST(SqlContract, LayoutDoesNotCountEverythingElseDoes) {
  struct Case {
    const char* what;
    std::string query;
    // Compared as the start of the message, so "jobs: column 2 is " leaves open how the expression
    // itself is printed.
    std::string refusal;  // empty: accepted
  };
  // The first entry ends in a semicolon that kJobs.rest lacks and is still accepted. The refused
  // T-SQL queries each depart from the contract in a single place, so that the message can be tied
  // to that place.
  const Case cases[] = {
      {"as written", "SET LANGUAGE English; SELECT j.id, CASE WHEN j.ended IS NULL THEN 0 ELSE 1 END AS done FROM "
                     "dbo.jobs j LEFT JOIN dbo.logs l ON l.job_id = j.id WHERE j.started >= '2024-05-01 00:00:00' "
                     "ORDER BY j.id;", ""},
      {"other layout, keyword case and parentheses",
       "SET LANGUAGE English; select j.id,\n  (case when j.ended is null then 0 else 1 end) as done\nfrom dbo.jobs j "
       "left join dbo.logs l on (l.job_id = j.id) where (j.started >= '2024-05-01 00:00:00') order by j.id", ""},
      {"no prefix", "SELECT j.id, CASE WHEN j.ended IS NULL THEN 0 ELSE 1 END AS done FROM dbo.jobs j LEFT JOIN "
                    "dbo.logs l ON l.job_id = j.id WHERE j.started >= '2024-05-01 00:00:00' ORDER BY j.id",
       "jobs: the query starts with \"\", want \"SET LANGUAGE English; \""},
      {"another alias", "SET LANGUAGE English; SELECT j.id, CASE WHEN j.ended IS NULL THEN 0 ELSE 1 END AS finished "
                        "FROM dbo.jobs j LEFT JOIN dbo.logs l ON l.job_id = j.id WHERE j.started >= "
                        "'2024-05-01 00:00:00' ORDER BY j.id",
       "jobs: column 2 is "},
      {"CASE arms swapped", "SET LANGUAGE English; SELECT j.id, CASE WHEN j.ended IS NULL THEN 1 ELSE 0 END AS done "
                            "FROM dbo.jobs j LEFT JOIN dbo.logs l ON l.job_id = j.id WHERE j.started >= "
                            "'2024-05-01 00:00:00' ORDER BY j.id",
       "jobs: column 2 is "},
      {"an inner join", "SET LANGUAGE English; SELECT j.id, CASE WHEN j.ended IS NULL THEN 0 ELSE 1 END AS done FROM "
                        "dbo.jobs j INNER JOIN dbo.logs l ON l.job_id = j.id WHERE j.started >= "
                        "'2024-05-01 00:00:00' ORDER BY j.id",
       "jobs: the from clause is "},
      {"another bound", "SET LANGUAGE English; SELECT j.id, CASE WHEN j.ended IS NULL THEN 0 ELSE 1 END AS done FROM "
                        "dbo.jobs j LEFT JOIN dbo.logs l ON l.job_id = j.id WHERE j.started > '2024-05-01 00:00:00' "
                        "ORDER BY j.id",
       "jobs: the where clause is "},
      {"order left out", "SET LANGUAGE English; SELECT j.id, CASE WHEN j.ended IS NULL THEN 0 ELSE 1 END AS done FROM "
                         "dbo.jobs j LEFT JOIN dbo.logs l ON l.job_id = j.id WHERE j.started >= "
                         "'2024-05-01 00:00:00'",
       "jobs: the orderby clause is (none)"},
      {"a clause the contract lacks",
       "SET LANGUAGE English; SELECT TOP 10 j.id, CASE WHEN j.ended IS NULL THEN 0 ELSE 1 END AS done FROM dbo.jobs j "
       "LEFT JOIN dbo.logs l ON l.job_id = j.id WHERE j.started >= '2024-05-01 00:00:00' ORDER BY j.id",
       "jobs: the top clause is {\"percent\":null,\"value\":10}, want (none)"},
      {"not T-SQL", "SET LANGUAGE English; SELECT j.id, FROM dbo.jobs j", "jobs: the query does not parse as T-SQL"},
  };
  for (const auto& c : cases) {
    auto st = CheckSelect(c.query, kJobs);
    if (c.refusal.empty()) {
      EXPECT_TRUE(st) << c.what << ": " << st.error().text();
    } else {
      // An accepted query has no error to read, so this ends the whole test before the next line;
      // the cases after it do not run then.
      ASSERT_FALSE(st) << c.what;
      EXPECT_THAT(st.error().text(), ::testing::StartsWith(c.refusal)) << c.what;
    }
  }
  // A contract that cannot be parsed must be reported as such. "SELECT 1" also lacks the prefix,
  // yet the message expected here is the one about the contract, not the one about the query.
  SelectContract broken = kJobs;
  broken.rest = "FROM WHERE";
  auto st = CheckSelect("SELECT 1", broken);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text(), HasSubstr("jobs: the contract itself does not parse"));
}

// Mutate takes a name, the text to find and its replacement. The name appears in the refusal,
// which tells a failing test which breakage no longer fits its query.
TEST(SqlContract, ABreakageMustApplyExactlyOnce) {
  using testsupport::sql::Mutate;
  // "a, b" occurs once, so it becomes "b, a" and the rest of the text stays as it was.
  EXPECT_EQ(*Mutate("SELECT a, b FROM t", {"swap", "a, b", "b, a"}), "SELECT b, a FROM t");
  auto missing = Mutate("SELECT a FROM t", {"swap", "a, b", "b, a"});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().text(), HasSubstr("breakage \"swap\": \"a, b\" is not in the text"));
  // "a" stands twice in the select list, so which one to rename is ambiguous and the result is an
  // error, not a partly changed text.
  auto twice = Mutate("SELECT a, a FROM t", {"rename", "a", "c"});
  ASSERT_FALSE(twice);
  EXPECT_THAT(twice.error().text(), HasSubstr("occurs more than once"));
}

}  // namespace
