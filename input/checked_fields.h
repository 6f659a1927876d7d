// input/checked_fields.h: a row's values checked (input/validate.h
// RowCheck) and written into the host's record buffers, for the loan
// reader's files.
//
// Rows are checked under an empty key, and the key is made only for a row
// that has problems (SetKeys): most rows have none, and a loan's key text
// would be made for nothing.
#ifndef PGKSI_INPUT_CHECKED_FIELDS_H_
#define PGKSI_INPUT_CHECKED_FIELDS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "host/records.h"
#include "input/validate.h"
#include "model/fields.h"
#include "store/schema.h"
#include "store/value.h"

namespace pgksi::payroll::loan_input {

// Whether each field of `record` may be NULL in its column, found once: the
// checks ask for every loan.
template <const RecordFields& record>
const std::vector<bool>& NullableFields() {
  static const std::vector<bool> nullable = [] {
    std::vector<bool> n;
    const Table& table = *FindTable(record.record);
    for (const RecordField& f : record.fields) {
      const Column* column = FindColumn(table, f.column);
      n.push_back(column != nullptr && !column->not_null);
    }
    return n;
  }();
  return nullable;
}

// Checks `value`, the column of field `f` of `record`, and writes it into
// `buffer`. A NULL date is no date where the column may be NULL.
template <const RecordFields& record>
void CheckInto(RowCheck& check, std::size_t f, const Value& value, unsigned char* buffer) {
  namespace rec = pgksi::records;
  const RecordField& field = record.fields[f];
  switch (field.kind) {
    case ValueKind::kText:
      rec::WriteText(buffer, field.field,
                     check.Text(value, field.column, static_cast<int>(field.chars())));
      break;
    case ValueKind::kReal:
      rec::WriteReal(buffer, field.field, check.Real(value, field.column));
      break;
    case ValueKind::kLong:
      rec::WriteLong(buffer, field.field, check.Long(value, field.column));
      break;
    case ValueKind::kDate:
      rec::WritePackedDate(buffer, field.field,
                           check.Date(value, field.column, NullableFields<record>()[f]));
      break;
  }
}

// Gives the problems from `first` on the key `key`.
inline void SetKeys(std::vector<Problem>& problems, std::size_t first, const std::string& key) {
  for (std::size_t i = first; i < problems.size(); ++i) problems[i].key = key;
}

// A text column that holds the same value row after row (a loan's ledger
// rows all name its employee and number): the last value checked without a
// problem and its host text, so that the same value is not checked again.
struct CheckedText {
  std::string stored;  // as read (UTF-8)
  std::string host;
  bool valid = false;
};

// RowCheck::Text of `value`, or the host text of `memo` when `value` is the
// text checked last (the check depends on nothing else).
// `problems` is where `check` puts them.
inline std::string MemoText(RowCheck& check, const std::vector<Problem>& problems,
                            const Value& value, const char* column, int width, CheckedText& memo) {
  if (value.type == ValueType::kText && memo.valid && value.text == memo.stored) return memo.host;
  const std::size_t before = problems.size();
  std::string host = check.Text(value, column, width);
  if (value.type == ValueType::kText && problems.size() == before) {
    memo.stored = value.text;
    memo.host = host;
    memo.valid = true;
  }
  return host;
}

}  // namespace pgksi::payroll::loan_input

#endif  // PGKSI_INPUT_CHECKED_FIELDS_H_
