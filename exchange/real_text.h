// exchange/real_text.h: REALs as JSON numbers.
#ifndef PGKSI_EXCHANGE_REAL_TEXT_H_
#define PGKSI_EXCHANGE_REAL_TEXT_H_

#include <string>

namespace pgksi::payroll {

// The shortest decimal that reads back as exactly `v`: 50 (not 50.0), 0.75,
// 0.1, 1e+20, -2.5e-07. A value that is not finite has no JSON number and is
// written as null.
std::string ShortestReal(double v);

}  // namespace pgksi::payroll

#endif  // PGKSI_EXCHANGE_REAL_TEXT_H_
