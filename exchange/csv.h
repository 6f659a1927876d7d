// exchange/csv.h: CSV files as RFC 4180 has them, in UTF-8.
//
// Records end with CRLF or LF (a lone CR ends one too); fields are separated
// by commas; a field in double quotes may hold commas, line breaks and
// quotes, a quote written as two. A byte-order mark at the very start is
// skipped. Empty lines between records are skipped.
//
// Empty fields come in two kinds, which the writer keeps apart and the
// reader reports: an unquoted empty field is a missing value (NULL), a
// quoted one ("") is the empty text.
#ifndef PGKSI_EXCHANGE_CSV_H_
#define PGKSI_EXCHANGE_CSV_H_

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace pgksi::payroll {

struct CsvField {
  std::string text;
  bool quoted = false;
};
using CsvRecord = std::vector<CsvField>;

class CsvReader {
 public:
  // Reads from `in`, which must outlive the reader; `name` (the file's name)
  // starts every error message.
  CsvReader(std::istream& in, std::string name);

  // Reads the next record into `record`; false at the end of the input.
  // Throws Error of kind kBadInput, naming the file and line, for a quote
  // that is never closed, a stray quote in an unquoted field, or text after
  // a closing quote; kFailure when the file cannot be read.
  bool Next(CsvRecord& record);

  // The line on which the last record read begins, counted from 1.
  std::int64_t line() const { return record_line_; }

 private:
  int Get();
  int Peek();
  [[noreturn]] void Refuse(std::int64_t line, const std::string& problem) const;

  std::istream& in_;
  std::string name_;
  std::int64_t line_ = 1;  // line of the next character
  std::int64_t record_line_ = 0;
  bool started_ = false;
};

// Writes records: a field that holds a comma, a quote, a line break or
// blanks at either end, or that is the empty text, is quoted; nullopt
// writes an unquoted empty field. Records end with CRLF.
class CsvWriter {
 public:
  explicit CsvWriter(std::ostream& out) : out_(out) {}

  void Field(std::optional<std::string_view> text);
  void EndRecord();

 private:
  std::ostream& out_;
  bool first_ = true;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_EXCHANGE_CSV_H_
