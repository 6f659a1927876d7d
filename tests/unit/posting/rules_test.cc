// The close of one loan as pure rules: what each kind of call outcome
// changes of the loan's state.
#include "posting/rules.h"

#include <gtest/gtest.h>

namespace pgksi::payroll {
namespace {

LoanState Before() {
  LoanState s;
  s.balances = {{"CAP", 1000}, {"OTRO", 50}};
  s.f_ult_dscto = "2025-01-15";
  s.f_ult_int = "2025-01-15";
  return s;
}

TEST(PostingRulesTest, EachOutcomeChangesWhatItShould) {
  const PostingRow interest{"INT", 12, Role::kInterest};
  const PostingRow capital{"CAP", 300.25, Role::kCapital};
  const PostingRow insurance{"SEG", 0.75, Role::kInsurance};
  const PostingRow unknown{"CAP", 99, Role::kUnknown};  // a row without a rule lowers nothing
  struct Case {
    const char* name;
    std::vector<PostingRow> rows;
    char method;
    double cap_after;
    const char* dscto_after;
    const char* int_after;
  } cases[] = {
      {"held back: nothing changes", {}, 'D', 1000, "2025-01-15", "2025-01-15"},
      {"normal method", {interest, capital, insurance}, 'N', 699.75, "2025-01-31", "2025-01-15"},
      {"day-count method", {interest, capital, insurance}, 'D', 699.75, "2025-01-31", "2025-01-31"},
      {"day-count without interest", {capital}, 'D', 699.75, "2025-01-31", "2025-01-15"},
      {"insurance only", {insurance, unknown}, 'D', 1000, "2025-01-31", "2025-01-15"},
      {"two capital rows, in order", {capital, capital}, 'N', 399.5, "2025-01-31", "2025-01-15"},
  };
  for (const Case& c : cases) {
    const PostingResult r = PostLoan(Before(), c.rows, "2025-01-31", c.method);
    EXPECT_FALSE(r.missing_balance) << c.name;
    EXPECT_EQ(r.state.balances[0].saldo, c.cap_after) << c.name;
    EXPECT_EQ(r.state.balances[1].saldo, 50) << c.name;
    EXPECT_EQ(r.state.f_ult_dscto, c.dscto_after) << c.name;
    EXPECT_EQ(r.state.f_ult_int, c.int_after) << c.name;
  }
}

TEST(PostingRulesTest, ConceptsCompareWithTrailingBlanksIgnored) {
  const PostingRow capital{"CAP  ", 10, Role::kCapital};
  const PostingResult r = PostLoan(Before(), std::vector{capital}, "2025-01-31", 'N');
  EXPECT_EQ(r.state.balances[0].saldo, 990);
  EXPECT_EQ(r.balances_lowered, 1);
}

TEST(PostingRulesTest, ACapitalRowWithoutItsBalanceIsNamed) {
  const PostingRow first{"NADA", 5, Role::kCapital};
  const PostingRow second{"OTRA", 6, Role::kCapital};
  const PostingResult r = PostLoan(Before(), std::vector{first, second}, "2025-01-31", 'N');
  ASSERT_TRUE(r.missing_balance);
  EXPECT_EQ(r.missing_balance->concept_code, "NADA");
}

}  // namespace
}  // namespace pgksi::payroll
