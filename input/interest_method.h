// input/interest_method.h: the interest method of a run.
//
// MSP:TpCalcInt, one system variable, chooses the interest method of every
// call of a run. The engine reads the method from it here, the way the
// plug-in reads it, wherever it needs it: a run tells it and records the
// value with the run, a post reads it back from the run it carries, and a
// projection reads it from the loan it projects.
#ifndef PGKSI_INPUT_INTEREST_METHOD_H_
#define PGKSI_INPUT_INTEREST_METHOD_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/latin1.h"
#include "base/text.h"
#include "model/loan.h"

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

// The method of the calls that these system variables answer.
inline char InterestMethodOf(
    const std::vector<std::pair<std::string, std::string>>& system_variables) {
  return InterestMethod(TpCalcInt(system_variables));
}

// The method of a call of `loan`.
inline char InterestMethodOf(const Loan& loan) { return InterestMethodOf(loan.system_variables); }

// The method of a stored run, from the value of MSP:TpCalcInt that its calls
// read, as the run recorded it (RUN.TP_CALC_INT, UTF-8), whatever the
// variable holds by now.
inline char InterestMethodOfRun(std::string_view tp_calc_int_utf8) {
  std::string host;
  latin1::FromUtf8(tp_calc_int_utf8, host);
  return InterestMethod(host);
}

}  // namespace pgksi::payroll

#endif  // PGKSI_INPUT_INTEREST_METHOD_H_
