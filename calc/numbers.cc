#include "calc/numbers.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace pgksi::calc {

double RoundWholeByDecimal(double x) {
  if (!std::isfinite(x)) return x;

  // "[-]d.dddddddddddddde[+-]xx": the 15 significant digits, correctly
  // rounded, and the decimal exponent of the first one.
  char buf[40];
  const auto written = std::to_chars(buf, buf + sizeof buf - 1, x, std::chars_format::scientific, 14);
  *written.ptr = 0;
  const bool negative = buf[0] == '-';
  const char* p = negative ? buf + 1 : buf;
  const char* e = std::strchr(p, 'e');
  const int exponent = static_cast<int>(std::strtol(e + 1, nullptr, 10));
  char digits[15];
  digits[0] = p[0];
  std::memcpy(digits + 1, p + 2, 14);

  // With 15 or more whole digits the decimal holds no fraction.
  if (exponent >= 14) return std::strtod(buf, nullptr);
  // Below 0.1 the nearest whole number is 0.
  if (exponent < -1) return 0.0;

  // exponent + 1 whole digits (0 to 14), then the first digit of the
  // fraction decides: the decimal is exact, so a 5 there means at least a half.
  std::int64_t whole = 0;
  for (int k = 0; k <= exponent; ++k) whole = whole * 10 + (digits[k] - '0');
  if (digits[exponent + 1] >= '5') ++whole;
  if (whole == 0) return 0.0;
  const double r = static_cast<double>(whole);  // below 10^15: exact
  return negative ? -r : r;
}

double RoundWhole(double x) {
  // Writing x with 15 significant digits moves it by at most half a unit of
  // its 15th digit, which is below |x| * 1e-14. Unless x lies that close to a
  // half, the decimal and x round to the same whole number, and rounding x
  // directly (halves away from zero) gives the result without the decimal.
  // Below 1e14, |x| - floor(|x|) is exact, so the test itself is exact.
  const double a = std::fabs(x);
  if (a < 1e14) {
    const double whole = std::floor(a);
    const double fraction = a - whole;
    if (std::fabs(fraction - 0.5) > a * 1e-13) {
      const double r = fraction > 0.5 ? whole + 1 : whole;
      if (r == 0) return 0.0;
      return x < 0 ? -r : r;
    }
  }
  return RoundWholeByDecimal(x);
}

std::int32_t SwitchNumber(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0;
  const std::string_view t = text.substr(first, text.find_last_not_of(' ') - first + 1);

  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  const bool negative = t[0] == '-';
  if (t[0] == '+' || t[0] == '-') ++i;

  // Whole part. Past 2^31 the value is out of range whatever follows, so it
  // stops growing there and cannot overflow.
  constexpr std::int64_t kPastRange = std::int64_t{1} << 31;
  const std::size_t digits_start = i;
  std::int64_t value = 0;
  for (; i < t.size() && is_digit(t[i]); ++i) {
    if (value <= kPastRange) value = value * 10 + (t[i] - '0');
  }
  if (i == digits_start) return 0;

  // Optional fraction, dropped: truncation toward zero.
  if (i < t.size()) {
    if (t[i] != '.') return 0;
    for (++i; i < t.size() && is_digit(t[i]); ++i) {
    }
    if (i != t.size()) return 0;
  }

  const std::int64_t n = negative ? -value : value;
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  return n < kMin || n > kMax ? 0 : static_cast<std::int32_t>(n);
}

}  // namespace pgksi::calc
