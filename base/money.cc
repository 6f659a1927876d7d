#include "base/money.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace pgksi::payroll {
namespace {

// ISO 4217 codes whose minor unit is not 2 decimals, and the common codes
// of 2. A code in none of them is unknown here.
constexpr std::string_view kNone[] = {"BIF", "CLP", "DJF", "GNF", "ISK", "JPY", "KMF", "KRW", "PYG",
                                      "RWF", "UGX", "UYI", "VND", "VUV", "XAF", "XOF", "XPF"};
constexpr std::string_view kThree[] = {"BHD", "IQD", "JOD", "KWD", "LYD", "OMR", "TND"};
constexpr std::string_view kFour[] = {"CLF", "UYW"};
constexpr std::string_view kTwo[] = {
    "AED", "ARS", "AUD", "BDT", "BGN", "BOB", "BRL", "CAD", "CHF", "CNY", "COP", "CRC",
    "CUP", "CZK", "DKK", "DOP", "DZD", "EGP", "EUR", "GBP", "GTQ", "HKD", "HNL", "HUF",
    "IDR", "ILS", "INR", "JMD", "KES", "MAD", "MXN", "MYR", "NGN", "NIO", "NOK", "NZD",
    "PAB", "PEN", "PHP", "PKR", "PLN", "QAR", "RON", "RUB", "SAR", "SEK", "SGD", "SVC",
    "THB", "TRY", "TTD", "TWD", "UAH", "USD", "UYU", "VES", "ZAR"};

template <std::size_t N>
bool Holds(const std::string_view (&list)[N], std::string_view code) {
  return std::find(std::begin(list), std::end(list), code) != std::end(list);
}

}  // namespace

namespace {

// The double nearest `digits` times 10 to the power `exponent`, negated
// when `negative`: read from its decimal text, so that it is correctly
// rounded.
double FromDecimal(bool negative, std::int64_t digits, int exponent) {
  // At most a sign, 19 digits, 'e' and a sign and 4 digits: 26 characters.
  char text[48];
  text[0] = '-';
  char* end = std::to_chars(text + 1, text + 24, digits).ptr;
  end[0] = 'e';
  end = std::to_chars(end + 1, text + sizeof text, exponent).ptr;
  double value = 0;
  std::from_chars(negative ? text : text + 1, end, value);
  return value;
}

}  // namespace

double RoundMoney(double value, int decimals) {
  if (value == 0 || !std::isfinite(value)) return value == 0 ? 0.0 : value;
  // |value| to 15 significant digits, "d.dddddddddddddde+XX": the integer
  // `digits` times 10 to the power `exponent` - 14. (to_chars rounds the
  // digits correctly, as printf does, in a fraction of its time: every
  // amount shown and every balance posted comes through here.)
  char text[48];
  const auto written =
      std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific, 14);
  std::int64_t digits = text[0] - '0';
  for (int i = 2; i <= 15; ++i) digits = digits * 10 + (text[i] - '0');
  int exponent = 0;
  const char* e = text + 17;  // after "d.dddddddddddddde"
  std::from_chars(*e == '+' ? e + 1 : e, written.ptr, exponent);
  const bool negative = value < 0;
  // Decimals beyond `decimals` in those digits: 10 to the power -shift.
  const int shift = exponent - 14 + decimals;
  if (shift >= 0) return FromDecimal(negative, digits, exponent - 14);
  if (-shift > 16) return 0.0;  // below a tenth of the last unit kept
  std::int64_t unit = 1;
  for (int i = 0; i < -shift; ++i) unit *= 10;
  std::int64_t kept = digits / unit;
  if (2 * (digits % unit) >= unit) ++kept;  // a half goes away from zero
  if (kept == 0) return 0.0;
  return FromDecimal(negative, kept, -decimals);
}

std::string FormatMoney(double value, int decimals) {
  // The double nearest a decimal of `decimals` places prints as that
  // decimal: printf's own rounding meets no half.
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", decimals, RoundMoney(value, decimals));
  return text;
}

std::string MoneyFormat::WithCurrency(double value) const {
  std::string text = Text(value);
  if (!currency.empty()) text += " " + currency;
  return text;
}

bool IsCurrencyCode(std::string_view code) {
  return code.size() == 3 &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::optional<int> KnownMinorUnits(std::string_view code) {
  if (Holds(kTwo, code)) return 2;
  if (Holds(kNone, code)) return 0;
  if (Holds(kThree, code)) return 3;
  if (Holds(kFour, code)) return 4;
  return std::nullopt;
}

}  // namespace pgksi::payroll
