// call/host_ledger.h: a store's ledger reader as the stand-in host's ledger.
//
// The stand-in host runs the plug-in's ledger statement through a
// standin::Ledger (standin/ledger.h); the store answers it with a
// LedgerReader (store/ledger_reader.h). HostLedger hands one to the other,
// unchanged.
#ifndef PGKSI_CALL_HOST_LEDGER_H_
#define PGKSI_CALL_HOST_LEDGER_H_

#include <string>
#include <string_view>

#include "standin/ledger.h"
#include "store/ledger_reader.h"

namespace pgksi::payroll {

class HostLedger final : public standin::Ledger {
 public:
  // Borrows `reader`, which must outlive this object.
  explicit HostLedger(LedgerReader& reader) : reader_(reader) {}

  bool Run(std::string_view statement, std::string& error, std::string& driver_error) override {
    return reader_.Run(statement, error, driver_error);
  }
  bool Next(standin::LedgerRow& row) override { return NextInto(reader_, row_, row); }
  std::string Quote(std::string_view value) override { return reader_.Quote(value); }

  // Reads the next row of `reader` into the host's `row`, through `scratch`.
  static bool NextInto(LedgerReader& reader, LedgerReader::Row& scratch,
                       standin::LedgerRow& row) {
    if (!reader.Next(scratch)) return false;
    row.valor = scratch.valor;
    row.aplicado = scratch.aplicado;
    row.marca.swap(scratch.marca);
    return true;
  }

 private:
  LedgerReader& reader_;
  LedgerReader::Row row_;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_CALL_HOST_LEDGER_H_
