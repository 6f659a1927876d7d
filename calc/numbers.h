// calc/numbers.h: the rounding, number reading and amount test of the rules.
#ifndef PGKSI_CALC_NUMBERS_H_
#define PGKSI_CALC_NUMBERS_H_

#include <cmath>
#include <cstdint>
#include <string_view>

namespace pgksi::calc {

// The system's only rounding: `x` written as a decimal of 15 significant
// digits (correctly rounded), that decimal rounded to a whole number with
// halves away from zero, and the result read back as a REAL. Working on the
// 15-digit decimal makes a product such as 2.4999999999999996, which stands
// for 2.5, round as the half it stands for. A value that is not finite is
// returned as it is; a zero result is +0.
double RoundWhole(double x);

// RoundWhole computed always through the 15-digit decimal. RoundWhole takes a
// shortcut that gives the same result for every x away from a half; this is
// the reference it is tested against.
double RoundWholeByDecimal(double x);

// The whole number that the text of a numeric switch holds, or 0. Blanks
// around the number are ignored; the number is an optional sign, one or more
// digits and optionally a point followed by digits ("1", "+1", "-1", "1.",
// "1.9"), truncated toward zero, and must lie in the signed 32-bit range.
// Anything else (".5", "1e3", "Si", a tab, an empty text) gives 0.
std::int32_t SwitchNumber(std::string_view text);

// The trace switch Traza of a value of Msp:DebugPgKSI: the low 8 bits of its
// SwitchNumber, so 256 switches tracing off and -1 gives 255.
inline std::uint8_t TraceSwitch(std::string_view text) {
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(SwitchNumber(text)) & 0xFFu);
}

// True for an amount that a rule appends: greater than 0 and finite. A NaN or
// an infinite amount never reaches the result queue.
inline bool IsPayable(double amount) { return amount > 0 && std::isfinite(amount); }

// True for a difference `amount` = a - b that is only the noise of summing in
// binary floating point: at most 1e-12 of the larger of |a| and |b|. Amounts
// of money such as 0.1 or 724.53 have no exact REAL, so a sum of them that
// equals a balance in decimals can differ from the balance's REAL by a few
// units in the last place. A real amount stays above the bound: a cent is
// above it for any balance below 10^10. A value that is not finite is no
// noise.
inline bool IsSumNoise(double amount, double a, double b) {
  return std::isfinite(amount) &&
         std::fabs(amount) <= 1e-12 * std::fmax(std::fabs(a), std::fabs(b));
}

}  // namespace pgksi::calc

#endif  // PGKSI_CALC_NUMBERS_H_
