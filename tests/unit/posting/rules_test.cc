// The close of one loan as pure rules: what each kind of call outcome
// changes of the loan's state.
#include "posting/rules.h"

#include <gtest/gtest.h>

#include <cmath>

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
    const PostingResult r = PostLoan(Before(), c.rows, "2025-01-31", c.method, 2);
    EXPECT_FALSE(r.missing_balance) << c.name;
    EXPECT_EQ(r.state.balances[0].saldo, c.cap_after) << c.name;
    EXPECT_EQ(r.state.balances[1].saldo, 50) << c.name;
    EXPECT_EQ(r.state.f_ult_dscto, c.dscto_after) << c.name;
    EXPECT_EQ(r.state.f_ult_int, c.int_after) << c.name;
  }
}

TEST(PostingRulesTest, ConceptsCompareWithTrailingBlanksIgnored) {
  const PostingRow capital{"CAP  ", 10, Role::kCapital};
  const PostingResult r = PostLoan(Before(), std::vector{capital}, "2025-01-31", 'N', 2);
  EXPECT_EQ(r.state.balances[0].saldo, 990);
  EXPECT_EQ(r.balances_lowered, 1);
}

TEST(PostingRulesTest, ACapitalRowWithoutItsBalanceIsNamed) {
  const PostingRow first{"NADA", 5, Role::kCapital};
  const PostingRow second{"OTRA", 6, Role::kCapital};
  const PostingResult r = PostLoan(Before(), std::vector{first, second}, "2025-01-31", 'N', 2);
  ASSERT_TRUE(r.missing_balance);
  EXPECT_EQ(r.missing_balance->concept_code, "NADA");
}

// Balances are kept in the currency's minor units, rounded half away from
// zero on the decimal that people see, never on binary noise.
TEST(PostingRulesTest, RoundMoneyRoundsTheShownDecimalHalfAwayFromZero) {
  struct Case {
    double value;
    int decimals;
    double rounded;
  } cases[] = {
      {107.19999999999999, 2, 107.2},  // the noise of 107.2 - 0 goes
      {1.005, 2, 1.01},                // stored as 1.00499999999999989...
      {-1.005, 2, -1.01},              // away from zero, not up
      {2.675, 2, 2.68},                // stored as 2.67499999999999982...
      {0.125, 2, 0.13},                // an exact half
      {0.3 - 0.1 - 0.2, 2, 0},         // -2.8e-17: a paid-off balance
      {-0.004, 2, 0},
      {0.005, 2, 0.01},
      {1234.5, 0, 1235},
      {-1234.5, 0, -1235},
      {0.0005, 3, 0.001},
      {12345678.905, 2, 12345678.91},
      {99.999, 2, 100},
      {1e-20, 6, 0},
      {9049, 2, 9049},
      {1e17, 2, 1e17},
  };
  for (const Case& c : cases) {
    const double r = RoundMoney(c.value, c.decimals);
    EXPECT_EQ(r, c.rounded) << c.value << " to " << c.decimals;
    EXPECT_FALSE(r == 0 && std::signbit(r)) << c.value << " gave -0";
  }
}

TEST(PostingRulesTest, EachCapitalRowLeavesTheBalanceInMinorUnits) {
  LoanState state = Before();
  state.balances[0].saldo = 0.3;
  const PostingRow a{"CAP", 0.1, Role::kCapital};
  const PostingRow b{"CAP", 0.2, Role::kCapital};
  // Unrounded, 0.3 - 0.1 - 0.2 is -2.8e-17: a loan paid off that is not 0.
  const PostingResult paid = PostLoan(state, std::vector{a, b}, "2025-01-31", 'N', 2);
  EXPECT_EQ(paid.state.balances[0].saldo, 0);
  EXPECT_FALSE(std::signbit(paid.state.balances[0].saldo));
  // The decimals are the currency's: none for a currency without minor units.
  state.balances[0].saldo = 1000;
  const PostingRow odd{"CAP", 300.5, Role::kCapital};
  EXPECT_EQ(PostLoan(state, std::vector{odd}, "2025-01-31", 'N', 0).state.balances[0].saldo, 700);
  EXPECT_EQ(PostLoan(state, std::vector{odd}, "2025-01-31", 'N', 2).state.balances[0].saldo,
            699.5);
}

}  // namespace
}  // namespace pgksi::payroll
