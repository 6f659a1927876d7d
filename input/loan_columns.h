// input/loan_columns.h: the columns that a loan's case is read from, for
// the loan reader's files (input/loan_reader.h is the reader itself).
//
// A loan's MSP row is read as its concept and payroll type, then the fields
// of the host's loan record in the order of their table (model/fields.h),
// so that a column's place in the statement is its field's place in the
// record. Keys are compared as the database orders them: under the RTRIM
// collation, trailing blanks aside.
#ifndef PGKSI_INPUT_LOAN_COLUMNS_H_
#define PGKSI_INPUT_LOAN_COLUMNS_H_

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "host/records.h"
#include "model/fields.h"
#include "store/database.h"
#include "store/value.h"

namespace pgksi::payroll::loan_input {

namespace rec = pgksi::records;

// The most characters a host text field holds: its width less the terminator.
inline int Chars(rec::Field field) { return static_cast<int>(field.width - 1); }

// The position of the field of `column` in `record`'s table.
constexpr int FieldIndex(const RecordFields& record, std::string_view column) {
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    if (std::string_view(record.fields[i].column) == column) return static_cast<int>(i);
  }
  return -1;
}

// The columns of MSP that a loan's case takes: its concept and payroll type,
// then the fields of the loan record in the order of their table.
enum MspColumn { kConcepto, kTipoNomina, kFirstField };
constexpr int kMspColumnCount = kFirstField + static_cast<int>(std::size(kMspFieldList));
constexpr int kNPrestamo = kFirstField + FieldIndex(kMspFields, "N_PRESTAMO");
constexpr int kEmpleado = kFirstField + FieldIndex(kMspFields, "EMPLEADO");
static_assert(kNPrestamo >= kFirstField && kEmpleado >= kFirstField);

// `head` + the MSP columns above + `tail`: "SELECT " ... " FROM MSP ...".
inline std::string MspSql(const char* head, const char* tail) {
  static const std::string columns = "CONCEPTO, TIPO_NOMINA, " + ColumnList(kMspFields);
  return std::string(head) + columns + tail;
}

// The reads of a run's loans: they read none of the tables its stored rows
// go to, so the rows of the loans before wait while they run.
constexpr Statement::Sending kBeside = Statement::kBesideBatches;

// A loan's MSP row as read, before it is checked.
struct MspRow {
  std::string key;  // N_PRESTAMO as text, for messages and the next batch
  std::array<Value, kMspColumnCount> values;
  // The loan's SLD rows (CONCEPTO, SALDO) in the order of CONCEPTO, when
  // they were read for the whole batch; otherwise Build reads them.
  bool balances_read = false;
  std::vector<std::pair<Value, Value>> balances;
};

// The order of texts under the RTRIM collation: bytes compared with
// trailing blanks removed.
inline int RtrimCompare(std::string_view a, std::string_view b) {
  a = TrimTrailingBlanks(a);
  b = TrimTrailingBlanks(b);
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace pgksi::payroll::loan_input

#endif  // PGKSI_INPUT_LOAN_COLUMNS_H_
