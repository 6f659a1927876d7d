// exchange/import.h: CSV files into the tables of a payroll database.
//
// The first record names the columns, matched to the table's columns
// without regard to case, in any order. A column that the file leaves out,
// or a cell left empty, takes the column's default; a column without one
// must be given. Every value must be valid for its column: a finite number,
// a whole number in the host's 32-bit range, a real calendar date
// 'YYYY-MM-DD' from 1801-01-01, a text of ISO 8859-1 characters that fits
// its host field, one of the allowed values, and a key that exists in the
// table it refers to (so periods and loans come after their payroll types
// and concepts).
//
// Once the file's rows are in, the rows that are impossible together are
// looked for over the whole table (input/checks.h: for CPR, a period that
// ends before it starts, periods of one payroll type that overlap); one
// that a row of the file makes refuses the import at that row's line.
//
// All rows go in in one transaction: the first bad row stops the import with
// an error that names the file, line, column and problem, and nothing of
// the file is kept. A complete import advances the payroll's change count
// (store/meta.h). With an `actor` (store/actor.h), each import is recorded
// in the audit (store/audit.h), imported or not.
//
// A replacing import (ReplaceCsv) updates the rows whose key is in the
// table and adds the others, under the same checks and all or nothing. The
// header must name the key's columns; a column that it leaves out keeps its
// value in an updated row (an empty cell still takes the default), and a
// row to add needs every required column. Each key may be in the file once.
// A table without a key (LIB) is refused.
//
// Every import is logged in its transaction (IMPORT_LOG: the table, the
// SHA-256 of the rows as read, exchange/rows_digest.h, their number, the
// import's commit marker, when and by which OS user). An import of rows
// whose digest the log holds for the table, by an import that added or
// replaced, is refused (kBadInput), naming when and by whom they were
// imported, unless asked for again (Repeat::kAgain): a retry after a
// commit of unknown outcome (base/error.h kOutcomeUnknown) cannot store a
// file twice, not even into LIB, which has no key to refuse a row by. A
// file that the table's keys refuse at a row is read to its end first, so
// that a repeat is told as such. A file without rows is never refused so.
//
// A file may be in another CSV dialect (exchange/csv.h: CsvDialect): its
// delimiter, decimal commas in REAL columns (1234,5; a decimal point is
// then refused, so that a thousands separator is never read as one), and
// its encoding, converted to UTF-8 field by field. A byte that is not a
// character of the file's encoding refuses the import, naming the byte, the
// line and the column, and the --encoding that would read it.
#ifndef PGKSI_EXCHANGE_IMPORT_H_
#define PGKSI_EXCHANGE_IMPORT_H_

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "exchange/csv.h"

namespace pgksi::payroll {

class Database;
struct Actor;

// Whether rows imported before are imported again.
enum class Repeat {
  kRefuse,  // refused, naming the import that stored them
  kAgain,   // imported once more (pgksi import --again)
};

// Imports the CSV file at `csv_path` into `table` (its name without regard
// to case) and returns the number of rows added. Throws Error: kBadInput for
// an unknown or engine table, a file that cannot be opened, a bad header or
// row, or rows imported before; other kinds as the database gives them
// (kLocked, kOutcomeUnknown...).
std::int64_t ImportCsv(Database& db, std::string_view table, const std::string& csv_path,
                         const CsvDialect& dialect = {}, Repeat repeat = Repeat::kRefuse,
                         const Actor* actor = nullptr);

// As above, reading the CSV from `in`; `name` stands for the file in
// messages.
std::int64_t ImportCsv(Database& db, std::string_view table, std::istream& in,
                       const std::string& name, const CsvDialect& dialect = {},
                       Repeat repeat = Repeat::kRefuse, const Actor* actor = nullptr);

// What a replacing import did.
struct ImportCounts {
  std::int64_t added = 0;    // rows whose key was not in the table
  std::int64_t updated = 0;  // rows whose key was, set from the file
};

// Imports the CSV file at `csv_path` into `table`, replacing the rows whose
// key exists. Throws Error as ImportCsv does, and kBadInput for a table
// without a key or a key named twice in the file.
ImportCounts ReplaceCsv(Database& db, std::string_view table, const std::string& csv_path,
                         const CsvDialect& dialect = {}, Repeat repeat = Repeat::kRefuse,
                         const Actor* actor = nullptr);

// As above, reading the CSV from `in`; `name` stands for the file in
// messages.
ImportCounts ReplaceCsv(Database& db, std::string_view table, std::istream& in,
                        const std::string& name, const CsvDialect& dialect = {},
                        Repeat repeat = Repeat::kRefuse, const Actor* actor = nullptr);

}  // namespace pgksi::payroll

#endif  // PGKSI_EXCHANGE_IMPORT_H_
