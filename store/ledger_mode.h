// store/ledger_mode.h: how the store's ledger reader runs the plug-in's
// ledger statement.
#ifndef PGKSI_STORE_LEDGER_MODE_H_
#define PGKSI_STORE_LEDGER_MODE_H_

namespace pgksi::payroll {

// How a ledger reader runs a statement.
enum class LedgerMode {
  // Every statement is compiled from its text, as it comes.
  kPlain,
  // The plug-in's per-loan statement, recognised exactly (its two literals
  // as Quote makes them), runs through one prepared statement kept for the
  // connection, with the employee code and loan number bound as values: the
  // same rows, the same errors, without compiling SQL for every loan. Every
  // other text, and any failure of the kept statement, runs as kPlain.
  kPrepared,
};

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_LEDGER_MODE_H_
