// input/checks.h: rows that are wrong only together with others, or that
// are valid but unlikely to be meant.
//
// The loan reader (input/loan_reader.h) checks each value on its own. The
// checks here look at the payroll as a whole, in one place, for `pgksi run`,
// `pgksi check` and `pgksi import`, and give what they find as Problems
// (input/validate.h), so that their messages read as the run's do:
//
//   CPR 'P2' F_INI: period 'P2' (2025-03-10 to 2025-03-31) overlaps period
//   'P1' (2025-03-01 to 2025-03-15) of payroll type 'QUI' ...
//
// Impossible rows are problems: a run of the payroll type is refused, and an
// import that would store them is refused.
//   - a period whose dates are not calendar dates (CPR F_INI, F_FIN)
//   - a period that ends before it starts (CPR F_FIN < F_INI)
//   - two periods of one payroll type that share a day
// And problems of the periods' lifecycle, which `pgksi check` alone looks
// for (CheckPeriodStates): a period whose state (CPR.ESTADO) and posts
// (POST) disagree.
//   - a period open while POST holds its post: the post carried its loans
//   - a period posted that POST holds no post of
// Implausible rows are warnings: a run goes on, tells each one and stores
// it in WARNING.
//   - a loan without a balance row (SLD) for the capital concept of its
//     concept (CMP.CPT_CAPITAL): the plug-in reads its balance as 0
//   - an installment mode (MSP.TP_CUOTA) other than A or V: the plug-in
//     charges no interest in another mode
//   - a yearly rate (MSP.TASA) above kHighestPlausibleRate
//   - an installment (MSP.CUOTA) of 0 or less
//   - an insured loan (MSP.TASA_SEG > 0) under a payroll type whose DIV_SEG
//     is 0: the plug-in charges it no premium
//   - a gap of a day or more between a period's end and the start of the
//     next period of its payroll type
// A loan whose concept is not in CMP, or a value that is not finite, is the
// loan reader's problem and is not looked at here.
//
// CheckMoney, for `pgksi check` alone, warns about META's money: a currency
// that is not of ISO 4217's form, and a money_decimals that differs from the
// minor units of a currency whose units are known (base/money.h), in which
// case balances are kept, and amounts shown, to other decimals than the
// currency's.
#ifndef PGKSI_INPUT_CHECKS_H_
#define PGKSI_INPUT_CHECKS_H_

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "input/loan_reader.h"
#include "input/validate.h"

namespace pgksi::payroll {

class Database;

// A yearly rate (MSP.TASA, per cent) above this is a warning.
inline constexpr double kHighestPlausibleRate = 100;

// What the checks found, in the order of the tables (CPR, then the loans in
// the order of N_PRESTAMO), each once.
struct PayrollChecks {
  std::vector<Problem> problems;  // impossible rows
  std::vector<Problem> warnings;  // implausible rows
};

// A finding of the checks of CPR, with the periods it concerns, so that an
// import can tell which of its file's rows is at fault.
struct PeriodFinding {
  Problem problem;
  bool impossible = false;           // a problem, not a warning
  std::vector<std::string> periods;  // CPR.CODIGO of the rows, as stored
};

// The findings of the periods of `payroll_type` (as stored; compared as the
// table compares texts), or of every period when none is given.
std::vector<PeriodFinding> CheckPeriods(Database& db,
                                        const std::optional<std::string>& payroll_type);

// The problems and warnings of the periods and loans of `payroll_type`, or
// of the whole payroll when none is given. Reads in the caller's
// transaction, if any. Throws Error when the database fails.
PayrollChecks CheckPayroll(Database& db,
                           const std::optional<std::string>& payroll_type = std::nullopt);

// The periods of `payroll_type` (of every type when none is given) whose
// state disagrees with POST, as problems of CPR's ESTADO that name the
// commands that bring each back (docs/posting.md), in the order of the
// payroll types and the periods' first days. A file of schema version 1,
// read as it is, has no POST to compare with, and none. A post and a
// reopen keep the two in step, and an import changes no state, so only a
// change by other means (or by an import of an older version) makes one;
// a run is not refused by them, and is left to `pgksi check`.
std::vector<Problem> CheckPeriodStates(Database& db,
                                       const std::optional<std::string>& payroll_type);

// Loans a part of CheckPayrollInParts holds at least.
inline constexpr std::int64_t kLoansAPart = 50000;

// CheckPayroll of the payroll type of `period`, with the loans read in
// parts at once, each part on a connection of its own in a thread of its
// own (a part for every `loans_a_part` loans, up to one a core and at most
// 8): the same findings in the same order, in a fraction of the time.
// `reader` finds the parts' bounds, and counts the loans unless the caller
// gives their count as `loans`. Where the backend does not keep other
// writers out of a write transaction (store/database.h
// WritersExcludeOneAnother), reads at once, as CheckPayroll. REQUIRES: the
// caller holds a write transaction of the database and has written nothing
// yet, so that every connection reads the state that its transaction sees.
PayrollChecks CheckPayrollInParts(Database& db, LoanCaseReader& reader, const PeriodCase& period,
                                  std::int64_t loans_a_part = kLoansAPart,
                                  std::optional<std::int64_t> loans = std::nullopt);

// The warnings of META's money_decimals and currency. Reads in the caller's
// transaction; throws Error as MoneyDecimals (store/meta.h) does.
std::vector<Problem> CheckMoney(Database& db);
// The checks of CheckPayrollInParts, begun: the periods' findings (every
// problem) at once, the loans' (warnings) on the parts' threads while the
// caller goes on, until it asks for them. A writing run begins to store its
// loans meanwhile: in SQLite the parts read what was committed before the
// run, whatever it writes (WAL mode, store/journal_mode.h), which is what
// its transaction read before it wrote. `in_parts` false (a dry run, which
// holds no write lock) checks everything at once, as CheckPayroll.
// REQUIRES (in parts): as CheckPayrollInParts, and the file in WAL mode once
// the caller writes.
class ChecksInParts {
 public:
  // `bounds`, when given, are loans that end ranges of about as many loans
  // each, in order (the chunks of workers/jobs.h): the parts end at some of
  // them, and the loans need not be read to find where the parts end.
  // `check_loans` false checks the periods only (a caller that has the
  // loans' warnings from an earlier look: the claim of a shard's run).
  ChecksInParts(Database& db, LoanCaseReader& reader, const PeriodCase& period, bool in_parts,
                std::int64_t loans_a_part = kLoansAPart,
                std::optional<std::int64_t> loans = std::nullopt,
                const std::vector<std::optional<std::string>>* bounds = nullptr,
                bool check_loans = true);
  // Waits for the parts, if they are still at work.
  ~ChecksInParts();
  ChecksInParts(const ChecksInParts&) = delete;
  ChecksInParts& operator=(const ChecksInParts&) = delete;

  // The problems, known from the start.
  const std::vector<Problem>& problems() const { return checks_.problems; }
  // True when every part is done, so that Finish does not wait.
  bool Done() const { return running_.load() == 0; }
  // Every finding, in the order of CheckPayroll; waits for the parts. Throws
  // what a part threw. Once only.
  PayrollChecks Finish();

 private:
  PayrollChecks checks_;
  std::string payroll_type_;
  std::vector<std::optional<std::string>> lasts_;
  std::vector<std::vector<Problem>> found_;
  std::vector<std::exception_ptr> failed_;
  std::vector<std::thread> threads_;
  std::atomic<int> running_{0};
};

// Adds to `into` each problem of `more` whose message it does not hold yet.
void AddNewProblems(std::vector<Problem>& into, const std::vector<Problem>& more);

}  // namespace pgksi::payroll

#endif  // PGKSI_INPUT_CHECKS_H_
