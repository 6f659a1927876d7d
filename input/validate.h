// input/validate.h: the values a run hands to the host, checked and
// converted to their host form.
//
// Before the engine fills a record buffer from a database row it checks
// every value it takes: dates that are real calendar days, texts that fit
// their host field and hold only ISO 8859-1 characters, finite numbers,
// whole numbers in the 32-bit range of a LONG. A value that fails is not
// cut, rounded or replaced in silence: it becomes a Problem that names the
// table, the row's key, the column and what is wrong, as in
//
//   MSP 'PR-1' F_INICIO: '2025-02-30' is not a calendar date
#ifndef PGKSI_INPUT_VALIDATE_H_
#define PGKSI_INPUT_VALIDATE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"  // Quoted, the form of texts in problems
#include "store/value.h"

namespace pgksi::payroll {

// One bad value, or a reference to a row that does not exist.
struct Problem {
  std::string table;   // "MSP"
  std::string key;     // the row, as shown: "'PR-1'", "row 17 of loan 'PR-1'"
  std::string column;  // "F_INICIO"; empty when the whole row is meant
  std::string text;    // "'2025-02-30' is not a calendar date"

  // "MSP 'PR-1' F_INICIO: '2025-02-30' is not a calendar date".
  std::string Message() const;
};

// Checks the values of one row and returns them in host form. Each problem
// goes to `problems` with the table and key given here; the value returned
// for a bad one is a harmless stand-in (0, no date, the empty text) that the
// caller never hands to the host, since the row is then refused.
class RowCheck {
 public:
  RowCheck(std::vector<Problem>& problems, std::string table, std::string key);

  // A host text (ISO 8859-1) of at most `width` characters (0: any length).
  // NULL reads as the empty text when `nullable`.
  std::string Text(const Value& value, const char* column, int width, bool nullable = false);
  // A finite REAL. NULL reads as 0 when `nullable`.
  double Real(const Value& value, const char* column, bool nullable = false);
  // A LONG: an INTEGER in the signed 32-bit range.
  std::int32_t Long(const Value& value, const char* column);
  // A date 'YYYY-MM-DD' of a real calendar day from 1801-01-01 on, as its
  // packed DATE value; NULL is no date (0) when `nullable`.
  std::uint32_t Date(const Value& value, const char* column, bool nullable);

  void Add(const char* column, std::string text);
  bool ok() const { return problems_.size() == first_; }

 private:
  // Adds the problem for a value of the wrong storage class; `wanted` is
  // "a number", "a text"...
  void WrongType(const Value& value, const char* column, const char* wanted);

  std::vector<Problem>& problems_;
  std::size_t first_;
  std::string table_;
  std::string key_;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_INPUT_VALIDATE_H_
