// store/value.h: one column of a row, as the store holds it.
//
// A value keeps the storage class it was read with, so that a check can say
// what it found ("a whole number", "a text") when a column holds a value of
// the wrong class. Every backend maps its column values onto these five.
#ifndef PGKSI_STORE_VALUE_H_
#define PGKSI_STORE_VALUE_H_

#include <cstdint>
#include <string>

namespace pgksi::payroll {

class Statement;

// The storage class of a column value.
enum class ValueType { kNull, kInteger, kReal, kText, kBlob };

struct Value {
  ValueType type = ValueType::kNull;
  std::string text;  // kText (UTF-8 as stored) and kBlob
  double real = 0;
  std::int64_t integer = 0;

  bool is_null() const { return type == ValueType::kNull; }
};

// Column `column` of the current row of `statement`.
Value ReadValue(const Statement& statement, int column);
// The same into `value`, whose text buffer is reused: no allocation for a
// text that fits what `value` held before.
void ReadValue(const Statement& statement, int column, Value& value);

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_VALUE_H_
