/*
 * Reads and writes the text forms of numbers and dates, and tells whether a text fits a host
 * field. The parsers accept a text only when the whole of it is used; they refuse with false or,
 * for dates, with 0. Dates pass through pgksi::calendar, which decides what is a real day, and the
 * host text check uses the latin1 conversion first and the UTF-8 sequence length to explain a
 * failure.
 */
#include "base/values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/calendar.h"
#include "base/latin1.h"
#include "base/utf8.h"

namespace pgksi::payroll {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `n` digits at `text[pos]`.
bool Digits(std::string_view text, std::size_t pos, std::size_t n, int& value) {
  value = 0;
  // There is no bounds check: pos + n must lie within text, which ParseIsoDate ensures by testing
  // the length first.
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!IsDigit(text[i])) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::string FormatReal(double value) {
  char buffer[400];
  const double magnitude = std::fabs(value);
  // Plain digits where they stay short; the exponent form where the plain
  // form would run to many zeros.
  const bool plain = magnitude == 0 || (magnitude >= 1e-7 && magnitude < 1e21);
  // Without a precision, to_chars writes the shortest digits that read back as the same double.
  // Infinity and NaN fail the range test above and take the scientific branch, which writes them
  // as words.
  auto result = plain ? std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::fixed)
                      : std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::scientific);
  return std::string(buffer, result.ptr);
}

// The grammar is checked by hand before anything is converted, so that "inf" and "nan", which
// from_chars would accept, are refused.
bool ParseReal(std::string_view text, double& value) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so ".5" and "5." pass while "." and
  // "+" do not. An empty text also ends here, which lets text[0] be read below.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  if (i != text.size()) return false;
  // from_chars takes no leading '+'.
  std::string_view number = text[0] == '+' ? text.substr(1) : text;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // from_chars reports both ends of the range this way and leaves value unchanged, so the text is
  // converted again to tell them apart: 1e-400 becomes 0, while an infinity from 1e400 is refused
  // by the isfinite test at the end.
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero (or the nearest subnormal); overflow is refused.
    if (std::sscanf(std::string(number).c_str(), "%lf", &value) != 1) return false;
  } else if (ec != std::errc() || end != number.data() + number.size()) {
    return false;
  }
  return std::isfinite(value);
}

bool ParseLong(std::string_view text, std::int32_t& value) {
  std::string_view digits = text;
  // One sign at most: from_chars takes a '-' of its own, so after a '+' the
  // next character must be a digit ("+-5" is no number).
  if (!digits.empty() && digits[0] == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits[0] < '0' || digits[0] > '9') return false;
  }
  if (digits.empty() || digits[0] == '+') return false;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Both tests are needed: the first refuses 2147483648, which does not fit, and the second
  // refuses "12a", for which value has already been set to 12.
  return ec == std::errc() && end == digits.data() + digits.size();
}

std::int64_t ParseIsoDate(std::string_view text) {
  int year, month, day;
  // The length test must come first, since the later ones read fixed offsets. The 0 returned on
  // refusal cannot be mistaken for a date, because valid days start at serial 1.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !Digits(text, 0, 4, year) ||
      !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day) ||
      !calendar::IsValid(year, month, day)) {
    return 0;
  }
  return calendar::ToSerial(year, month, day);
}

// Keeps 15 significant digits, so that binary noise drops out: 0.1 + 0.2 gives 0.3, where
// FormatReal would show 0.30000000000000004.
std::string FormatAmount(double value) {
  // The 15 digits come from the exponent form, d.dddddddddddddde[+-]x,
  // which to_chars rounds correctly; they are then set out in plain digits.
  if (value == 0 || !std::isfinite(value)) return value == 0 ? "0" : FormatReal(value);
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
  std::string_view text(buffer, result.ptr - buffer);
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t e = text.find('e');
  std::string digits(1, text[0]);
  // Skips the point at index 1 and stops before the 'e', so that digits holds the bare 15 digits.
  digits.append(text.substr(2, e - 2));
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // The digits before the point: the value is 0.DIGITS times 10^(exponent+1).
  const long before = static_cast<long>(exponent) + 1;
  std::string out = negative ? "-" : "";
  // The point falls before, after or among the digits. 0.00123 has digits 123 and before -2, so
  // two zeros follow "0."; 120000 has digits 12 and before 6, so four zeros are added; 1234.5 has
  // digits 12345 and before 4, so they are split after the fourth.
  if (before <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-before), '0');
    out += digits;
  } else if (static_cast<std::size_t>(before) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(before) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(before));
    out += '.';
    out.append(digits, static_cast<std::size_t>(before));
  }
  return out;
}

std::string UtcTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // gmtime_r fills the local tm, where gmtime would use storage shared between threads.
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::optional<std::string> IsoDateOfPacked(std::uint32_t packed) {
  if (calendar::SerialFromPacked(packed) <= 0) return std::nullopt;
  char buf[16];
  // %04u pads the year but does not cut it, so a year past 9999 prints with five digits, a form
  // that ParseIsoDate refuses.
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", packed >> 16, (packed >> 8) & 0xFF,
                packed & 0xFF);
  return std::string(buf);
}

std::uint32_t StoredPackedDate(std::uint32_t packed) {
  // Whatever passes has a four-digit year, so its IsoDateOfPacked text can be read back by
  // ParseIsoDate; a packed year of 10000 gives 0.
  return calendar::SerialFromPacked(packed) > 0 && (packed >> 16) <= 9999 ? packed : 0;
}

std::string IsoDate(std::int64_t serial) {
  // Nothing is checked here: serial 0, which stands for no date, prints as 1800-12-31.
  calendar::CivilDate date = calendar::FromSerial(serial);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d", static_cast<long long>(date.year),
                date.month, date.day);
  return buffer;
}

// Returns the end of a sentence whose subject the caller supplies, or an empty string when the
// text fits. A width of 0 or less means no limit.
std::string HostTextProblem(std::string_view utf8, int width) {
  std::string host;
  if (const std::size_t bad = latin1::ConvertFromUtf8(utf8, host); bad != std::string_view::npos) {
    // Tell a file in another encoding from a character that has no host form.
    const std::size_t len = Utf8SequenceLength(utf8, bad);
    if (len == 0) return "is not valid UTF-8";
    return "holds '" + std::string(utf8.substr(bad, len)) +
           "', a character outside ISO 8859-1 that host texts cannot hold";
  }
  if (host.find('\0') != std::string::npos) return "holds a zero character";
  // The length is taken after conversion, when each character is one byte: a two-byte UTF-8
  // character counts once.
  if (width > 0 && host.size() > static_cast<std::size_t>(width)) {
    return "has " + std::to_string(host.size()) + " characters; the host field holds " +
           std::to_string(width);
  }
  return {};
}

}  // namespace pgksi::payroll
