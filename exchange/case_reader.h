// exchange/case_reader.h: a case from its JSON text.
#ifndef PGKSI_EXCHANGE_CASE_READER_H_
#define PGKSI_EXCHANGE_CASE_READER_H_

#include <optional>
#include <string>
#include <string_view>

#include "model/loan.h"

namespace pgksi::payroll {

// Reads and checks the case in `json` (UTF-8). Returns it, or sets `error` to
// one message that names the key and the problem ("loan.Empleado: text of 21
// characters is longer than the field's 20") and returns nullopt. Refuses
// invalid JSON, duplicate keys, unknown keys, wrong types, texts that do not
// fit their field or hold a character outside ISO 8859-1, dates that are not
// a real day from 1801-01-01 on, numbers that are not finite, LONGs that are
// not 32-bit integers, and concept codes that repeat once trailing blanks are
// ignored.
std::optional<Loan> ReadCase(std::string_view json, std::string& error);

}  // namespace pgksi::payroll

#endif  // PGKSI_EXCHANGE_CASE_READER_H_
