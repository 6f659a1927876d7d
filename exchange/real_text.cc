#include "exchange/real_text.h"

#include <charconv>
#include <cmath>

namespace pgksi::payroll {

std::string ShortestReal(double v) {
  if (!std::isfinite(v)) return "null";
  // Without a format, to_chars picks the shortest of fixed and scientific
  // notation that round-trips; both are valid JSON numbers.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 32 characters hold every double
  return std::string(buf, end);
}

}  // namespace pgksi::payroll
