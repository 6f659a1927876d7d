// model/fields.h: the fields of the host records MSP, CMP, CPR and TNM, one
// table each, and where each field lives outside the record.
//
// A field of a record is known in three places: at its offset in the host's
// record buffer (host/records.h), under its key in a loan case of `pgksi eval`
// (docs/eval.md), and in a column of the payroll database (store/schema.h).
// These tables tie the three together, so that the case reader, the case
// writer, the demo and the loan reader walk one list instead of keeping their
// own.
//
// A table lists every field of its record that the plug-in reads or writes,
// each once, in the order of the case format: the order in which a written
// case gives the keys and in which a case reader's message names them. For
// TNM that is not the order of the buffer.
//
//   kind    record field        case value               column
//   kText   n bytes, n - 1 chars string of ISO 8859-1    TEXT, width n - 1
//   kReal   8 bytes, double      finite number            REAL
//   kLong   4 bytes, int32       integer                  INTEGER
//   kDate   4 bytes, packed DATE "YYYY-MM-DD" or null     TEXT 'YYYY-MM-DD' or NULL
//
// A field's table in the database is its record's (MSP, CMP, CPR, TNM); a
// table's columns that are no record field (CODIGO, DESCRIPCION, CONCEPTO,
// TIPO_NOMINA, ESTADO) are not listed here.
#ifndef PGKSI_MODEL_FIELDS_H_
#define PGKSI_MODEL_FIELDS_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "host/records.h"
#include "pgksi/host_abi.h"

namespace pgksi::payroll {

enum class ValueKind {
  kText,  // host text of field.width - 1 characters at most
  kReal,  // REAL
  kLong,  // LONG
  kDate,  // packed DATE
};

struct RecordField {
  records::Field field;  // offset and width in the record buffer
  ValueKind kind;
  const char* key;     // key in the case's record object: "F_Inicio"
  const char* column;  // column of the record's table: "F_INICIO"; nullptr for none

  // The most characters a text field holds.
  constexpr std::size_t chars() const { return field.width - 1; }
};

struct RecordFields {
  const char* record;   // host record and database table: "MSP"
  const char* section;  // key of the record's object in a case: "loan"
  std::size_t size;     // bytes of the record buffer
  std::span<const RecordField> fields;
};

// MSP:RECORD, the loan.
inline constexpr RecordField kMspFieldList[] = {
    {records::msp::Empleado, ValueKind::kText, "Empleado", "EMPLEADO"},
    {records::msp::N_Prestamo, ValueKind::kText, "N_Prestamo", "N_PRESTAMO"},
    {records::msp::F_Inicio, ValueKind::kDate, "F_Inicio", "F_INICIO"},
    {records::msp::Valor, ValueKind::kReal, "Valor", "VALOR"},
    {records::msp::Amortizacion, ValueKind::kLong, "Amortizacion", "AMORTIZACION"},
    {records::msp::Tp_Cuota, ValueKind::kText, "Tp_Cuota", "TP_CUOTA"},
    {records::msp::Tasa, ValueKind::kReal, "Tasa", "TASA"},
    {records::msp::Per_I, ValueKind::kLong, "Per_I", "PER_I"},
    {records::msp::F_Ult_Dscto, ValueKind::kDate, "F_Ult_Dscto", "F_ULT_DSCTO"},
    {records::msp::F_Ult_Int, ValueKind::kDate, "F_Ult_Int", "F_ULT_INT"},
    {records::msp::Cuota, ValueKind::kReal, "Cuota", "CUOTA"},
    {records::msp::Tasa_Seg, ValueKind::kReal, "Tasa_Seg", "TASA_SEG"},
    {records::msp::Base_Int, ValueKind::kText, "Base_Int", "BASE_INT"},
};

// CMP:RECORD, the concept.
inline constexpr RecordField kCmpFieldList[] = {
    {records::cmp::Cpt_Capital, ValueKind::kText, "Cpt_Capital", "CPT_CAPITAL"},
    {records::cmp::Cpt_Interes, ValueKind::kText, "Cpt_Interes", "CPT_INTERES"},
    {records::cmp::Excluido, ValueKind::kReal, "Excluido", "EXCLUIDO"},
    {records::cmp::Cpt_Seguro, ValueKind::kText, "Cpt_Seguro", "CPT_SEGURO"},
    {records::cmp::Tope_Seg, ValueKind::kReal, "Tope_Seg", "TOPE_SEG"},
};

// CPR:RECORD, the payroll period.
inline constexpr RecordField kCprFieldList[] = {
    {records::cpr::F_Ini, ValueKind::kDate, "F_Ini", "F_INI"},
    {records::cpr::F_Fin, ValueKind::kDate, "F_Fin", "F_FIN"},
};

// TNM:RECORD, the payroll type.
inline constexpr RecordField kTnmFieldList[] = {
    {records::tnm::Dias, ValueKind::kReal, "Dias", "DIAS"},
    {records::tnm::Fac_Seg, ValueKind::kReal, "Fac_Seg", "FAC_SEG"},
    {records::tnm::Div_Seg, ValueKind::kReal, "Div_Seg", "DIV_SEG"},
};

inline constexpr RecordFields kMspFields{"MSP", "loan", PGK_MSP_RECORD_SIZE, kMspFieldList};
inline constexpr RecordFields kCmpFields{"CMP", "concept", PGK_CMP_RECORD_SIZE, kCmpFieldList};
inline constexpr RecordFields kCprFields{"CPR", "period", PGK_CPR_RECORD_SIZE, kCprFieldList};
inline constexpr RecordFields kTnmFields{"TNM", "payroll_type", PGK_TNM_RECORD_SIZE,
                                         kTnmFieldList};

// The four tables, in the order of a case's sections.
inline constexpr const RecordFields* kAllRecordFields[] = {&kMspFields, &kCmpFields, &kCprFields,
                                                           &kTnmFields};

// The field of `record` whose case key is `key` (compared exactly), or
// nullptr.
const RecordField* FindFieldByKey(const RecordFields& record, std::string_view key);

// The columns of `record`'s fields that have one, in table order, joined by
// ", ": "EMPLEADO, N_PRESTAMO, F_INICIO, ..." for a SELECT or INSERT list.
std::string ColumnList(const RecordFields& record);

// The number of fields of `record` that have a column: the placeholders an
// INSERT of ColumnList needs.
std::size_t ColumnCount(const RecordFields& record);

}  // namespace pgksi::payroll

#endif  // PGKSI_MODEL_FIELDS_H_
