// The ledger rows of a batch of loans on a server: the batch's loans joined
// to LIB, one round trip (store/ledger_batch.h).
#include <memory>

#include "store/database.h"
#include "store/ledger_batch.h"
#include "store/postgres/connection.h"

namespace pgksi::payroll {
namespace {

class PostgresLedgerBatch : public LedgerBatch {
 public:
  // The loans' own codes select the rows, as the plug-in's statement for
  // each loan does.
  explicit PostgresLedgerBatch(Database& db)
      : join_(db,
              "SELECT L.rowid, L.* FROM MSP M JOIN LIB L ON L.EMPLEADO = M.EMPLEADO AND "
              "L.N_PRESTAMO = M.N_PRESTAMO WHERE M.TIPO_NOMINA = ?1 AND M.N_PRESTAMO >= ?2 AND "
              "M.N_PRESTAMO <= ?3 ORDER BY M.N_PRESTAMO, L.FECHA NULLS FIRST, L.rowid",
              Statement::kBesideBatches) {}

  Statement* statement() override { return &join_; }

  bool Worthwhile(std::string_view, std::string_view, std::int64_t) override { return true; }

  Statement& Start(std::string_view type, std::string_view first,
                   std::string_view last) override {
    join_.Reset();
    join_.BindText(1, type).BindText(2, first).BindText(3, last);
    return join_;
  }

 private:
  Statement join_;
};

}  // namespace

std::unique_ptr<LedgerBatch> PostgresConnection::OpenLedgerBatch(Database& db) {
  return std::make_unique<PostgresLedgerBatch>(db);
}

}  // namespace pgksi::payroll
