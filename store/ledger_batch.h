// store/ledger_batch.h: the ledger rows of a batch of loans, read by one
// statement.
//
// A run reads a period's loans in batches in the order of N_PRESTAMO, and
// each loan's rows of LIB with it (input/loan_reader.h). Loan by loan,
// that is one statement a loan; each backend reads a batch's rows better by
// one statement of its own, and knows when:
//   - SQLite reads a range of LIB's index led by N_PRESTAMO (kLibLoanIndex),
//     in the process, with no join and no sort. The range also holds the
//     rows of loans of other payroll types whose numbers fall in it, each
//     read and passed over, so it is worth it only where the batch's loans
//     are most of the loans in the range of their numbers (four in five:
//     docs/performance.md); an older file without the index has no such
//     statement.
//   - A server joins the batch's loans to LIB: one round trip, not one a
//     loan, always worth it.
#ifndef PGKSI_STORE_LEDGER_BATCH_H_
#define PGKSI_STORE_LEDGER_BATCH_H_

#include <cstdint>
#include <string_view>

namespace pgksi::payroll {

class Statement;

class LedgerBatch {
 public:
  virtual ~LedgerBatch() = default;

  // The statement, prepared on its first use; null when the backend has none
  // for this database. Its rows are rows of LIB: rowid, then every column of
  // LIB.
  virtual Statement* statement() = 0;

  // Whether the ledger rows of the `count` loans numbered from `first` to
  // `last` are better read by the statement than loan by loan. REQUIRES:
  // statement() is not null.
  virtual bool Worthwhile(std::string_view first, std::string_view last,
                          std::int64_t count) = 0;

  // Binds the statement for the loans of payroll type `type` numbered from
  // `first` to `last`, to be stepped by the caller and reset when done. It
  // delivers every row of each of those loans, in the order of N_PRESTAMO
  // and, among the rows of one loan and its employee, by FECHA (undated rows
  // first) and then rowid: the order of the plug-in's statement for the
  // loan. It may deliver rows of other loans and employees too, which the
  // caller passes over. REQUIRES: statement() is not null.
  virtual Statement& Start(std::string_view type, std::string_view first,
                           std::string_view last) = 0;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_LEDGER_BATCH_H_
