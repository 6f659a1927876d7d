// store/ledger_reader.h: the ledger table LIB as the plug-in's ledger query
// reads it.
//
// The plug-in asks its host for rows of LIB with a statement of its own
// (RunLedgerQuery), reads VALOR, APLICADO and MARCA of each row
// (NextLedgerRow), and has the host quote the literals it puts in the
// statement (FNSQLFMT). A LedgerReader answers those three requests on one
// database connection: each backend implements it (store/sqlite/ledger.h,
// store/postgres/ledger.h) and Database::OpenLedger gives a connection's.
// The host that the plug-in calls reads through it by way of the call
// step's adapter (call/host_ledger.h).
//
// Texts in and out are host texts (ISO 8859-1), as the plug-in has them;
// the reader converts them where they meet the database.
#ifndef PGKSI_STORE_LEDGER_READER_H_
#define PGKSI_STORE_LEDGER_READER_H_

#include <string>
#include <string_view>

namespace pgksi::payroll {

class LedgerReader {
 public:
  // The columns of one ledger row that the calculation reads.
  struct Row {
    double valor = 0;
    double aplicado = 0;
    std::string marca;  // host text of at most 10 characters (LIB:Marca)
  };

  virtual ~LedgerReader() = default;

  // Runs `statement` at once. On failure returns false, sets `error` to the
  // database's text for the class of error and `driver_error` to its
  // message for this error; a failed query delivers no rows.
  virtual bool Run(std::string_view statement, std::string& error,
                   std::string& driver_error) = 0;

  // Reads the next row of the last query into `row`; false when there is no
  // further row (end of rows or a failure).
  virtual bool Next(Row& row) = 0;

  // FNSQLFMT: `value` as one SQL literal of this database, made with the
  // database library's own quoting.
  virtual std::string Quote(std::string_view value) = 0;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_LEDGER_READER_H_
