/*
 * Gives a loan back as a stored run read it, by taking its present rows and undoing what posts and
 * reopens changed since. FindStoredRun picks the run, the RunInputs constructor checks by counting
 * that the change log accounts for the changes after it, and Rebuild then writes the logged old
 * values back into the loan's record and balances. LoanAsRunRead takes these steps in order for
 * one loan. No transaction is opened here, so the separate statements see one state only within a
 * transaction of the caller.
 */
#include "input/run_inputs.h"

#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/text.h"
#include "base/values.h"
#include "host/records.h"
#include "input/validate.h"
#include "base/latin1.h"
#include "store/latest_run.h"
#include "store/meta.h"
#include "store/value.h"

namespace pgksi::payroll {
namespace {

namespace rec = pgksi::records;

std::string RunName(const StoredRun& run) {
  return "run " + std::to_string(run.id) + " of period " + Quoted(run.period);
}

// The posts and reopens after `run`, as the log and POST show them. A post
// or reopen writes its rows of the log in one transaction, so each is one
// stretch of rows of one kind, period and run; a post that changed nothing
// has no rows and shows only in POST (LOG_FIRST 0), and is after the run
// when it carried the run or a later one, or was posted after the run began.
struct ChangesAfter {
  std::int64_t posts = 0;
  std::int64_t reopens = 0;
};

ChangesAfter CountChangesAfter(Database& db, const StoredRun& run) {
  ChangesAfter changes;
  Statement log(db, "SELECT KIND, PERIODO, RUN FROM CHANGE_LOG WHERE SEQ > ?1 ORDER BY SEQ");
  log.BindInt(1, run.log_seq);
  std::string kind, period;
  std::int64_t of_run = -1;
  while (log.Step()) {
    // Rows post/A/7, post/A/7, reopen/A/7, post/A/7 count as two posts and one reopen: a new
    // stretch begins where kind, period or run differs from the row before.
    if (log.Text(0) == kind && log.Text(1) == period && log.Int(2) == of_run) continue;
    kind.assign(log.Text(0));
    period.assign(log.Text(1));
    of_run = log.Int(2);
    if (kind == "post") ++changes.posts;
    if (kind == "reopen") ++changes.reopens;
  }
  Statement empty(db,
                  "SELECT count(*) FROM POST WHERE LOG_FIRST = 0 AND (RUN >= ?1 OR POSTED > ?2)");
  empty.BindInt(1, run.id).BindText(2, run.started);
  // count(*) gives one row even when nothing matches, so the result of Step needs no test.
  empty.Step();
  changes.posts += empty.Int(0);
  return changes;
}

}  // namespace

// Returns none only when no id is asked and the period has no stored run. An asked id that is not
// the period's latest run ends in an Error that says why.
std::optional<StoredRun> FindStoredRun(Database& db, const std::string& period,
                                       std::optional<std::int64_t> id) {
  Statement latest(db,
                   "SELECT ID, PERIODO, STARTED, CHANGE_COUNT, LOG_SEQ FROM RUN WHERE ID = (" +
                       LatestRunSql("?1") + ")");
  latest.BindText(1, period);
  std::optional<StoredRun> found;
  auto take = [&found](const Statement& s) {
    found.emplace();
    found->id = s.Int(0);
    found->period.assign(s.Text(1));
    found->started.assign(s.Text(2));
    found->change_count = s.Int(3);
    found->log_seq = s.Int(4);
  };
  if (latest.Step()) take(latest);
  if (!id || (found && found->id == *id)) return found;

  const std::string asked = "run " + std::to_string(*id);
  Statement other(db, "SELECT PERIODO FROM RUN WHERE ID = ?1");
  other.BindInt(1, *id);
  if (other.Step()) {
    throw Error(ErrorKind::kBadInput, asked + " is a run of period " +
                                          Quoted(other.Text(0)) + ", not of " + Quoted(period));
  }
  // With run 9 stored, asking for run 5 is answered as replaced by 9, while asking for run 12
  // falls through to the last message.
  if (found && found->id > *id) {
    throw Error(ErrorKind::kBadInput,
                asked + " is not stored: period " + Quoted(period) + " was run again as run " +
                    std::to_string(found->id) +
                    ", which replaced its rows; only the latest run of a period can be rebuilt");
  }
  throw Error(ErrorKind::kBadInput,
              asked + " of period " + Quoted(period) + " is not stored" +
                  (found ? " (its stored run is run " + std::to_string(found->id) + ")"
                         : " (the period has no stored run)"));
}

struct RunInputs::Statements {
  // Newest first, so that the oldest ANTES is written last and stays. If a balance went from 100
  // to 80 in row 11 and to 60 in row 12, a run with log_seq 10 gets 80 and then 100 back; in
  // rising order it would end at 80.
  explicit Statements(Database& db)
      : undo(db,
             "SELECT SEQ, TABLA, CONCEPTO, COLUMNA, ANTES FROM CHANGE_LOG "
             "WHERE N_PRESTAMO = ?1 AND SEQ > ?2 ORDER BY SEQ DESC") {}
  Statement undo;
};

RunInputs::RunInputs(Database& db, StoredRun run)
    : run_(std::move(run)), s_(std::make_unique<Statements>(db)) {
  const ChangesAfter changes = CountChangesAfter(db, run_);
  const std::int64_t now = ChangeCount(db);
  // Each post and each reopen is taken as one step of the payroll's change count. A run that read
  // change 40, followed by two posts and one reopen, needs a count of 43 now: 44 means a change
  // that the log does not hold, and 42 means that log and count disagree.
  const std::int64_t logged = run_.change_count + changes.posts + changes.reopens;
  if (now == logged) return;
  const std::string counts =
      " (the run read change " + std::to_string(run_.change_count) + ", META change_count is " +
      std::to_string(now) + ", and the log shows " + std::to_string(changes.posts) +
      " posts and " + std::to_string(changes.reopens) + " reopens since)";
  if (now > logged) {
    throw Error(ErrorKind::kBadInput,
                RunName(run_) + " cannot be rebuilt: the payroll was imported into after it" +
                    counts + ", and an import is not in the change log, so the loans as the run "
                             "read them are gone");
  }
  throw Error(ErrorKind::kBadInput,
              RunName(run_) + " cannot be rebuilt: the change log shows more changes since it than "
                              "the payroll counts" +
                  counts);
}

// Defined here, where Statements is complete, as unique_ptr needs the whole type to delete it.
RunInputs::~RunInputs() = default;

// Works on loan.host in place, so an Error midway leaves it partly undone and the loan must not be
// used.
void RunInputs::Rebuild(LoanCase& loan) {
  Statement& s = s_->undo;
  s.BindText(1, loan.n_prestamo).BindInt(2, run_.log_seq);
  unsigned char* msp = loan.host.msp.data();
  std::vector<Problem> problems;
  while (s.Step()) {
    const std::string seq = std::to_string(s.Int(0));
    const std::string_view table = s.Text(1);
    const std::string_view column = s.Text(3);
    const Value before = ReadValue(s, 4);
    auto refuse = [&](const std::string& why) {
      // Built before the Reset below, as table and column are views into the statement's current
      // row. The lambda always throws, and the code after each call relies on that.
      const std::string what = "CHANGE_LOG row " + seq + " (" + std::string(table) + " " +
                               Quoted(loan.n_prestamo) + " " + std::string(column) + ")";
      s.Reset();
      throw Error(ErrorKind::kBadInput,
                  RunName(run_) + " cannot be rebuilt: " + what + " " + why);
    };
    RowCheck check(problems, "CHANGE_LOG", seq);
    if (table == "SLD" && column == "SALDO") {
      std::string code;
      if (!latin1::FromUtf8(s.Text(2), code)) refuse("names a concept that is not ISO 8859-1");
      double saldo = 0;
      if (before.is_null() || !ParseReal(before.text, saldo)) {
        refuse("holds " + (before.is_null() ? std::string("NULL") : Quoted(before.text)) +
               " as the balance it replaced, not a number");
      }
      bool found = false;
      for (auto& [concept_code, balance] : loan.host.balances) {
        // Codes compare without trailing blanks, so "A1" in the log matches a balance kept under
        // "A1  ".
        if (TrimTrailingBlanks(concept_code) == TrimTrailingBlanks(code)) {
          balance = saldo;
          found = true;
        }
      }
      if (!found) refuse("lowers a balance for concept " + Quoted(s.Text(2)) + " that SLD lacks");
    } else if (table == "MSP" && (column == "F_ULT_DSCTO" || column == "F_ULT_INT")) {
      // A NULL is accepted as the old value of these two dates only; for a balance or PER_I it
      // refuses the rebuild.
      const std::uint32_t date = check.Date(before, "ANTES", /*nullable=*/true);
      if (!check.ok()) refuse(problems.back().text);
      rec::WritePackedDate(msp, column == "F_ULT_DSCTO" ? rec::msp::F_Ult_Dscto : rec::msp::F_Ult_Int,
                           date);
    } else if (table == "MSP" && column == "PER_I") {
      std::int32_t per_i = 0;
      if (before.is_null() || !ParseLong(before.text, per_i)) {
        refuse("holds " + (before.is_null() ? std::string("NULL") : Quoted(before.text)) +
               " as the value it replaced, not a LONG");
      }
      rec::WriteLong(msp, rec::msp::Per_I, per_i);
    } else {
      // A logged column without a branch here stops the rebuild, as skipping it would return a
      // loan that mixes old and present values. A new column in the log for a loan needs its own
      // branch above.
      refuse("is of a column that a rebuild does not know");
    }
  }
  s.Reset();
}

LoanCase LoanAsRunRead(Database& db, std::string_view period, std::string_view n_prestamo,
                       std::optional<std::int64_t> run, std::vector<Problem>& problems) {
  LoanCaseReader reader(db);
  const PeriodCase read_period = reader.ReadPeriod(period);
  LoanCase loan = reader.ReadLoan(read_period, n_prestamo);
  std::optional<RunInputs> as_run;
  if (std::optional<StoredRun> stored = FindStoredRun(db, read_period.code, run)) {
    as_run.emplace(db, std::move(*stored));
  }
  problems = read_period.problems;
  problems.insert(problems.end(), loan.problems.begin(), loan.problems.end());
  // The host's record is complete only when there are no problems, so otherwise the loan is
  // returned as read, with the problems of the period listed before its own. Without a stored run
  // it also keeps its present values.
  if (problems.empty() && as_run) as_run->Rebuild(loan);
  return loan;
}

}  // namespace pgksi::payroll
