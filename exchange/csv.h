// exchange/csv.h: CSV files as RFC 4180 has them, and the dialects that
// spreadsheets write.
//
// Records end with CRLF or LF (a lone CR ends one too); fields are separated
// by commas, or by the dialect's delimiter; a field in double quotes may hold commas, line breaks and
// quotes, a quote written as two. A byte-order mark at the very start is
// skipped. Empty lines between records are skipped.
//
// Empty fields come in two kinds, which the writer keeps apart and the
// reader reports: an unquoted empty field is a missing value (NULL), a
// quoted one ("") is the empty text.
//
// A spreadsheet runs a cell that begins with '=', '+', '-', '@', a tab or a
// carriage return as a formula, and codes and descriptions may begin so. A
// text cell (CsvWriter::Text) that begins so is written with an apostrophe
// in front, which a spreadsheet shows as text and does not run; import
// takes that apostrophe off again (UnguardedText). An apostrophe guards only
// when one of those characters, or another apostrophe, follows it; so a text
// that begins with an apostrophe followed by one of them gets one more in
// front the same way ('=x is written ''=x, '' as '''), and every text reads
// back as it was written. Any other cell that begins with an apostrophe ('x,
// a lone ') is read as it stands, as it was before texts were guarded.
#ifndef PGKSI_EXCHANGE_CSV_H_
#define PGKSI_EXCHANGE_CSV_H_

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/encoding.h"

namespace pgksi::payroll {

// How a CSV file is written. The default is the engine's own: commas,
// decimal points, UTF-8. A spreadsheet in a locale that writes 1234,5 writes
// its files as delimiter ';', decimal_comma and often Windows-1252.
struct CsvDialect {
  char delimiter = ',';
  // Numbers (REAL columns) written and read as 1234,5. The delimiter then
  // cannot be a comma.
  bool decimal_comma = false;
  Encoding encoding = Encoding::kUtf8;
};

// The dialect of the options --delimiter, --decimal-comma and --encoding.
// Throws Error of kind kBadInput, naming the option, for a delimiter that is
// not one character or is a quote, a line break or a character beyond
// ASCII, a decimal comma with the comma as delimiter, or an unknown
// encoding.
CsvDialect MakeCsvDialect(std::string_view delimiter, bool decimal_comma,
                          std::string_view encoding);

struct CsvField {
  std::string text;
  bool quoted = false;
};
using CsvRecord = std::vector<CsvField>;

class CsvReader {
 public:
  // Reads from `in`, which must outlive the reader; `name` (the file's name)
  // starts every error message. Fields are split at `delimiter`; their
  // texts are the file's bytes, which the caller converts (DecodeToUtf8). A
  // UTF-8 byte-order mark is skipped only when `skip_bom`.
  CsvReader(std::istream& in, std::string name, char delimiter = ',', bool skip_bom = true);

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
  char delimiter_;
  bool skip_bom_;
  std::int64_t line_ = 1;  // line of the next character
  std::int64_t record_line_ = 0;
  bool started_ = false;
};

// True when a spreadsheet would take a cell that begins as `text` does for
// a formula.
bool StartsAsFormula(std::string_view text);

// The text of a text cell `cell`: `cell` without its first character when
// that is an apostrophe followed by a character on which StartsAsFormula
// holds, or by another apostrophe; else `cell` itself.
std::string_view UnguardedText(std::string_view cell);

// The cell of the text `text`, from which UnguardedText gives `text` back:
// with an apostrophe in front when a spreadsheet would run `text`
// (StartsAsFormula) or UnguardedText would take one off it; else `text`.
bool NeedsFormulaGuard(std::string_view text);
std::string GuardedText(std::string_view text);

// Writes records, the one CSV writer of the engine: a field that holds the
// delimiter, a quote, a line break or blanks at either end, or that is the
// empty text, is quoted; nullopt writes an unquoted empty field. Records end
// with CRLF, as RFC 4180 has them, in files; a CSV printed on a terminal
// for a person or a pipe ends its lines with LF alone (kLf).
class CsvWriter {
 public:
  enum LineEnd { kCrlf, kLf };
  explicit CsvWriter(std::ostream& out, char delimiter = ',', LineEnd line_end = kCrlf)
      : out_(out), delimiter_(delimiter), line_end_(line_end) {}

  // A field written as it is: a number, a date, a column's name.
  void Field(std::optional<std::string_view> text);
  // A text of the payroll (a code, a description), as GuardedText gives it.
  void Text(std::optional<std::string_view> text);
  void EndRecord();

 private:
  std::ostream& out_;
  char delimiter_;
  LineEnd line_end_;
  bool first_ = true;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_EXCHANGE_CSV_H_
