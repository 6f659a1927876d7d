// input/run_inputs.h: a loan as a stored run read it.
//
// A run reads each loan from the database as it stands when the run begins,
// and the database moves on afterwards: the run itself fills MSP.F_ULT_INT
// and PER_I of new loans, a post lowers balances and moves MSP.F_ULT_DSCTO
// and F_ULT_INT, a reopen puts them back, and later runs of other periods
// fill the fields of their loans. Every one of those writes is in CHANGE_LOG
// with the value it replaced (store/change_log.h), so a loan read now is
// turned back into the loan the run read by undoing, newest first, every
// logged change of that loan after RUN.LOG_SEQ:
//
//   TABLA SLD  COLUMNA SALDO                   the balance of CONCEPTO
//   TABLA MSP  COLUMNA F_ULT_DSCTO, F_ULT_INT  the loan record's date (NULL:
//                                              no date)
//   TABLA MSP  COLUMNA PER_I                   the loan record's LONG
//
// each back to ANTES. The loan's other inputs (its other MSP fields, CMP,
// CPR, TNM, VSV, VCP, LIB) change only through an import, which the log does
// not hold. An import after the run is told by the change count: the run
// kept META change_count as it read it (RUN.CHANGE_COUNT), and each later
// import, post and reopen advanced it by one; the posts and reopens show in
// the log and in POST, so when the count has moved further than they account
// for, an import came after the run and the run's inputs are gone. Such a
// run is refused, never approximated.
//
// A run replaces the stored runs of its period, so only the latest run of a
// period can be rebuilt; an earlier one's rows are no longer stored.
#ifndef PGKSI_INPUT_RUN_INPUTS_H_
#define PGKSI_INPUT_RUN_INPUTS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/loan_reader.h"
#include "store/database.h"

namespace pgksi::payroll {

// A run as RUN keeps it.
struct StoredRun {
  std::int64_t id = 0;
  std::string period;            // RUN.PERIODO
  std::string started;           // RUN.STARTED
  std::int64_t change_count = 0;  // RUN.CHANGE_COUNT: the payroll's count the run read
  std::int64_t log_seq = 0;       // RUN.LOG_SEQ: the last CHANGE_LOG row before it began
};

// The stored run `id` of `period`, or, without `id`, the latest stored run
// of `period` (none when it has none). Throws Error(kBadInput) when `id` is
// not stored (the period was run again since, or there never was such a
// run) or is a run of another period.
std::optional<StoredRun> FindStoredRun(Database& db, const std::string& period,
                                       std::optional<std::int64_t> id);

// Rebuilds loans as one stored run read them. Runs its statements in the
// caller's transaction, which must hold for as long as the loans are read,
// so that the loans and the log are of one state of the database.
class RunInputs {
 public:
  // Checks that every change since `run` is in the log. Throws
  // Error(kBadInput), naming the run and the counts, when an import came
  // after it.
  RunInputs(Database& db, StoredRun run);
  ~RunInputs();
  RunInputs(const RunInputs&) = delete;
  RunInputs& operator=(const RunInputs&) = delete;

  const StoredRun& run() const { return run_; }

  // Turns `loan`, read now by LoanCaseReader, into the loan the run read.
  // REQUIRES: `loan` has no problems. Throws Error(kBadInput) when a logged
  // change cannot be undone on it (a balance it does not have, a value that
  // does not read back), which only a database changed behind the engine
  // gives.
  void Rebuild(LoanCase& loan);

 private:
  struct Statements;
  StoredRun run_;
  std::unique_ptr<Statements> s_;
};

// The loan `n_prestamo` of period `period` as the period's stored run `run`
// (without it, the latest) read it, or as the database holds it when the
// period has no stored run: what `pgksi case` and `pgksi explain` show. The
// problems of the period and the loan that would keep a run from
// calculating it go to `problems`; the loan is then returned as read, not
// rebuilt. Runs in the caller's read transaction. Throws Error as
// LoanCaseReader, FindStoredRun and RunInputs do.
LoanCase LoanAsRunRead(Database& db, std::string_view period, std::string_view n_prestamo,
                       std::optional<std::int64_t> run, std::vector<Problem>& problems);

}  // namespace pgksi::payroll

#endif  // PGKSI_INPUT_RUN_INPUTS_H_
