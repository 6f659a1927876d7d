#include "store/ledger_statement.h"

namespace pgksi::payroll {
namespace {

// The fixed pieces of the plug-in's statement, in order.
constexpr std::string_view kHead = "Select * from LIB  WHERE  LIB.EMPLEADO = ";
constexpr std::string_view kMiddle = " AND  LIB.N_PRESTAMO = ";
constexpr std::string_view kTail = " ORDER BY LIB.FECHA";

// Consumes `piece` from the front of `text`; false if `text` does not start
// with it.
bool Take(std::string_view& text, std::string_view piece) {
  if (!text.starts_with(piece)) return false;
  text.remove_prefix(piece.size());
  return true;
}

// Consumes one SQL string literal from the front of `text` and stores its
// value in `value`. The literal ends at the first quote that is not doubled,
// as SQLite's tokenizer reads it; false when `text` does not start with a
// quote or the literal is not closed.
bool TakeLiteral(std::string_view& text, std::string& value) {
  if (text.empty() || text.front() != '\'') return false;
  value.clear();
  std::size_t i = 1;
  for (;;) {
    const std::size_t quote = text.find('\'', i);
    if (quote == std::string_view::npos) return false;
    value.append(text.data() + i, quote - i);
    if (quote + 1 < text.size() && text[quote + 1] == '\'') {
      value.push_back('\'');
      i = quote + 2;
      continue;
    }
    text.remove_prefix(quote + 1);
    return true;
  }
}

}  // namespace

const char* const kLedgerStatementSql =
    "Select * from LIB  WHERE  LIB.EMPLEADO = ?1 AND  LIB.N_PRESTAMO = ?2 ORDER BY LIB.FECHA";

bool MatchLedgerStatement(std::string_view statement, std::string& empleado,
                          std::string& n_prestamo) {
  return Take(statement, kHead) && TakeLiteral(statement, empleado) && Take(statement, kMiddle) &&
         TakeLiteral(statement, n_prestamo) && statement == kTail;
}

}  // namespace pgksi::payroll
