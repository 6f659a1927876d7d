/*
 * Answers key lookups and builds SQL column lists by walking a record's field table from first to
 * last.
 */
#include "model/fields.h"

namespace pgksi::payroll {

const RecordField* FindFieldByKey(const RecordFields& record, std::string_view key) {
  for (const RecordField& f : record.fields) {
    // Points into the table itself, not a copy.
    if (key == f.key) return &f;
  }
  return nullptr;
}

std::string ColumnList(const RecordFields& record) {
  std::string out;
  for (const RecordField& f : record.fields) {
    if (f.column == nullptr) continue;
    // Tests the text, not the position, so skipped leading fields leave no stray comma.
    if (!out.empty()) out += ", ";
    out += f.column;
  }
  return out;
}

std::size_t ColumnCount(const RecordFields& record) {
  std::size_t n = 0;
  // Adds 1 per field that ColumnList keeps.
  for (const RecordField& f : record.fields) n += f.column != nullptr;
  return n;
}

}  // namespace pgksi::payroll
