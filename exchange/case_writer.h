// exchange/case_writer.h: a loan's case in the JSON form that `pgksi eval`
// reads.
#ifndef PGKSI_EXCHANGE_CASE_WRITER_H_
#define PGKSI_EXCHANGE_CASE_WRITER_H_

#include <string>

#include "model/loan.h"

namespace pgksi::payroll {

// `c` as an eval case (UTF-8 JSON, two-space indents, ending with a
// newline) that payroll::ReadCase reads back into the same records, balances,
// variables and ledger rows: every field of the four records, dates as
// "YYYY-MM-DD" or null, numbers as the shortest decimals that read back as
// the same doubles. A ledger row names its EMPLEADO and N_PRESTAMO only
// where they differ from the loan's as stored. REQUIRES: every text of `c`
// is a host text without zero bytes, every number finite.
std::string CaseJson(const payroll::Loan& c);

}  // namespace pgksi::payroll

#endif  // PGKSI_EXCHANGE_CASE_WRITER_H_
