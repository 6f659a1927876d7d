#include "calc/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace pgksi::calc {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RoundWholeTest, RoundsTheFifteenDigitDecimalHalvesAwayFromZero) {
  struct Case {
    double x;
    double want;
  };
  const Case cases[] = {
      {4.75, 5},
      {4.25, 4},
      {-0.5, -1},
      {0.5, 1},
      {-4.75, -5},
      {2.5, 3},
      {-2.5, -3},
      {95.08196721311475, 95},
      {96.66666666666667, 97},
      // Products a few units in the last place below a half stand for the
      // half and round as one.
      {2.4999999999999996, 3},
      {0.49999999999999994, 1},
      {-2.4999999999999996, -3},
      // The 15th significant digit decides, not the ones past it.
      {12345678901234.4, 12345678901234},
      {12345678901234.5, 12345678901235},
      {0.04, 0},
      {0.09999999, 0},
      {0, 0},
      {-0.4, 0},
      // Whole numbers stay, up to the 15 digits the decimal keeps.
      {-200, -200},
      {999999999999999, 999999999999999},
      {1e300, 1e300},
      {-1e300, -1e300},
      {123456789012345678.0, 123456789012346000.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundWhole(c.x), c.want) << "x = " << c.x;
  }
}

TEST(RoundWholeTest, ZeroResultsArePositiveAndNonFiniteValuesStay) {
  EXPECT_FALSE(std::signbit(RoundWhole(-0.4)));
  EXPECT_FALSE(std::signbit(RoundWhole(-0.0)));
  EXPECT_EQ(RoundWhole(kInf), kInf);
  EXPECT_EQ(RoundWhole(-kInf), -kInf);
  EXPECT_TRUE(std::isnan(RoundWhole(std::nan(""))));
}

// RoundWhole skips the decimal for values away from a half; it must agree
// with the decimal everywhere, most of all right next to the halves, where
// the shortcut must not be taken.
TEST(RoundWholeTest, ShortcutAgreesWithTheDecimal) {
  std::mt19937_64 random(20261222);
  std::uniform_real_distribution<double> magnitude(-3, 15);
  for (int i = 0; i < 200000; ++i) {
    const double x = std::pow(10.0, magnitude(random)) * (random() % 2 ? 1 : -1);
    ASSERT_EQ(RoundWhole(x), RoundWholeByDecimal(x)) << "x = " << x;
    // The doubles around the half above floor(x).
    double half = std::floor(std::fabs(x)) + 0.5;
    for (int k = 0; k < 4; ++k) half = std::nextafter(half, 0.0);
    for (int k = 0; k < 8; ++k, half = std::nextafter(half, 1e300)) {
      ASSERT_EQ(RoundWhole(half), RoundWholeByDecimal(half)) << "x = " << half;
      ASSERT_EQ(RoundWhole(-half), RoundWholeByDecimal(-half)) << "x = " << -half;
    }
  }
}

TEST(TraceSwitchTest, ReadsTheNumberAndKeepsItsLowEightBits) {
  struct Case {
    std::string text;
    int number;  // SwitchNumber
    int traza;   // TraceSwitch
  };
  const Case cases[] = {
      {"No", 0, 0},
      {"", 0, 0},
      {"Si", 0, 0},
      {"1", 1, 1},
      {"256", 256, 0},
      {"512", 512, 0},
      {"257", 257, 1},
      {"-1", -1, 255},
      {"+1", 1, 1},
      {"1.", 1, 1},
      {"1.9", 1, 1},
      {"-1.9", -1, 255},
      {"  7  ", 7, 7},
      {"007", 7, 7},
      {".5", 0, 0},
      {"1e3", 0, 0},
      {"1x", 0, 0},
      {"1.2.3", 0, 0},
      {"+", 0, 0},
      {"- 1", 0, 0},
      {"\t1", 0, 0},
      {"1\t", 0, 0},
      {"   ", 0, 0},
      {"2147483647", 2147483647, 255},
      {"-2147483648", -2147483648, 0},
      {"2147483647.99", 2147483647, 255},
      {"2147483648", 0, 0},
      {"-2147483649", 0, 0},
      {"99999999999999999999999", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SwitchNumber(c.text), c.number) << "text \"" << c.text << "\"";
    EXPECT_EQ(TraceSwitch(c.text), c.traza) << "text \"" << c.text << "\"";
  }
}

TEST(IsPayableTest, OnlyFiniteAmountsAboveZero) {
  EXPECT_TRUE(IsPayable(0.5));
  EXPECT_TRUE(IsPayable(std::numeric_limits<double>::denorm_min()));
  EXPECT_FALSE(IsPayable(0));
  EXPECT_FALSE(IsPayable(-1));
  EXPECT_FALSE(IsPayable(kInf));
  EXPECT_FALSE(IsPayable(std::nan("")));
}

}  // namespace
}  // namespace pgksi::calc
