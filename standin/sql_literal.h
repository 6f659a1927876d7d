// standin/sql_literal.h: SQL literals without a database at hand.
#ifndef PGKSI_STANDIN_SQL_LITERAL_H_
#define PGKSI_STANDIN_SQL_LITERAL_H_

#include <string>
#include <string_view>

namespace pgksi::standin {

// `value` as a standard SQL string literal: between single quotes, each
// quote inside doubled, every other byte unchanged. Used where no database
// library does the quoting (no ledger, or a FailingLedger without one).
std::string StandardSqlLiteral(std::string_view value);

}  // namespace pgksi::standin

#endif  // PGKSI_STANDIN_SQL_LITERAL_H_
