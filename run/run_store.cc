#include "run/run_store.h"

#include <array>
#include <limits>

#include "store/change_log.h"
#include "store/meta.h"
#include "store/database.h"
#include "store/latest_run.h"
#include "base/error.h"
#include "run/summary.h"
#include "base/values.h"
#include "base/latin1.h"

namespace pgksi::payroll {

// The rows of the run go to the database in batches (Statement::kBatched):
// a failure of any fails the run, so it need not be known row by row.
struct RunStore::Statements {
  explicit Statements(Database& db)
      : delete_results(db, "DELETE FROM RESULT WHERE PERIODO = ?1", Statement::kQueued),
        delete_traces(db, "DELETE FROM TRACE WHERE PERIODO = ?1", Statement::kQueued),
        delete_rejected(db, "DELETE FROM REJECTED WHERE PERIODO = ?1", Statement::kQueued),
        delete_warnings(db, "DELETE FROM WARNING WHERE PERIODO = ?1", Statement::kQueued),
        delete_held_back(db, "DELETE FROM HELD_BACK WHERE PERIODO = ?1", Statement::kQueued),
        delete_shards(db,
                      "DELETE FROM RUN_SHARD WHERE RUN IN (SELECT ID FROM RUN WHERE PERIODO = ?1)", Statement::kQueued),
        referred_runs(db,
                      "SELECT ID, CHILD FROM (SELECT ID, CASE "
                      "WHEN EXISTS (SELECT 1 FROM RESULT WHERE RUN = RUN.ID) THEN 'RESULT' "
                      "WHEN EXISTS (SELECT 1 FROM TRACE WHERE RUN = RUN.ID) THEN 'TRACE' "
                      "WHEN EXISTS (SELECT 1 FROM REJECTED WHERE RUN = RUN.ID) THEN 'REJECTED' "
                      "WHEN EXISTS (SELECT 1 FROM WARNING WHERE RUN = RUN.ID) THEN 'WARNING' "
                      "WHEN EXISTS (SELECT 1 FROM HELD_BACK WHERE RUN = RUN.ID) THEN 'HELD_BACK' "
                      "END AS CHILD FROM RUN WHERE PERIODO = ?1) AS R "
                      "WHERE CHILD IS NOT NULL LIMIT 1"),
        delete_runs(db, "DELETE FROM RUN WHERE PERIODO = ?1", Statement::kQueued),
        // A shard's commit deletes the runs of the period before its own.
        delete_earlier{
            Statement(db, "DELETE FROM RESULT WHERE RUN IN (SELECT ID FROM RUN WHERE PERIODO = "
                          "?1 AND ID < ?2)", Statement::kQueued),
            Statement(db, "DELETE FROM TRACE WHERE RUN IN (SELECT ID FROM RUN WHERE PERIODO = "
                          "?1 AND ID < ?2)", Statement::kQueued),
            Statement(db, "DELETE FROM REJECTED WHERE RUN IN (SELECT ID FROM RUN WHERE PERIODO "
                          "= ?1 AND ID < ?2)", Statement::kQueued),
            Statement(db, "DELETE FROM WARNING WHERE RUN IN (SELECT ID FROM RUN WHERE PERIODO = "
                          "?1 AND ID < ?2)", Statement::kQueued),
            Statement(db, "DELETE FROM HELD_BACK WHERE RUN IN (SELECT ID FROM RUN WHERE "
                          "PERIODO = ?1 AND ID < ?2)", Statement::kQueued),
            Statement(db, "DELETE FROM RUN_SHARD WHERE RUN IN (SELECT ID FROM RUN WHERE "
                          "PERIODO = ?1 AND ID < ?2)", Statement::kQueued),
            Statement(db, "DELETE FROM RUN WHERE PERIODO = ?1 AND ID < ?2", Statement::kQueued)},
        newest_run(db, "SELECT ID, SHARDS, CHANGE_COUNT, FINISHED FROM RUN WHERE ID = (" +
                           LatestRunSql("?1") + ")"),
        committed_shard(db, "SELECT FINISHED FROM RUN_SHARD WHERE RUN = ?1 AND SHARD = ?2"),
        insert_shard(db,
                     "INSERT INTO RUN_SHARD (RUN, SHARD, LOANS, ROWS, HELD, REJECTED, TRACES, "
                     "FINISHED) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)", Statement::kQueued),
        // Shards that commit at once each add their counts; FINISHED is the
        // latest commit. Every shard of the run read the same payroll, and
        // found the same warnings.
        add_shard(db,
                  "UPDATE RUN SET FINISHED = CASE WHEN FINISHED IS NULL OR FINISHED < ?2 "
                  "THEN ?2 ELSE FINISHED END, LOANS = LOANS + ?3, ROWS = ROWS + ?4, "
                  "HELD = HELD + ?5, REJECTED = REJECTED + ?6, TRACES = TRACES + ?7, "
                  "WARNINGS = ?8 WHERE ID = ?1", Statement::kQueued),
        last_id(db, "SELECT coalesce(max(ID), 0) FROM RUN"),
        insert_run(db,
                   "INSERT INTO RUN (ID, PERIODO, STARTED, TP_CALC_INT, PLUGIN, CHANGE_COUNT, "
                   "LOG_SEQ, SHARDS) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)", Statement::kQueued),
        insert_result(db,
                      "INSERT INTO RESULT (RUN, PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR, "
                      "SEQ, ROL) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)", Statement::kBatched),
        insert_trace(db,
                     "INSERT INTO TRACE (RUN, PERIODO, SEQ, N_PRESTAMO, TEXTO) "
                     "VALUES (?1, ?2, ?3, ?4, ?5)", Statement::kBatched),
        insert_rejected(db,
                        "INSERT INTO REJECTED (RUN, PERIODO, N_PRESTAMO, TABLA, CLAVE, COLUMNA, "
                        "PROBLEMA) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)", Statement::kBatched),
        insert_warning(db,
                       "INSERT INTO WARNING (RUN, PERIODO, TABLA, CLAVE, COLUMNA, PROBLEMA) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6)", Statement::kBatched),
        insert_held_back(db,
                         "INSERT INTO HELD_BACK (RUN, PERIODO, N_PRESTAMO, EMPLEADO, NOTA) "
                         "VALUES (?1, ?2, ?3, ?4, ?5)", Statement::kBatched),
        finish_run(db,
                   "UPDATE RUN SET FINISHED = ?2, LOANS = ?3, ROWS = ?4, HELD = ?5, "
                   "REJECTED = ?6, TRACES = ?7, WARNINGS = ?8 WHERE ID = ?1", Statement::kQueued) {}

  Statement delete_results, delete_traces, delete_rejected, delete_warnings, delete_held_back,
      delete_shards, referred_runs, delete_runs;
  std::array<Statement, 7> delete_earlier;
  Statement newest_run, committed_shard, insert_shard, add_shard, last_id,
      insert_run, insert_result, insert_trace, insert_rejected, insert_warning, insert_held_back,
      finish_run;
};

// The statements are prepared on `db`, which is kept by reference and so has to outlive the store.
RunStore::RunStore(Database& db) : db_(db), s_(std::make_unique<Statements>(db)) {}
// Defined here, where Statements is a complete type: the unique_ptr cannot delete it from the
// header, which just declares it.
RunStore::~RunStore() = default;

namespace {

// For statements whose rows, if any, don't matter. The reset leaves the statement ready to be
// bound and run again for the next row.
void Run(Statement& statement) {
  statement.Step();
  statement.Reset();
}

// An Int of the first row of `statement`, which must give one.
std::int64_t One(Statement& statement) {
  // The value is copied out before Reset, which ends the row it is read from.
  statement.Step();
  const std::int64_t n = statement.Int(0);
  statement.Reset();
  return n;
}

std::string RunOfPeriod(std::int64_t run, const std::string& period) {
  return "run " + std::to_string(run) + " of period " + Quoted(period);
}

// Where several engines write at once (the shards of a run on a server),
// the claims of a run of `period` and the commits of its shards take turns:
// each reads the period's runs as the one before it left them, so that
// shards that begin at once all join one run and a run that is complete is
// seen to be.
void LockRunsOfPeriod(Database& db, const std::string& period) {
  TakeNamedLock(db, "the runs of period " + Quoted(period));
}

// The refusal of shard `shard` of `period`, which would replace the
// period's complete run `run` of `shards` shards, stored at `finished`.
Error CompleteRunError(const std::string& period, const ShardSpec& shard, std::int64_t run,
                       std::int64_t shards, const std::string& finished) {
  const std::string what =
      shards == 1 ? "a run of the whole period"
                  : "all " + std::to_string(shards) + " of its shards stored";
  return Error(ErrorKind::kBadInput,
               "shard " + ShardName(shard) + " of period " + Quoted(period) + ": " +
                   RunOfPeriod(run, period) + " is complete (" + what +
                   (finished.empty() ? "" : ", at " + finished) +
                   ") and read the payroll as it is now; this shard, of " +
                   std::to_string(shard.count) + ", would begin a new run and delete run " +
                   std::to_string(run) + ", so nothing was run (to replace run " +
                   std::to_string(run) + " on purpose: pgksi run --period " + period +
                   " --shard " + ShardName(shard) + " --new-run, or pgksi run --period " +
                   period + " without --shard)");
}

}  // namespace

// Builds the error without throwing it. With `when` empty the message leaves out the time, as when
// Finish learns of the other commit from a duplicate key alone.
Error ShardCommittedError(std::int64_t run, const std::string& period, const ShardSpec& shard,
                          const std::string& when) {
  return Error(ErrorKind::kBadInput,
               "shard " + ShardName(shard) + " of " + RunOfPeriod(run, period) +
                   " is committed already" + (when.empty() ? "" : " (at " + when + ")") +
                   " by another pgksi run: a shard is committed once; this one stored nothing "
                   "(pgksi periods shows the shards that are missing)");
}

// The text is copied into a string before the statement and its transaction go out of scope. No
// row and a failed read both give none, so a caller cannot take none as proof that the shard is
// missing.
std::optional<std::string> ShardCommittedAt(Database& db, std::int64_t run, int shard) {
  try {
    Transaction transaction(db, Transaction::Kind::kRead);
    Statement s(db, "SELECT FINISHED FROM RUN_SHARD WHERE RUN = ?1 AND SHARD = ?2");
    s.BindInt(1, run).BindInt(2, shard);
    if (!s.Step()) return std::nullopt;
    return std::string(s.Text(0));
  } catch (const Error&) {
    return std::nullopt;  // the caller's own failure is the one to tell
  }
}

std::int64_t RunStore::NextRunId() {
  // The new run's ID comes after every ID there has been, the period's
  // earlier run included, so that an ID names one run only.
  const std::int64_t last = One(s_->last_id);
  // Adding 1 to the largest 64-bit value would overflow, which is undefined for signed integers,
  // so it is refused first. An empty RUN gives 0 through coalesce, and the first run is then 1.
  if (last == std::numeric_limits<std::int64_t>::max()) {
    throw Error(ErrorKind::kBadInput,
                "RUN holds a row with ID " + std::to_string(last) +
                    ", the largest there can be, so no later run can be numbered: delete or "
                    "renumber that row; nothing was run");
  }
  return last + 1;
}

std::int64_t RunStore::Begin(const std::string& period, const std::string& tp_calc_int,
                             const std::string& plugin, const std::string& started) {
  period_ = period;
  run_ = NextRunId();
  // Rows that refer to a run go before the run itself.
  for (Statement* s : {&s_->delete_results, &s_->delete_traces, &s_->delete_rejected,
                       &s_->delete_warnings, &s_->delete_held_back, &s_->delete_shards}) {
    s->BindText(1, period);
    Run(*s);
  }
  // Rows of another period that refer to a run of this one would refer to
  // nothing once it is gone. (The run's writes check no reference one by
  // one: store/database.h WriterChecksReferences.)
  s_->referred_runs.BindText(1, period);
  if (s_->referred_runs.Step()) {
    const std::string id = std::to_string(s_->referred_runs.Int(0));
    const std::string table(s_->referred_runs.Text(1));
    s_->referred_runs.Reset();
    throw Error(ErrorKind::kBadInput,
                table + " holds rows of another period that refer to run " + id + " of period " +
                    Quoted(period) +
                    ", which this run replaces: they would refer to no run; nothing was run");
  }
  s_->referred_runs.Reset();
  s_->delete_runs.BindText(1, period);
  Run(s_->delete_runs);
  s_->insert_run.BindInt(1, run_).BindText(2, period).BindText(3, started);
  s_->insert_run.BindText(4, tp_calc_int).BindText(5, plugin);
  s_->insert_run.BindInt(6, ChangeCount(db_)).BindInt(7, ChangeLog::LastSeq(db_));
  s_->insert_run.BindInt(8, 1);
  Run(s_->insert_run);
  log_.emplace(db_, "run", period, run_, 0, Statement::kBatched);
  return run_;
}

std::optional<RunStore::Claim> RunStore::ClaimShard(const std::string& period,
                                                    const ShardSpec& shard, bool new_run,
                                                    const std::string& tp_calc_int,
                                                    const std::string& plugin,
                                                    const std::string& started) {
  period_ = period;
  // What is read from here to the commit is the period's runs as the claim
  // before left them.
  LockRunsOfPeriod(db_, period);
  const std::int64_t count = ChangeCount(db_);
  Statement& newest = s_->newest_run;
  newest.BindText(1, period);
  if (!new_run && newest.Step() && newest.Int(2) == count) {
    const std::int64_t id = newest.Int(0);
    const std::int64_t shards = newest.Int(1);
    const std::string finished = newest.IsNull(3) ? "" : std::string(newest.Text(3));
    newest.Reset();
    // Complete or not: a shard stored in it already is refused when it
    // joins, so that a late or repeated shard never replaces a run.
    if (shards == shard.count) {
      run_ = id;
      return Claim{run_, false};
    }
    // A run of another number of shards is replaced, unless it is complete:
    // a shard run with the wrong N would delete a run that can be posted.
    if (ReadShards(db_, id).complete()) {
      throw CompleteRunError(period, shard, id, shards, finished);
    }
  }
  newest.Reset();
  run_ = NextRunId();
  Statement& insert = s_->insert_run;
  insert.BindInt(1, run_).BindText(2, period).BindText(3, started);
  insert.BindText(4, tp_calc_int).BindText(5, plugin);
  insert.BindInt(6, count).BindInt(7, ChangeLog::LastSeq(db_)).BindInt(8, shard.count);
  if (insert.TryStep() == StepResult::kFailed) {
    // Another engine's new run took the ID first: it is the run to join.
    if (insert.violation() == Violation::kDuplicateKey) {
      insert.Reset();
      return std::nullopt;
    }
    insert.Fail("adding " + RunOfPeriod(run_, period) + " for shard " + ShardName(shard));
  }
  insert.Reset();
  return Claim{run_, true};
}

void RunStore::JoinShard(std::int64_t run, const std::string& period, const ShardSpec& shard) {
  run_ = run;
  period_ = period;
  shard_ = shard;
  const std::string shard_of = "shard " + ShardName(shard) + " of " + RunOfPeriod(run, period);
  Statement& newest = s_->newest_run;
  newest.BindText(1, period);
  const bool found = newest.Step();
  const std::int64_t newest_id = found ? newest.Int(0) : 0;
  const std::int64_t shards = found ? newest.Int(1) : 0;
  const std::int64_t read = found ? newest.Int(2) : 0;
  newest.Reset();
  if (newest_id != run || shards != shard.count) {
    throw Error(ErrorKind::kBadInput,
                shard_of + ": the run was replaced by another run of the period before the "
                           "shard began; nothing was stored (run the shard again)");
  }
  const std::int64_t now = ChangeCount(db_);
  if (read != now) {
    throw Error(ErrorKind::kBadInput,
                shard_of + ": the payroll changed before the shard began (change " +
                    std::to_string(read) + ", now " + std::to_string(now) +
                    "); nothing was stored (run the shard again: it begins a new run)");
  }
  Statement& committed = s_->committed_shard;
  committed.BindInt(1, run).BindInt(2, shard.index);
  if (committed.Step()) {
    const std::string when(committed.Text(0));
    committed.Reset();
    throw ShardCommittedError(run, period, shard, when);
  }
  committed.Reset();
  seq_base_ = (shard.index - 1) * kShardSeqStride;
  result_seq_ = seq_base_;
  trace_seq_ = seq_base_;
  log_.emplace(db_, "run", period, run_, seq_base_, Statement::kBatched);
}

void RunStore::Reject(const std::string& n_prestamo, const Problem& problem) {
  Statement& s = s_->insert_rejected;
  s.BindInt(1, run_).BindText(2, period_).BindText(3, n_prestamo).BindText(4, problem.table);
  s.BindText(5, problem.key).BindText(6, problem.column).BindText(7, problem.text);
  Run(s);
}

// Uses just run_ and period_, so it also works right after ClaimShard, before any shard is joined.
void RunStore::Warn(const Problem& warning) {
  Statement& s = s_->insert_warning;
  s.BindInt(1, run_).BindText(2, period_).BindText(3, warning.table).BindText(4, warning.key);
  s.BindText(5, warning.column).BindText(6, warning.text);
  Run(s);
}

const std::string& RunStore::ConceptText(const std::string& concept_code) {
  auto [it, fresh] = concept_texts_.try_emplace(concept_code);
  if (fresh) it->second = latin1::ToUtf8(concept_code);
  return it->second;
}

void RunStore::StoreRows(const LoanCase& loan, const CallResult& result) {
  for (const CallResult::Row& row : result.rows) {
    Statement& s = s_->insert_result;
    s.BindInt(1, run_).BindText(2, period_).BindText(3, loan.empleado).BindText(4, loan.n_prestamo);
    s.BindText(5, ConceptText(row.concept_code)).BindReal(6, row.amount);
    s.BindInt(7, ++result_seq_).BindText(8, RoleName(row.role));
    Run(s);
  }
  for (const std::string& line : result.trace) {
    Statement& s = s_->insert_trace;
    s.BindInt(1, run_).BindText(2, period_).BindInt(3, ++trace_seq_).BindText(4, loan.n_prestamo);
    s.BindText(5, latin1::ToUtf8(line));
    Run(s);
  }
}

void RunStore::Store(const LoanCase& loan, const CallResult& result) {
  // A shard's rows keep below the next shard's numbers.
  if (shard_ && (result_seq_ - seq_base_ + static_cast<std::int64_t>(result.rows.size()) >=
                     kShardSeqStride ||
                 trace_seq_ - seq_base_ + static_cast<std::int64_t>(result.trace.size()) >=
                     kShardSeqStride)) {
    throw Error(ErrorKind::kBadInput,
                "shard " + ShardName(*shard_) + " of " + RunOfPeriod(run_, period_) +
                    " has more result rows or trace records than a shard numbers (" +
                    std::to_string(kShardSeqStride) + "); run the period in more shards");
  }
  StoreRows(loan, result);
  if (result.held_back) {
    Statement& s = s_->insert_held_back;
    s.BindInt(1, run_).BindText(2, period_).BindText(3, loan.n_prestamo);
    s.BindText(4, loan.empleado).BindText(5, kHeldBackNote);
    Run(s);
  }

  // The plug-in fills MSP:F_Ult_Int and MSP:Per_I in its buffer when they
  // are empty; the engine saves them with the run.
  if (!result.loan_changed) return;
  // Saved with the others before the run ends (store/loan_fields.h), in
  // a few statements rather than two a loan.
  loan_fields_.Add(loan.n_prestamo, IsoDateOfPacked(result.f_ult_int), result.per_i);
}

void RunStore::Finish(const RunSummary& summary, const std::string& finished) {
  loan_fields_.Save(db_, *log_);
  Statement& shard = s_->insert_shard;
  shard.BindInt(1, run_).BindInt(2, shard_ ? shard_->index : 1).BindInt(3, summary.calculated);
  shard.BindInt(4, summary.rows).BindInt(5, summary.held_back).BindInt(6, summary.rejected);
  shard.BindInt(7, summary.trace_lines).BindText(8, finished);
  if (!shard_) {
    Run(shard);
    Statement& s = s_->finish_run;
    s.BindInt(1, run_).BindText(2, finished).BindInt(3, summary.calculated);
    s.BindInt(4, summary.rows).BindInt(5, summary.held_back).BindInt(6, summary.rejected);
    s.BindInt(7, summary.trace_lines).BindInt(8, summary.warnings);
    Run(s);
    return;
  }
  // Where several engines write at once, what JoinShard found may have
  // changed since: the same shard committed by another engine (the key of
  // RUN_SHARD tells), or a later run of the period begun (below).
  if (shard.TryStep() == StepResult::kFailed) {
    if (shard.violation() == Violation::kDuplicateKey) {
      throw ShardCommittedError(run_, period_, *shard_, "");
    }
    shard.Fail("recording shard " + ShardName(*shard_) + " of " + RunOfPeriod(run_, period_));
  }
  shard.Reset();
  Statement& add = s_->add_shard;
  add.BindInt(1, run_).BindText(2, finished).BindInt(3, summary.calculated);
  add.BindInt(4, summary.rows).BindInt(5, summary.held_back).BindInt(6, summary.rejected);
  add.BindInt(7, summary.trace_lines).BindInt(8, summary.warnings);
  Run(add);
  for (Statement& s : s_->delete_earlier) {
    s.BindText(1, period_).BindInt(2, run_);
    Run(s);
  }
  // The last look at the period's runs, under the lock that a claim of a
  // run takes, held to the commit: a run claimed before is seen here, and a
  // claim after sees this shard (and the run complete when it is the last).
  // Taken after the writes, so that a claim waits for a commit only.
  LockRunsOfPeriod(db_, period_);
  Statement& newest = s_->newest_run;
  newest.BindText(1, period_);
  const std::int64_t newest_id = newest.Step() ? newest.Int(0) : 0;
  newest.Reset();
  if (newest_id != run_) {
    throw Error(ErrorKind::kBadInput,
                "shard " + ShardName(*shard_) + " of " + RunOfPeriod(run_, period_) +
                    ": run " + std::to_string(newest_id) +
                    " of the period began while the shard ran, and replaces it; nothing was "
                    "stored");
  }
}

}  // namespace pgksi::payroll
