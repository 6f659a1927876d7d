// payroll/loan_case_json.h: a loan's case in the JSON form that `pgksi eval`
// reads.
#ifndef PGKSI_PAYROLL_LOAN_CASE_JSON_H_
#define PGKSI_PAYROLL_LOAN_CASE_JSON_H_

#include <string>

#include "eval/case.h"

namespace pgksi::payroll {

// `c` as an eval case (UTF-8 JSON, two-space indents, ending with a
// newline) that eval::ReadCase reads back into the same records, balances,
// variables and ledger rows: every field of the four records, dates as
// "YYYY-MM-DD" or null, numbers as the shortest decimals that read back as
// the same doubles. A ledger row names its EMPLEADO and N_PRESTAMO only
// where they differ from the loan's as stored. REQUIRES: every text of `c`
// is a host text without zero bytes, every number finite.
std::string CaseJson(const eval::Case& c);

}  // namespace pgksi::payroll

#endif  // PGKSI_PAYROLL_LOAN_CASE_JSON_H_
