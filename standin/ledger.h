// standin/ledger.h: the ledger table LIB behind RunLedgerQuery.
//
// A Ledger is one database connection's view of the table LIB. The stand-in
// host runs the plug-in's statement through it, with the meaning of the text
// as it comes, and reads each row's VALOR, APLICADO and MARCA columns into
// LIB:RECORD.
//
// The table, in every database the host uses:
//
//   CREATE TABLE LIB (
//     EMPLEADO   TEXT COLLATE RTRIM,  -- employee code, as MSP:Empleado
//     N_PRESTAMO TEXT COLLATE RTRIM,  -- loan number, as MSP:N_Prestamo
//     FECHA      TEXT,                -- ISO date of the movement, or NULL
//     VALOR      REAL,                -- amount of the movement
//     APLICADO   REAL,                -- part already applied
//     MARCA      TEXT COLLATE RTRIM   -- marker, at most 10 characters
//   )
//
// Text columns compare with trailing blanks ignored, as host texts do.
#ifndef PGKSI_STANDIN_LEDGER_H_
#define PGKSI_STANDIN_LEDGER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;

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

// The statement that creates the ledger table above.
PGKSI_STANDIN_LEDGER_API extern const char* const kLedgerTableSql;

// How an SqliteLedger runs a statement.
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

// A Ledger on an SQLite connection.
class PGKSI_STANDIN_LEDGER_API SqliteLedger : public Ledger {
 public:
  // Borrows `db`, which must outlive this object (in kPrepared it holds a
  // prepared statement on `db` until it is destroyed).
  explicit SqliteLedger(sqlite3* db, LedgerMode mode = LedgerMode::kPrepared);
  ~SqliteLedger() override;

  bool Run(std::string_view statement, std::string& error, std::string& driver_error) override;
  bool Next(LedgerRow& row) override;
  std::string Quote(std::string_view value) override;

  LedgerMode mode() const;
  // How many Runs the kept prepared statement answered; always 0 in kPlain.
  std::uint64_t prepared_runs() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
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
