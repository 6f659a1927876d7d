// payroll/interest_method.h: the interest method of a run.
//
// MSP:TpCalcInt, one system variable, chooses the interest method of every
// call of a run. The engine records the value with the run and reads the
// method from it when it posts the period, the way the plug-in reads it.
#ifndef PGKSI_PAYROLL_INTEREST_METHOD_H_
#define PGKSI_PAYROLL_INTEREST_METHOD_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"

namespace pgksi::payroll {

// The value of MSP:TpCalcInt that the host answers the plug-in from these
// system variables (host texts): the variable of exactly that name, or the
// default "N" that the plug-in passes when there is none.
inline std::string TpCalcInt(const std::vector<std::pair<std::string, std::string>>& variables) {
  for (const auto& [name, value] : variables) {
    if (name == "MSP:TpCalcInt") return value;
  }
  return "N";
}

// 'N' for the normal method, 'D' for the day-count method: the plug-in keeps
// the first 4 characters of the value, removes trailing blanks and
// upper-cases it; "N" is the normal method, anything else (the empty text
// too) the day-count method.
inline char InterestMethod(std::string_view tp_calc_int) {
  const std::string_view v = TrimTrailingBlanks(tp_calc_int.substr(0, 4));
  return v == "N" || v == "n" ? 'N' : 'D';
}

}  // namespace pgksi::payroll

#endif  // PGKSI_PAYROLL_INTEREST_METHOD_H_
