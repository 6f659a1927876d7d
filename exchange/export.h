// exchange/export.h: the tables of a payroll database, and the results of its
// runs, as CSV.
//
// The first record names the columns. Texts are written as the database
// holds them (UTF-8), numbers as the shortest decimal that reads back as the
// same double, a NULL as an empty field and the empty text as "", so that
// exporting a table and importing the file into an empty table gives the
// same rows. A text that a spreadsheet would run as a formula (it begins
// with '=', '+', '-', '@', a tab or a carriage return) is written with an
// apostrophe in front, which import takes off again (exchange/csv.h:
// GuardedText, with how a text that begins with an apostrophe reads back);
// numbers are written as they are.
//
// In another dialect (exchange/csv.h: CsvDialect) the fields are separated
// by its delimiter, REAL numbers written with a decimal comma (1234,5), and
// texts converted to its encoding; a text with a character that the
// encoding cannot hold refuses the export (kBadInput), naming the row, the
// column and the character. Importing the file with the same dialect gives
// the same rows.
#ifndef PGKSI_EXCHANGE_EXPORT_H_
#define PGKSI_EXCHANGE_EXPORT_H_

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "exchange/csv.h"

namespace pgksi::payroll {

class Database;

// Writes every column and row of `table` (its name without regard to case),
// in the order of its key, and returns the number of rows. Throws Error:
// kBadInput for an unknown table.
std::int64_t ExportTable(Database& db, std::string_view table, std::ostream& out,
                         const CsvDialect& dialect = {});

// Writes the result rows of the latest run of each period, or of `period`
// alone, as PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR, in the order of
// the periods' codes and then of the rows, and returns the number of rows.
// VALOR is the amount as people read it (FormatAmount, base/values.h), not
// the text that reads back exactly: results are read, not imported.
// Throws Error: kBadInput when `period` is not in CPR.
std::int64_t ExportResults(Database& db, const std::optional<std::string>& period,
                           std::ostream& out, const CsvDialect& dialect = {});

}  // namespace pgksi::payroll

#endif  // PGKSI_EXCHANGE_EXPORT_H_
