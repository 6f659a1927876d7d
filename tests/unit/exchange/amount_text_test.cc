// Amounts as people read money: 15 significant digits, plain notation.
#include <string>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pgksi::payroll
