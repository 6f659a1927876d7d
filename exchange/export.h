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
#include <span>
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

// What a run stored of each of its loans, listed as `pgksi export NAME`
// writes it: the rows of one of the run's tables, of the latest run of each
// period or of one period. Each listing is one entry of RunListings(); a
// new one is a new entry.
struct RunListing {
  const char* name;     // as `pgksi export` takes it: "rejected"
  const char* about;    // for help: "the loans left out for bad input, a row a problem"
  const char* table;    // the run's table: "REJECTED"
  const char* columns;  // its columns written after PERIODO: "N_PRESTAMO, TABLA, ..."
  // The order of one run's rows, over its columns: the same on every read
  // of a stored run, whatever order its shards or workers stored them in.
  const char* order;
  // REAL columns as people read amounts, in the currency's minor units
  // (META money_decimals; base/money.h FormatMoney: 1.82754 is 1.83), not
  // as the text that reads back exactly: such a listing is read, not
  // imported.
  bool amounts_to_read;
  // The schema version that added the table (store/schema.h): a database
  // of an older version holds no such rows.
  int since_version = 1;
};

// Every listing: results (RESULT, in the order of the run's rows), rejected
// (REJECTED, by loan number, a loan's problems in the order found),
// warnings (WARNING, in the order the run found them), held-back
// (HELD_BACK, by loan number, with the employee and the reason).
std::span<const RunListing> RunListings();

// The listing called `name`: its name as listed, or that name in capitals
// where no table is so called ("RESULTS"; "REJECTED" is the table), or
// nullptr.
const RunListing* FindRunListing(std::string_view name);

// The SELECT of `listing`'s columns of the run ?1 alone, in the listing's
// order, at most ?2 rows: the first rows of `pgksi report`.
std::string RunListingSql(const RunListing& listing);

// Writes the rows of `listing` of the latest run of each period, or of
// `period` alone, as PERIODO and the listing's columns, in the order of the
// periods' codes and then in the listing's order, and returns the number of
// rows. A database older than the listing's table (since_version) is
// refused with kBadInput, naming its version. `exact` writes the amounts of a listing for people to read as a
// table export writes them, the stored double exactly. Throws Error:
// kBadInput when `period` is not in CPR or was never run (a header alone
// would read as a run without rows).
std::int64_t ExportRunListing(Database& db, const RunListing& listing,
                              const std::optional<std::string>& period, std::ostream& out,
                              const CsvDialect& dialect = {}, bool exact = false);

// The listing "results": PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR.
std::int64_t ExportResults(Database& db, const std::optional<std::string>& period,
                           std::ostream& out, const CsvDialect& dialect = {},
                           bool exact = false);

}  // namespace pgksi::payroll

#endif  // PGKSI_EXCHANGE_EXPORT_H_
