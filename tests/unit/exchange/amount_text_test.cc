// Amounts as text: the plug-in's figures to 15 significant digits, and money
// as people read it, in the currency's minor units.
#include <string>

#include <gtest/gtest.h>

#include "base/money.h"
#include "base/values.h"

namespace pgksi::payroll {
namespace {

TEST(FormatAmount, ShowsFifteenSignificantDigitsInPlainNotation) {
  struct Case {
    double value;
    const char* shown;
  } cases[] = {
      {107.19999999999999, "107.2"},  // the noise of binary arithmetic goes
      {0.1 + 0.2, "0.3"},
      {2457.3900000000003, "2457.39"},
      {0.050050000000000004, "0.05005"},
      {-23.060000000000002, "-23.06"},
      {1e-7, "0.0000001"},  // never the exponent form
      {1.5e-10, "0.00000000015"},
      {12345678901.23, "12345678901.23"},
      {1e21, "1000000000000000000000"},
      {123456789012345678.0, "123456789012346000"},  // rounded at the 15th digit
      {93.33333333333333, "93.3333333333333"},
      {0.9999999999999999, "1"},  // rounding carries into a new digit
      {-0.0, "0"},
      {0, "0"},
      {1500, "1500"},
      {-5, "-5"},
      {0.75, "0.75"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatAmount(c.value), c.shown) << c.shown;
}

// Money shows with exactly the currency's decimals, rounded as posting
// rounds balances: half away from zero on the decimal people see.
TEST(FormatMoney, ShowsExactlyTheMinorUnitsRoundedAsPostingRounds) {
  struct Case {
    double value;
    int decimals;
    const char* shown;
  } cases[] = {
      {18.920000000000073, 2, "18.92"},  // the noise of a sum goes
      {1.82754, 2, "1.83"},              // a premium, right to store
      {1.005, 2, "1.01"},                // stored as 1.00499999999999989...
      {-1.005, 2, "-1.01"},              // away from zero
      {0.000000000000113686837721616, 2, "0.00"},
      {-0.001, 2, "0.00"},  // never "-0.00"
      {-0.0, 2, "0.00"},
      {1500, 2, "1500.00"},
      {1234.5, 0, "1235"},
      {0.0005, 3, "0.001"},
      {12345678901.235, 2, "12345678901.24"},
      {99.995, 2, "100.00"},
      {0.75, 4, "0.7500"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatMoney(c.value, c.decimals), c.shown) << c.value << " to " << c.decimals;
  }
  EXPECT_EQ((MoneyFormat{2, "USD"}.WithCurrency(3099.675088)), "3099.68 USD");
  EXPECT_EQ((MoneyFormat{0, ""}.WithCurrency(12.5)), "13");
}

// A total shown is the sum of its amounts as shown, not the shown sum.
TEST(ShownSum, AddsTheAmountsAsShown) {
  ShownSum sum(2);
  for (double v : {0.005, 0.005, 0.005}) sum.Add(v);
  EXPECT_EQ(sum.value(), 0.03);  // 0.01 three times; the exact sum shows as 0.02
  ShownSum noise(2);
  for (int i = 0; i < 10; ++i) noise.Add(0.1);
  EXPECT_EQ(noise.value(), 1.0);  // the additions' own noise is rounded away
}

TEST(Currency, CodesAndTheirMinorUnits) {
  EXPECT_TRUE(IsCurrencyCode("USD"));
  for (const char* bad : {"usd", "US", "USDX", "U5D", ""}) EXPECT_FALSE(IsCurrencyCode(bad)) << bad;
  EXPECT_EQ(KnownMinorUnits("USD"), 2);
  EXPECT_EQ(KnownMinorUnits("EUR"), 2);
  EXPECT_EQ(KnownMinorUnits("JPY"), 0);
  EXPECT_EQ(KnownMinorUnits("KWD"), 3);
  EXPECT_EQ(KnownMinorUnits("CLF"), 4);
  EXPECT_EQ(KnownMinorUnits("XYZ"), std::nullopt);
}

}  // namespace
}  // namespace pgksi::payroll
