#include "payroll/run.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <unordered_set>

#include "payroll/csv.h"
#include "payroll/database.h"
#include "payroll/error.h"
#include "payroll/interest_method.h"
#include "payroll/journal_mode.h"
#include "payroll/loan_case.h"
#include "payroll/progress.h"
#include "payroll/run_host.h"
#include "payroll/run_jobs.h"
#include "payroll/run_store.h"
#include "payroll/validate.h"
#include "payroll/values.h"
#include "standin/latin1.h"

namespace pgksi::payroll {
namespace {

// Loans read and built at a time: enough to keep the statements busy, few
// enough that memory stays small whatever the number of loans.
constexpr std::size_t kBatch = 256;

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The result rows as CSV, written beside the final file and given its name
// only once the run is stored.
class CsvOutput {
 public:
  explicit CsvOutput(const std::string& path) : path_(path), temporary_(path + ".tmp") {
    if (path_.empty()) return;
    out_.open(temporary_, std::ios::binary | std::ios::trunc);
    if (!out_) throw Error(ErrorKind::kFailure, temporary_ + ": cannot be created");
    writer_.emplace(out_);
    for (const char* name : {"PERIODO", "EMPLEADO", "N_PRESTAMO", "CONCEPTO", "VALOR"}) {
      writer_->Field(name);
    }
    writer_->EndRecord();
  }
  ~CsvOutput() { Discard(); }
  CsvOutput(const CsvOutput&) = delete;
  CsvOutput& operator=(const CsvOutput&) = delete;

  void Add(const std::string& period, const LoanCase& loan, const CallResult& result) {
    if (!writer_) return;
    for (const CallResult::Row& row : result.rows) {
      writer_->Field(period);
      writer_->Field(loan.empleado);
      writer_->Field(loan.n_prestamo);
      writer_->Field(latin1::ToUtf8(row.concept_code));
      writer_->Field(FormatReal(row.amount));
      writer_->EndRecord();
    }
  }

  // Writes the file out; throws Error when it cannot be written.
  void Close() {
    if (!writer_) return;
    out_.close();
    if (!out_) throw Error(ErrorKind::kFailure, temporary_ + ": the CSV could not be written");
  }

  // Gives the file its name.
  void Publish() {
    if (!writer_) return;
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
      throw Error(ErrorKind::kFailure,
                  "the run is stored, but " + temporary_ + " could not be renamed to " + path_);
    }
    writer_.reset();
  }

  // Removes the unfinished file.
  void Discard() {
    if (!writer_) return;
    writer_.reset();
    out_.close();
    std::remove(temporary_.c_str());
  }

 private:
  std::string path_;
  std::string temporary_;
  std::ofstream out_;
  std::optional<CsvWriter> writer_;
};

void Note(std::vector<RunSummary::LoanNote>& list, const std::string& loan, std::string note) {
  if (list.size() < RunSummary::kListedLoans) list.push_back({loan, std::move(note)});
}

// The user's answer at a failed ledger query, read from `input`: "c" or
// "continue" goes on; anything else, the end of the input included, stops.
standin::AlertPolicy Ask(std::FILE* messages, std::FILE* input, const std::string& loan,
                         std::string_view statement, std::string_view error,
                         std::string_view driver_error) {
  std::fprintf(messages,
               "pgksi run: the ledger query of loan %s failed: %s: %s\n"
               "  statement: %s\n"
               "Stop the run (nothing is stored), or continue without this loan's pending "
               "ledger amounts? [stop/continue] ",
               Quoted(loan).c_str(), latin1::ToUtf8(error).c_str(),
               latin1::ToUtf8(driver_error).c_str(), latin1::ToUtf8(statement).c_str());
  std::fflush(messages);
  char line[64];
  if (std::fgets(line, sizeof line, input) == nullptr) return standin::AlertPolicy::kStop;
  std::string answer(line);
  while (!answer.empty() &&
         (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' ')) {
    answer.pop_back();
  }
  return answer == "c" || answer == "C" || answer == "continue" ? standin::AlertPolicy::kContinue
                                                                : standin::AlertPolicy::kStop;
}

// Tells the problems of a loan that are not told yet on `messages` (a bad
// concept keeps out every loan of it; it is told once) and records the loan
// as rejected (in REJECTED too, with skip_invalid and a store).
void RejectLoan(const LoanCase& loan, const RunOptions& o, RunStore* store, RunSummary& summary,
                std::unordered_set<std::string>& reported, ProgressBar& progress) {
  ++summary.rejected;
  Note(summary.rejected_loans, loan.n_prestamo, loan.problems.front().Message());
  for (const Problem& p : loan.problems) {
    const std::string message = p.Message();
    if (reported.insert(message).second) {
      progress.Clear();
      std::fprintf(o.messages, "pgksi run: %s\n", message.c_str());
    }
    if (store != nullptr && o.skip_invalid) store->Reject(loan.n_prestamo, p);
  }
}

}  // namespace

RunSummary RunPeriod(Database& db, const RunOptions& o) {
  const auto started = std::chrono::steady_clock::now();
  const int jobs = o.on_query_error == QueryErrorPolicy::kAsk ? 1 : std::max(1, o.jobs);
  WalWhileWorkers wal(db, jobs > 1 && !o.dry_run, o.messages);
  Transaction transaction(db, o.dry_run ? Transaction::Kind::kRead : Transaction::Kind::kWrite);
  LoanCaseReader reader(db);
  const PeriodCase period = reader.ReadPeriod(o.period);
  if (period.posted) {
    throw Error(ErrorKind::kBadInput, "period " + Quoted(period.code) +
                                          " is posted: its results are final, and a posted "
                                          "period is not run again");
  }
  if (!period.problems.empty()) {
    for (const Problem& p : period.problems) {
      std::fprintf(o.messages, "pgksi run: %s\n", p.Message().c_str());
    }
    throw Error(ErrorKind::kBadInput,
                "period " + Quoted(period.code) +
                    " cannot be run: " + std::to_string(period.problems.size()) +
                    " problem(s) in the rows that every loan shares (above); nothing was run "
                    "or written");
  }

  RunSummary summary;
  summary.period = period.code;
  summary.payroll_type = period.payroll_type;
  summary.f_ini = period.f_ini;
  summary.f_fin = period.f_fin;
  const std::string tp_calc_int = TpCalcInt(period.system_variables);
  summary.interest_method = InterestMethod(tp_calc_int);
  summary.dry_run = o.dry_run;

  ProgressBar progress(o.messages, o.progress);
  std::optional<RunStore> store;
  if (!o.dry_run) {
    store.emplace(db);
  }

  const std::int64_t total = reader.CountLoans(period);
  std::unordered_set<std::string> reported;  // problems told, bounded by the bad loans

  CsvOutput csv(o.csv_path);
  const LoanCase* current = nullptr;
  RunHost* host_ptr = nullptr;
  auto answer = [&](std::string_view statement, std::string_view error,
                    std::string_view driver_error) {
    switch (o.on_query_error) {
      case QueryErrorPolicy::kStop:
        return standin::AlertPolicy::kStop;
      case QueryErrorPolicy::kContinue:
        return standin::AlertPolicy::kContinue;
      case QueryErrorPolicy::kAsk:
        break;
    }
    progress.Clear();
    return Ask(o.messages, o.input, current->n_prestamo, statement, error, driver_error);
  };
  // The user ends the run at the stop message: nothing of it is kept.
  auto stop_at = [&](const std::string& loan, const std::string& alert,
                     const std::string& statement) {
    progress.Clear();
    std::fprintf(o.messages,
                 "pgksi run: stopped at the stop message of loan %s; nothing was stored\n"
                 "  alert: %s\n"
                 "  statement: %s\n",
                 Quoted(loan).c_str(), latin1::ToUtf8(alert).c_str(),
                 latin1::ToUtf8(statement).c_str());
    sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    csv.Discard();
    std::fflush(nullptr);
    std::_Exit(3);
  };
  std::optional<RunJobs> workers;
  // With workers, their end and the journal mode come first.
  auto stop_workers_at = [&](const std::string& loan, const std::string& alert,
                             const std::string& statement) {
    sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    workers.reset();
    wal.Restore();
    stop_at(loan, alert, statement);
  };
  auto stop = [&] {
    stop_at(current->n_prestamo, host_ptr->alert().value_or(""), host_ptr->last_statement());
  };
  // Workers start before the run writes anything; their read transactions
  // see the database as committed before the run.
  std::optional<RunHost> host;
  if (jobs > 1) {
    const char* path = sqlite3_db_filename(db.handle(), "main");
    workers.emplace(path != nullptr ? path : "", reader, period, o, jobs);
  } else {
    host.emplace(db.handle(), o.pgksi, answer, stop, o.ledger);
    host_ptr = &*host;
  }
  if (store) {
    summary.run_id =
        store->Begin(period.code, latin1::ToUtf8(tp_calc_int), o.plugin_path, UtcNow());
  }

  // What the call did for `loan`: counted, told, stored.
  auto account = [&](const LoanCase& loan, const CallResult& result) {
    ++summary.calculated;
    if (result.held_back) ++summary.held_back;
    summary.rows += static_cast<std::int64_t>(result.rows.size());
    summary.trace_lines += static_cast<std::int64_t>(result.trace.size());
    for (const CallResult::Row& row : result.rows) {
      RunSummary::ConceptTotal& t = summary.concepts[latin1::ToUtf8(row.concept_code)];
      ++t.rows;
      t.total += row.amount;
    }
    if (result.alert) {
      ++summary.ledger_alerts;
      const std::string alert = latin1::ToUtf8(*result.alert);
      Note(summary.alert_loans, loan.n_prestamo, alert);
      progress.Clear();
      std::fprintf(o.messages,
                   "pgksi run: loan %s: the ledger query failed and the run went on without "
                   "its pending amounts: %s\n",
                   Quoted(loan.n_prestamo).c_str(), alert.c_str());
    }
    if (result.loan_changed) ++summary.loans_updated;
    if (store) store->Store(loan, result);
    csv.Add(period.code, loan, result);
  };

  // One pass: each batch of loans is read with its ledger rows, checked,
  // and its good loans called. Once a loan is bad and the run is to be
  // refused, the loans after it are only checked, so that every problem is
  // told; the refusal then rolls back whatever was written.
  bool refusing = false;
  progress.Start("pgksi run: running ", total);
  if (workers) {
    LoanOutcome outcome;
    std::optional<WorkerStop> stopped;
    while (workers->Next(outcome, stopped)) {
      ++summary.loans_seen;
      const LoanCase& loan = outcome.loan;
      if (!loan.problems.empty()) {
        RejectLoan(loan, o, store ? &*store : nullptr, summary, reported, progress);
        if (!o.skip_invalid) refusing = true;
      } else if (!refusing && outcome.result) {
        account(loan, *outcome.result);
      }
      if (summary.loans_seen % static_cast<std::int64_t>(kBatch) == 0) {
        progress.Update(summary.loans_seen);
      }
    }
    if (stopped) stop_workers_at(stopped->n_prestamo, stopped->alert, stopped->statement);
  } else {
    std::vector<LoanCase> batch;
    for (;;) {
      reader.NextLoans(period, /*ledger=*/true, kBatch, batch);
      if (batch.empty()) break;
      for (const LoanCase& loan : batch) {
        ++summary.loans_seen;
        if (!loan.problems.empty()) {
          RejectLoan(loan, o, store ? &*store : nullptr, summary, reported, progress);
          if (!o.skip_invalid) refusing = true;
          continue;
        }
        if (refusing) continue;
        current = &loan;
        account(loan, host->Call(loan));
      }
      progress.Update(summary.loans_seen);
    }
  }
  current = nullptr;
  progress.Clear();
  if (refusing) {
    throw Error(ErrorKind::kBadInput,
                "period " + Quoted(period.code) + ": " + std::to_string(reported.size()) +
                    " problem(s) in the input (above) of " + std::to_string(summary.rejected) +
                    " of its " + std::to_string(summary.loans_seen) +
                    " loans; nothing was run or written (--skip-invalid runs the other loans)");
  }

  if (store) store->Finish(summary, UtcNow());
  csv.Close();
  transaction.Commit();
  wal.RunStored();
  csv.Publish();
  summary.elapsed_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return summary;
}

}  // namespace pgksi::payroll
