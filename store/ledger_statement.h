// store/ledger_statement.h: the plug-in's per-loan ledger statement.
//
// The capital rule asks for one loan's ledger rows with a statement that
// differs from loan to loan only in its two literals:
//
//   Select * from LIB  WHERE  LIB.EMPLEADO = <literal> AND  LIB.N_PRESTAMO =
//   <literal> ORDER BY LIB.FECHA
//
// (one line, no break). A host that knows the shape can run one prepared
// statement with the two values bound instead of compiling the text anew for
// every loan. The matcher also serves an engine that answers the statement
// from rows it has read itself.
#ifndef PGKSI_STORE_LEDGER_STATEMENT_H_
#define PGKSI_STORE_LEDGER_STATEMENT_H_

#include <string>
#include <string_view>


namespace pgksi::payroll {

// The per-loan statement with the employee code as parameter 1 and the loan
// number as parameter 2; otherwise the plug-in's text, character for
// character, so that it names the same table and columns and compares them
// under the same collations.
extern const char* const kLedgerStatementSql;

// True when `statement` (a host text) is exactly the per-loan statement with
// each literal one complete SQL string literal: a quote, any characters with
// each quote inside doubled, a closing quote. Then `empleado` and
// `n_prestamo` hold the literals' values (host texts, quotes undoubled).
// Anything else, however close, is false; the outputs are then unspecified.
bool MatchLedgerStatement(std::string_view statement,
                                                   std::string& empleado, std::string& n_prestamo);

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_LEDGER_STATEMENT_H_
