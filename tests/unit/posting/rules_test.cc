// The close of one loan as pure rules: what each kind of call outcome
// changes of the loan's model.
#include "posting/rules.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/calendar.h"
#include "base/values.h"
#include "host/records.h"

namespace pgksi::payroll {
namespace {

namespace rec = pgksi::records;

// The last day of the period posted.
std::int64_t End() { return ParseIsoDate("2025-01-31"); }

void SetDate(Loan& loan, rec::Field field, const char* iso) {
  rec::WritePackedDate(loan.msp.data(), field, calendar::PackedFromSerial(ParseIsoDate(iso)));
}

std::string Date(const Loan& loan, rec::Field field) {
  return IsoDateOfPacked(rec::ReadPackedDate(loan.msp.data(), field)).value_or("none");
}

Loan Before() {
  Loan loan;
  loan.balances = {{"CAP", 1000}, {"OTRO", 50}};
  SetDate(loan, rec::msp::F_Ult_Dscto, "2025-01-15");
  SetDate(loan, rec::msp::F_Ult_Int, "2025-01-15");
  return loan;
}

// The rules applied to a copy of `loan`, which they change.
struct Posted {
  Loan loan;
  PostingResult result;
};
Posted Post(Loan loan, std::span<const PostingRow> rows, char method, int decimals = 2) {
  const PostingResult result = PostLoan(loan, rows, End(), method, decimals);
  return {std::move(loan), result};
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
    const Posted p = Post(Before(), c.rows, c.method);
    EXPECT_FALSE(p.result.missing_balance) << c.name;
    EXPECT_EQ(p.loan.balances[0].second, c.cap_after) << c.name;
    EXPECT_EQ(p.loan.balances[1].second, 50) << c.name;
    EXPECT_EQ(Date(p.loan, rec::msp::F_Ult_Dscto), c.dscto_after) << c.name;
    EXPECT_EQ(Date(p.loan, rec::msp::F_Ult_Int), c.int_after) << c.name;
    EXPECT_EQ(p.result.last_deduction_set, !c.rows.empty()) << c.name;
  }
}

TEST(PostingRulesTest, ConceptsCompareWithTrailingBlanksIgnored) {
  const PostingRow capital{"CAP  ", 10, Role::kCapital};
  const Posted p = Post(Before(), std::vector{capital}, 'N');
  EXPECT_EQ(p.loan.balances[0].second, 990);
  EXPECT_EQ(p.result.balances_lowered, 1);
}

TEST(PostingRulesTest, ACapitalRowWithoutItsBalanceIsNamed) {
  const PostingRow first{"NADA", 5, Role::kCapital};
  const PostingRow second{"OTRA", 6, Role::kCapital};
  const Posted p = Post(Before(), std::vector{first, second}, 'N');
  ASSERT_TRUE(p.result.missing_balance);
  EXPECT_EQ(p.result.missing_balance->concept_code, "NADA");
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
  Loan loan = Before();
  loan.balances[0].second = 0.3;
  const PostingRow a{"CAP", 0.1, Role::kCapital};
  const PostingRow b{"CAP", 0.2, Role::kCapital};
  // Unrounded, 0.3 - 0.1 - 0.2 is -2.8e-17: a loan paid off that is not 0.
  const Posted paid = Post(loan, std::vector{a, b}, 'N');
  EXPECT_EQ(paid.loan.balances[0].second, 0);
  EXPECT_FALSE(std::signbit(paid.loan.balances[0].second));
  // The decimals are the currency's: none for a currency without minor units.
  loan.balances[0].second = 1000;
  const PostingRow odd{"CAP", 300.5, Role::kCapital};
  EXPECT_EQ(Post(loan, std::vector{odd}, 'N', 0).loan.balances[0].second, 700);
  EXPECT_EQ(Post(loan, std::vector{odd}, 'N', 2).loan.balances[0].second, 699.5);
}

}  // namespace
}  // namespace pgksi::payroll
