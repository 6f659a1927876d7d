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
// All rows go in in one transaction: the first bad row stops the import with
// an error that names the file, line, column and problem, and nothing of
// the file is kept.
#ifndef PGKSI_EXCHANGE_IMPORT_H_
#define PGKSI_EXCHANGE_IMPORT_H_

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

namespace pgksi::payroll {

class Database;

// Imports the CSV file at `csv_path` into `table` (its name without regard
// to case) and returns the number of rows added. Throws Error: kBadInput for
// an unknown or engine table, a file that cannot be opened, or a bad header
// or row; other kinds as the database gives them (kLocked...).
std::int64_t ImportCsv(Database& db, std::string_view table, const std::string& csv_path);

// As above, reading the CSV from `in`; `name` stands for the file in
// messages.
std::int64_t ImportCsv(Database& db, std::string_view table, std::istream& in,
                       const std::string& name);

}  // namespace pgksi::payroll

#endif  // PGKSI_EXCHANGE_IMPORT_H_
