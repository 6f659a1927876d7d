#include "run/shown_total.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/money.h"

namespace pgksi::payroll {
namespace {

// The total as the summary has always made it: each row rounded, then the
// sum rounded.
struct TwoRoundings {
  int decimals;
  double value = 0;
  double Add(double amount) {
    value = RoundMoney(value + RoundMoney(amount, decimals), decimals);
    return value;
  }
};

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Adds `amounts` to both; every total on the way must be the same double.
void ExpectSameTotals(int decimals, const std::vector<double>& amounts) {
  ShownTotal fast(decimals);
  TwoRoundings slow{decimals};
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    const double got = fast.Add(amounts[i]);
    const double want = slow.Add(amounts[i]);
    ASSERT_TRUE(SameBits(got, want)) << "decimals " << decimals << ", row " << i << " ("
                                     << amounts[i] << "): " << got << " against " << want;
  }
  EXPECT_TRUE(SameBits(fast.value(), slow.value));
}

TEST(ShownTotalTest, EdgeAmountsGiveTheTwoRoundingsBitForBit) {
  const std::vector<std::vector<double>> cases = {
      {1.005, 1.005, 2.675, 0.125, 0.375},          // halves that binary noise moves
      {0.005, 0.005, -0.005, -0.005},                // back to 0: never -0
      {1.82754, -1.82754, 1e-13, -0.001},            // below a unit
      {0.0049999999999999, 0.0050000000000001},      // just off a half
      {-2.5, -0.5, 0.5, 2.5},                        // halves of whole units
      {99999999.994, 99999999.995, 12345678.125},    // near the products' bound
      {4.9e12, 4.9e12, 4.9e12, -1.0, 0.01},          // the total past 10^13 units
      {1e300, 1.5, -1e300, 0.25},                    // beyond any exact total
      {0.1, 0.2, 0.3, 0.7, 1.1, 2.2, 3.3},           // binary fractions
  };
  for (int decimals = 0; decimals <= 6; ++decimals) {
    for (const std::vector<double>& amounts : cases) ExpectSameTotals(decimals, amounts);
  }
}

TEST(ShownTotalTest, ManyRandomRowsGiveTheTwoRoundingsBitForBit) {
  std::mt19937_64 random(20250101);
  std::uniform_real_distribution<double> money(-5000.0, 250000.0);
  std::uniform_int_distribution<int> cents(-100000, 10000000);
  for (int decimals : {0, 2, 3, 6}) {
    std::vector<double> amounts;
    for (int i = 0; i < 200000; ++i) {
      // Rows the plug-in computes (any double), and amounts of whole
      // minor units with halves in them.
      amounts.push_back(i % 2 ? money(random) : cents(random) / 200.0);
    }
    ExpectSameTotals(decimals, amounts);
  }
}

}  // namespace
}  // namespace pgksi::payroll
