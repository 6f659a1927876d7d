// standin/ledger.h: the ledger table LIB behind RunLedgerQuery.
//
// A Ledger is one database connection's view of the table LIB. The stand-in
// host runs the plug-in's statement through it, with the meaning of the text
// as it comes, and reads each row's VALOR, APLICADO and MARCA columns into
// LIB:RECORD.
//
// The table LIB is the payroll store's (store/schema.h): employee code, loan
// number, the ISO date of the movement (or NULL), its amount, the part
// already applied and a marker of at most 10 characters; its text columns
// compare with trailing blanks ignored, as host texts do. The engine hands
// the host the ledger reader of a store connection (store/ledger_reader.h)
// through an adapter of its call step (call/host_ledger.h).
#ifndef PGKSI_STANDIN_LEDGER_H_
#define PGKSI_STANDIN_LEDGER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#define PGKSI_STANDIN_LEDGER_API __attribute__((visibility("default")))

namespace pgksi::standin {

// The columns of one ledger row that the calculation reads.
struct LedgerRow {
  double valor = 0;
  double aplicado = 0;
  std::string marca;  // host text; cut to 10 characters into LIB:Marca
};

class PGKSI_STANDIN_LEDGER_API Ledger {
 public:
  virtual ~Ledger();

  // Runs `statement` (a host text) at once. On failure returns false, sets
  // `error` to the database's text for the class of error and
  // `driver_error` to its message for this error (both host texts); a
  // failed query delivers no rows.
  virtual bool Run(std::string_view statement, std::string& error,
                   std::string& driver_error) = 0;

  // Reads the next row of the last query into `row`; false when there is no
  // further row (end of rows or a failure).
  virtual bool Next(LedgerRow& row) = 0;

  // FNSQLFMT: `value` as one SQL literal of this database, made with the
  // database library's own quoting.
  virtual std::string Quote(std::string_view value) = 0;
};

// A Ledger whose every query fails with the given texts and delivers no row;
// it quotes as its `quoting` ledger does (SQL standard quoting when null).
class PGKSI_STANDIN_LEDGER_API FailingLedger : public Ledger {
 public:
  FailingLedger(std::string error, std::string driver_error, Ledger* quoting = nullptr);
  ~FailingLedger() override;

  bool Run(std::string_view statement, std::string& error, std::string& driver_error) override;
  bool Next(LedgerRow& row) override;
  std::string Quote(std::string_view value) override;

 private:
  std::string error_;
  std::string driver_error_;
  Ledger* quoting_;
};

}  // namespace pgksi::standin

#endif  // PGKSI_STANDIN_LEDGER_H_
