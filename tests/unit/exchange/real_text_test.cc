// Amounts as JSON numbers: the shortest decimal that reads back exactly.
#include "exchange/real_text.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace pgksi::payroll {
namespace {

TEST(ShortestReal, WritesTheShortestForm) {
  struct Loan {
    double value;
    const char* text;
  } cases[] = {
      {50, "50"},                 // whole amounts without ".0"
      {0, "0"},
      {-5, "-5"},
      {0.75, "0.75"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},  // 0.1 + 0.2 keeps its last digit
      {1000.5, "1000.5"},
      {93.33333333333333, "93.33333333333333"},
      {1e20, "1e+20"},            // scientific where it is shorter
      {123456789012, "123456789012"},
      {2.5e-7, "2.5e-07"},
      {5e-324, "5e-324"},         // smallest subnormal
      {DBL_MAX, "1.7976931348623157e+308"},
  };
  for (const Loan& c : cases) {
    EXPECT_EQ(ShortestReal(c.value), c.text) << "value " << c.value;
  }
}

TEST(ShortestReal, NonFiniteIsNull) {
  EXPECT_EQ(ShortestReal(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(ShortestReal(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(ShortestReal(std::nan("")), "null");
}

// Significant digits of a decimal text such as "-1.25e-07" (3), trailing
// zeros not counted.
int SignificantDigits(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c == 'e') break;
    if (c >= '0' && c <= '9') digits += c;
  }
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 1;
  return static_cast<int>(digits.find_last_not_of('0') - first + 1);
}

// The fewest significant digits with which `v` round-trips, in the
// scientific form printf writes.
std::string ShortestScientific(double v) {
  char buf[64];
  for (int digits = 1;; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*e", digits - 1, v);
    if (std::strtod(buf, nullptr) == v) return buf;
  }
}

TEST(ShortestReal, RoundTripsAndNoShorterDecimalDoes) {
  std::mt19937_64 rng(20250315);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns cover every exponent; half are amount-like values.
    double v;
    if (i % 2 == 0) {
      std::uint64_t bits = rng();
      std::memcpy(&v, &bits, sizeof v);
      if (!std::isfinite(v)) continue;
    } else {
      v = static_cast<double>(rng() % 100000000) / 100.0;
    }
    const std::string text = ShortestReal(v);
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    const std::string scientific = ShortestScientific(v);
    EXPECT_LE(text.size(), scientific.size()) << text << " is longer than " << scientific;
    // A fraction or an exponent carries no digit more than needed. (A whole
    // number written in full may: 30490220927363313664 is shorter than
    // 3.0490220927363314e+19.)
    if (text.find_first_of(".e") != std::string::npos) {
      EXPECT_EQ(SignificantDigits(text), SignificantDigits(scientific)) << text;
    }
  }
}

}  // namespace
}  // namespace pgksi::payroll
