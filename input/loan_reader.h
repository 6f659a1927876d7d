// input/loan_reader.h: what the host holds for one loan of a period, read
// from the payroll database.
//
// A run fills the host from the database loan by loan, and `pgksi case`
// prints the same inputs as an eval case: both take them from here, as an
// payroll::Loan (model/loan.h), so that `pgksi eval` of a loan's case sees
// exactly what `pgksi run` gave the plug-in for that loan.
//
// Where each part of the case comes from:
//   MSP:RECORD  the loan's MSP row
//   CMP:RECORD  the CMP row of the loan's concept (MSP.CONCEPTO)
//   CPR:RECORD  the period's CPR row
//   TNM:RECORD  the TNM row of the period's payroll type (CPR.TIPO_NOMINA)
//   balances    the loan's SLD rows, by concept (O_SLDMSP); none is 0
//   variables   every VSV row (LEERVSV), and the VCP rows of the loan's
//               capital concept (VARCPTGEN, which the plug-in asks for that
//               concept only)
//   ledger      the LIB rows of the loan's employee and number, ordered as
//               the plug-in's statement delivers them (by FECHA, undated
//               rows first, ties in
//               the table's order); a run leaves them in the database,
//               where the plug-in's statement reads them
//
// Every value is checked on the way (input/validate.h). A bad value in
// the period, its payroll type or the system variables concerns every loan
// and refuses the period; one in a loan's own rows (its MSP, CMP, SLD, VCP or
// LIB rows) keeps that loan out.
//
// The reader runs its statements in the caller's transaction, so that one
// run sees one state of the database.
#ifndef PGKSI_INPUT_LOAN_READER_H_
#define PGKSI_INPUT_LOAN_READER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/loan.h"
#include "store/database.h"
#include "store/period_order.h"
#include "input/validate.h"

namespace pgksi::payroll {

// The period of a run and what all its loans share: its CPR row as stored
// (code, payroll type, ISO dates, posted or not), then the host's records.
struct PeriodCase : PeriodRow {
  std::array<unsigned char, PGK_CPR_RECORD_SIZE> cpr{};
  std::array<unsigned char, PGK_TNM_RECORD_SIZE> tnm{};
  std::vector<std::pair<std::string, std::string>> system_variables;  // host texts
  std::vector<Problem> problems;  // they refuse the whole period
};

// One loan: its case for the host, or the problems that keep it out.
struct LoanCase {
  std::string n_prestamo;  // MSP.N_PRESTAMO as stored (UTF-8): the loan's key
  std::string empleado;    // MSP.EMPLEADO as stored
  payroll::Loan host;         // complete only when `problems` is empty
  std::vector<Problem> problems;
  // The ledger rows were read with every column of LIB, as the plug-in's
  // "Select *" reads them, without an error: `host.ledger` then holds
  // exactly the rows, in the order, that the plug-in's statement for this
  // loan delivers in the same transaction (a run answers it from them).
  bool ledger_whole = false;
};

// A stretch of a period's loans in the order of NextLoans: those after
// `after` (from the first when none) up to `last` (to the end when none),
// `count` of them. A shard of a run (run/shard_run.h) is one.
struct LoanRange {
  std::optional<std::string> after;
  std::optional<std::string> last;
  std::int64_t count = 0;
};

class LoanCaseReader {
 public:
  // Prepares the reader's statements on `db`, which must outlive it.
  explicit LoanCaseReader(Database& db);
  ~LoanCaseReader();
  LoanCaseReader(const LoanCaseReader&) = delete;
  LoanCaseReader& operator=(const LoanCaseReader&) = delete;

  // The period `code`. Throws Error(kBadInput) when CPR has no such period.
  PeriodCase ReadPeriod(std::string_view code);

  // The loans of `period`'s payroll type, in the order of N_PRESTAMO, up to
  // `limit` at a time: the first call gives the first ones, each later call
  // the next ones; an empty `batch` means that there are no more. With
  // `ledger`, each case holds its ledger rows (and they are checked).
  void NextLoans(const PeriodCase& period, bool ledger, std::size_t limit,
                 std::vector<LoanCase>& batch);

  // The loan `n_prestamo` of `period`, with its ledger rows. Throws
  // Error(kBadInput) when MSP has no such loan or the loan belongs to another
  // payroll type than the period.
  LoanCase ReadLoan(const PeriodCase& period, std::string_view n_prestamo);

  // Makes the next NextLoans start again from the first loan (of the range).
  void RewindLoans();

  // Limits NextLoans to the loans after `after` (when given) up to `last`
  // (when given), in the order of N_PRESTAMO, and rewinds.
  void SetRange(std::optional<std::string> after, std::optional<std::string> last);

  // N_PRESTAMO of the period's loan that comes `skip` loans after the loan
  // after `after` (after the first loan of all when not given), in the order
  // of NextLoans; none when there are fewer loans.
  std::optional<std::string> LoanAfter(const PeriodCase& period,
                                       const std::optional<std::string>& after, std::int64_t skip);

  // The ends of `parts` ranges of as many loans each as can be, over the
  // `total` loans after `after` (from the first loan when not given): the
  // N_PRESTAMO of the last loan of every range but the last, which the
  // caller ends itself; fewer when there are fewer loans.
  std::vector<std::optional<std::string>> SplitLoans(const PeriodCase& period,
                                                     std::optional<std::string> after,
                                                     std::int64_t total, std::int64_t parts);
  // How many loans the period's payroll type has.
  std::int64_t CountLoans(const PeriodCase& period);

 private:
  struct Reading;
  std::unique_ptr<Reading> reading_;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_INPUT_LOAN_READER_H_
