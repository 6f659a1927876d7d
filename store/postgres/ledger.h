// store/postgres/ledger.h: the ledger reader of the PostgreSQL backend.
//
// The plug-in's ledger statement runs through a LedgerReader
// (store/ledger_reader.h); on a PostgreSQL payroll database it is this one. The
// statement's text is the plug-in's (ISO 8859-1), sent as UTF-8; one
// statement only (the extended protocol refuses more). Inside a transaction
// it runs under a savepoint, in the same round trip, so that a failing
// statement leaves the run's transaction usable, as it does in SQLite, and
// the run can go on past the plug-in's stop message.
//
// In LedgerMode::kPrepared the per-loan statement (store/ledger_statement.h)
// runs as one prepared statement with the two codes bound. FNSQLFMT quotes
// with libpq's PQescapeLiteral for the open connection (standard-conforming
// strings are on): a code with a backslash becomes an E'' literal, which the
// prepared path does not recognise, so it runs as its text.
#ifndef PGKSI_STORE_POSTGRES_LEDGER_H_
#define PGKSI_STORE_POSTGRES_LEDGER_H_

#include <string>
#include <string_view>

#include "store/ledger_reader.h"
#include "store/ledger_mode.h"

typedef struct pg_result PGresult;

namespace pgksi::payroll {

class PostgresConnection;

class PostgresLedger : public LedgerReader {
 public:
  // Borrows `connection`, which must outlive this object.
  PostgresLedger(PostgresConnection& connection, LedgerMode mode);
  ~PostgresLedger() override;

  bool Run(std::string_view statement, std::string& error, std::string& driver_error) override;
  bool Next(Row& row) override;
  std::string Quote(std::string_view value) override;

 private:
  bool Take(PGresult* result, std::string& error, std::string& driver_error);

  PostgresConnection& connection_;
  LedgerMode mode_;
  PGresult* result_ = nullptr;
  int row_ = 0;
  int valor_ = -1, aplicado_ = -1, marca_ = -1;
  std::string empleado_, n_prestamo_;
  std::string prepared_sql_;  // kLedgerStatementSql with $1, $2
};

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_POSTGRES_LEDGER_H_
