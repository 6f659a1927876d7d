// store/loan_fields.h: the loan fields that a run fills (MSP.F_ULT_INT and
// MSP.PER_I), written back all at once.
//
// The plug-in fills a loan's date of last interest and its interest period
// when they are empty, and the run saves them. Written loan by loan, that
// was a read of the fields as they were (for the change log) and an UPDATE
// for each loan, two round trips a loan on a database server. A run keeps
// them here instead and saves them before it ends, in its transaction:
//
//   LoanFields fields;
//   fields.Add(n_prestamo, f_ult_int, per_i);   // for each loan filled
//   ...
//   fields.Save(db, log);                       // before the commit
//
// Save copies the values into a temporary table (by a batched INSERT: COPY
// on a server), reads what the loans held before in one statement, updates
// MSP from the table in one UPDATE ... FROM, logs each changed field in the
// order the loans were added (so CHANGE_LOG is what the loan-by-loan writes
// logged), and drops the table; a handful of round trips whatever the
// number of loans.
#ifndef PGKSI_STORE_LOAN_FIELDS_H_
#define PGKSI_STORE_LOAN_FIELDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/change_log.h"
#include "store/database.h"

namespace pgksi::payroll {

class LoanFields {
 public:
  // The fields of the loan `n_prestamo` (each loan once): F_ULT_INT as
  // 'YYYY-MM-DD' (none for NULL) and PER_I.
  void Add(std::string n_prestamo, std::optional<std::string> f_ult_int, std::int64_t per_i);

  // Writes every loan's fields into MSP and logs each that changed into
  // `log`, then forgets them. REQUIRES: a write transaction open on `db`.
  // Throws Error naming the step that failed.
  void Save(Database& db, ChangeLog& log);

 private:
  struct Loan {
    std::string n_prestamo;
    std::optional<std::string> f_ult_int;
    std::int64_t per_i = 0;
  };
  std::vector<Loan> loans_;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_LOAN_FIELDS_H_
