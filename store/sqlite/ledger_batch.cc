// The ledger rows of a batch of loans on SQLite: a range of LIB's index led
// by N_PRESTAMO (store/ledger_batch.h).
#include <memory>
#include <string>

#include "base/error.h"
#include "store/database.h"
#include "store/ledger_batch.h"
#include "store/schema.h"
#include "store/sqlite/connection.h"

namespace pgksi::payroll {
namespace {

class SqliteLedgerBatch : public LedgerBatch {
 public:
  explicit SqliteLedgerBatch(Database& db)
      : db_(db), span_(db, "SELECT count(*) FROM MSP WHERE N_PRESTAMO >= ?1 AND N_PRESTAMO <= ?2") {}

  Statement* statement() override {
    if (!tried_) {
      tried_ = true;
      try {
        // INDEXED BY makes a missing index a failure here, not a scan of the
        // whole table for every batch.
        range_ = std::make_unique<Statement>(
            db_, std::string("SELECT rowid, * FROM LIB INDEXED BY ") + kLibLoanIndex +
                     " WHERE N_PRESTAMO >= ?1 AND N_PRESTAMO <= ?2 "
                     "ORDER BY N_PRESTAMO, EMPLEADO, FECHA NULLS FIRST, rowid");
      } catch (const Error&) {
        range_.reset();
      }
    }
    return range_.get();
  }

  bool Worthwhile(std::string_view first, std::string_view last, std::int64_t count) override {
    span_.Reset();
    span_.BindText(1, first).BindText(2, last);
    span_.Step();
    const std::int64_t all = span_.Int(0);
    span_.Reset();
    // Four loans in five: the reads of a range and of each loan cost about
    // the same at three in four (docs/performance.md).
    return count * 5 >= all * 4;
  }

  Statement& Start(std::string_view /*type*/, std::string_view first,
                   std::string_view last) override {
    range_->Reset();
    range_->BindText(1, first).BindText(2, last);
    return *range_;
  }

 private:
  Database& db_;
  Statement span_;  // the loans of every payroll type in a range of numbers
  std::unique_ptr<Statement> range_;
  bool tried_ = false;
};

}  // namespace

std::unique_ptr<LedgerBatch> SqliteConnection::OpenLedgerBatch(Database& db) {
  return std::make_unique<SqliteLedgerBatch>(db);
}

}  // namespace pgksi::payroll
