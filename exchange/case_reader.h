// exchange/case_reader.h: a case from its JSON text.
#ifndef PGKSI_EXCHANGE_CASE_READER_H_
#define PGKSI_EXCHANGE_CASE_READER_H_

#include <optional>
#include <string>
#include <string_view>

#include "model/loan.h"

namespace pgksi::payroll {

// Reads and checks the case in `json` (UTF-8) and returns it. Throws
// Error(kBadInput) with one message that names the key and the problem
// ("loan.Empleado: text of 21 characters is longer than the field's 20"). Refuses
// invalid JSON, duplicate keys, unknown keys, wrong types, texts that do not
// fit their field or hold a character outside ISO 8859-1, dates that are not
// a real day from 1801-01-01 on, numbers that are not finite, LONGs that are
// not 32-bit integers, and concept codes that repeat once trailing blanks are
// ignored.
Loan ReadCase(std::string_view json);

}  // namespace pgksi::payroll

#endif  // PGKSI_EXCHANGE_CASE_READER_H_
