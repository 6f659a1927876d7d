// store/sqlite/ledger.h: the ledger reader of the SQLite backend.
//
// The plug-in's ledger statement runs through a LedgerReader
// (store/ledger_reader.h); on an SQLite payroll database it is this one. The
// engine gets it from Database::OpenLedger; tests and benchmarks that hold a
// raw SQLite connection make it directly.
//
// It runs its statements on the raw connection, past the batches of the
// SqliteConnection (store/sqlite/batch.h), whose kept rows it therefore does
// not see: a run batches only the rows it stores (RESULT, TRACE, REJECTED,
// WARNING), which a ledger statement does not read, and a worker of
// --jobs never saw the parent's rows at all.
#ifndef PGKSI_STORE_SQLITE_LEDGER_H_
#define PGKSI_STORE_SQLITE_LEDGER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "store/ledger_reader.h"
#include "store/ledger_mode.h"

struct sqlite3;

namespace pgksi::payroll {

// A LedgerReader on an SQLite connection.
class SqliteLedger : public LedgerReader {
 public:
  // Borrows `db`, which must outlive this object (in kPrepared it holds a
  // prepared statement on `db` until it is destroyed).
  explicit SqliteLedger(sqlite3* db, LedgerMode mode = LedgerMode::kPrepared);
  ~SqliteLedger() override;

  bool Run(std::string_view statement, std::string& error, std::string& driver_error) override;
  bool Next(Row& row) override;
  std::string Quote(std::string_view value) override;

  LedgerMode mode() const;
  // How many Runs the kept prepared statement answered; always 0 in kPlain.
  std::uint64_t prepared_runs() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_SQLITE_LEDGER_H_
