#include "run/run_store.h"

#include <limits>

#include "store/change_log.h"
#include "store/meta.h"
#include "store/database.h"
#include "base/error.h"
#include "run/summary.h"
#include "base/values.h"
#include "standin/latin1.h"

namespace pgksi::payroll {

struct RunStore::Statements {
  explicit Statements(Database& db)
      : delete_results(db, "DELETE FROM RESULT WHERE PERIODO = ?1"),
        delete_traces(db, "DELETE FROM TRACE WHERE PERIODO = ?1"),
        delete_rejected(db, "DELETE FROM REJECTED WHERE PERIODO = ?1"),
        delete_warnings(db, "DELETE FROM WARNING WHERE PERIODO = ?1"),
        referred_runs(db,
                      "SELECT ID, CHILD FROM (SELECT ID, CASE "
                      "WHEN EXISTS (SELECT 1 FROM RESULT WHERE RUN = RUN.ID) THEN 'RESULT' "
                      "WHEN EXISTS (SELECT 1 FROM TRACE WHERE RUN = RUN.ID) THEN 'TRACE' "
                      "WHEN EXISTS (SELECT 1 FROM REJECTED WHERE RUN = RUN.ID) THEN 'REJECTED' "
                      "WHEN EXISTS (SELECT 1 FROM WARNING WHERE RUN = RUN.ID) THEN 'WARNING' "
                      "END AS CHILD FROM RUN WHERE PERIODO = ?1) AS R "
                      "WHERE CHILD IS NOT NULL LIMIT 1"),
        delete_runs(db, "DELETE FROM RUN WHERE PERIODO = ?1"),
        last_id(db, "SELECT coalesce(max(ID), 0) FROM RUN"),
        insert_run(db,
                   "INSERT INTO RUN (ID, PERIODO, STARTED, TP_CALC_INT, PLUGIN, CHANGE_COUNT, "
                   "LOG_SEQ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"),
        insert_result(db,
                      "INSERT INTO RESULT (RUN, PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR, "
                      "SEQ, ROL) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"),
        insert_trace(db,
                     "INSERT INTO TRACE (RUN, PERIODO, SEQ, N_PRESTAMO, TEXTO) "
                     "VALUES (?1, ?2, ?3, ?4, ?5)"),
        insert_rejected(db,
                        "INSERT INTO REJECTED (RUN, PERIODO, N_PRESTAMO, TABLA, CLAVE, COLUMNA, "
                        "PROBLEMA) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"),
        insert_warning(db,
                       "INSERT INTO WARNING (RUN, PERIODO, TABLA, CLAVE, COLUMNA, PROBLEMA) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"),
        update_loan(db, "UPDATE MSP SET F_ULT_INT = ?1, PER_I = ?2 WHERE N_PRESTAMO = ?3"),
        read_loan(db, "SELECT F_ULT_INT, PER_I FROM MSP WHERE N_PRESTAMO = ?1"),
        finish_run(db,
                   "UPDATE RUN SET FINISHED = ?2, LOANS = ?3, ROWS = ?4, HELD = ?5, "
                   "REJECTED = ?6, TRACES = ?7, WARNINGS = ?8 WHERE ID = ?1") {}

  Statement delete_results, delete_traces, delete_rejected, delete_warnings, referred_runs,
      delete_runs, last_id,
      insert_run, insert_result, insert_trace, insert_rejected, insert_warning, update_loan,
      read_loan, finish_run;
};

RunStore::RunStore(Database& db) : db_(db), s_(std::make_unique<Statements>(db)) {}
RunStore::~RunStore() = default;

namespace {

void Run(Statement& statement) {
  statement.Step();
  statement.Reset();
}

}  // namespace

std::int64_t RunStore::Begin(const std::string& period, const std::string& tp_calc_int,
                             const std::string& plugin, const std::string& started) {
  period_ = period;
  // The new run's ID comes after every ID there has been, the period's
  // earlier run included, so that an ID names one run only.
  s_->last_id.Step();
  const std::int64_t last = s_->last_id.Int(0);
  s_->last_id.Reset();
  if (last == std::numeric_limits<std::int64_t>::max()) {
    throw Error(ErrorKind::kBadInput,
                "RUN holds a row with ID " + std::to_string(last) +
                    ", the largest there can be, so no later run can be numbered: delete or "
                    "renumber that row; nothing was run");
  }
  run_ = last + 1;
  // Rows that refer to a run go before the run itself.
  for (Statement* s : {&s_->delete_results, &s_->delete_traces, &s_->delete_rejected,
                       &s_->delete_warnings}) {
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
  Run(s_->insert_run);
  log_.emplace(db_, "run", period, run_);
  return run_;
}

void RunStore::Reject(const std::string& n_prestamo, const Problem& problem) {
  Statement& s = s_->insert_rejected;
  s.BindInt(1, run_).BindText(2, period_).BindText(3, n_prestamo).BindText(4, problem.table);
  s.BindText(5, problem.key).BindText(6, problem.column).BindText(7, problem.text);
  Run(s);
}

void RunStore::Warn(const Problem& warning) {
  Statement& s = s_->insert_warning;
  s.BindInt(1, run_).BindText(2, period_).BindText(3, warning.table).BindText(4, warning.key);
  s.BindText(5, warning.column).BindText(6, warning.text);
  Run(s);
}

void RunStore::InChunk(std::uint32_t chunk, std::size_t file) {
  if (!chunks_.empty() && chunks_.back().chunk == chunk) return;
  chunks_.push_back({file, chunk, result_seq_, trace_seq_});
}

void RunStore::CopyRows() {
  if (rows_from_files_) CopyRunRows(db_, run_, period_, chunks_);
}

void RunStore::StoreRows(const LoanCase& loan, const CallResult& result) {
  for (const CallResult::Row& row : result.rows) {
    Statement& s = s_->insert_result;
    s.BindInt(1, run_).BindText(2, period_).BindText(3, loan.empleado).BindText(4, loan.n_prestamo);
    s.BindText(5, latin1::ToUtf8(row.concept_code)).BindReal(6, row.amount);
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
  if (rows_from_files_) {
    // Their worker stored them: they take their places in the run's order.
    result_seq_ += static_cast<std::int64_t>(result.rows.size());
    trace_seq_ += static_cast<std::int64_t>(result.trace.size());
  } else {
    StoreRows(loan, result);
  }

  // The plug-in fills MSP:F_Ult_Int and MSP:Per_I in its buffer when they
  // are empty; the engine saves them with the run.
  if (!result.loan_changed) return;
  // What the fields held, for the log: read from the table, since a loan
  // that a worker called comes without its record.
  Statement& was = s_->read_loan;
  was.BindText(1, loan.n_prestamo);
  std::optional<std::string> f_ult_int_was;
  std::int64_t per_i_was = 0;
  if (was.Step()) {
    if (!was.IsNull(0)) f_ult_int_was = std::string(was.Text(0));
    per_i_was = was.Int(1);
  }
  was.Reset();

  Statement& s = s_->update_loan;
  const std::optional<std::string> f_ult_int = IsoDateOfPacked(result.f_ult_int);
  if (f_ult_int) {
    s.BindText(1, *f_ult_int);
  } else {
    s.BindNull(1);
  }
  s.BindInt(2, result.per_i).BindText(3, loan.n_prestamo);
  Run(s);
  // Logged, so that the loan can be rebuilt as a run before this one read it.
  if (f_ult_int_was != f_ult_int) {
    log_->Add("MSP", loan.n_prestamo, "", "F_ULT_INT", f_ult_int_was, f_ult_int);
  }
  if (per_i_was != result.per_i) {
    log_->Add("MSP", loan.n_prestamo, "", "PER_I", std::to_string(per_i_was),
              std::to_string(result.per_i));
  }
}

void RunStore::Finish(const RunSummary& summary, const std::string& finished) {
  Statement& s = s_->finish_run;
  s.BindInt(1, run_).BindText(2, finished).BindInt(3, summary.calculated);
  s.BindInt(4, summary.rows).BindInt(5, summary.held_back).BindInt(6, summary.rejected);
  s.BindInt(7, summary.trace_lines).BindInt(8, summary.warnings);
  Run(s);
}

}  // namespace pgksi::payroll
