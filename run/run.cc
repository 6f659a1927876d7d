#include "run/run.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <ctime>
#include <optional>
#include <thread>
#include <unordered_set>

#include "store/actor.h"
#include "store/audit.h"
#include "store/database.h"
#include "base/error.h"
#include "payroll/checks.h"
#include "base/interrupt.h"
#include "payroll/interest_method.h"
#include "store/meta.h"
#include "payroll/loan_reader.h"
#include "payroll/read_ahead.h"
#include "call/call_loans.h"
#include "call/call_step.h"
#include "workers/jobs.h"
#include "run/run_store.h"
#include "payroll/validate.h"
#include "base/values.h"
#include "base/work_stored.h"
#include "base/latin1.h"

namespace pgksi::payroll {
namespace {

// Loans read and built at a time: enough to keep the statements busy, few
// enough that memory stays small whatever the number of loans.
constexpr std::size_t kBatch = 256;
// On a database server each read of a batch is a round trip, which a slow
// link makes long: a run there reads its loans this many at a time (each
// batch's three statements, its loans, balances and ledger rows), so that
// 100,000 loans take 13 batches rather than 391.
constexpr std::size_t kServerBatch = 8192;

// The cores this process may run on: those of its CPU affinity (a run
// started under taskset or in a container pinned to some cores), else all.
std::size_t UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// Connections and threads that read the `loans` of a run ahead of its
// calls in one process (payroll/read_ahead.h): reading a batch takes a
// little longer than calling and storing it, so two keep the calls busy,
// where there are the cores for them beside the run's own thread and more
// than one batch to read; none on one core, where a reader would only take
// turns with the calls.
std::size_t ReadersAhead(std::int64_t loans) {
  const std::size_t cores = UsableCores();
  if (cores < 2) return 0;
  return cores >= 4 && loans > static_cast<std::int64_t>(kBatch) ? 2 : 1;
}

void Note(std::vector<RunSummary::LoanNote>& list, const std::string& loan, std::string note,
          const std::string& empleado = "") {
  if (list.size() < RunSummary::kListedLoans) list.push_back({loan, std::move(note), empleado});
}

// Tells the problems of a loan that are not told yet on `messages` (a bad
// concept keeps out every loan of it; it is told once) and records the loan
// as rejected (in REJECTED too, with skip_invalid and a store).
void RejectLoan(const LoanCase& loan, const RunOptions& o, RunStore* store, RunSummary& summary,
                std::unordered_set<std::string>& reported, RunObserver& observer) {
  ++summary.rejected;
  Note(summary.rejected_loans, loan.n_prestamo, loan.problems.front().Message());
  for (const Problem& p : loan.problems) {
    const std::string message = p.Message();
    if (reported.insert(message).second) observer.Message(message);
    if (store != nullptr && o.skip_invalid) store->Reject(loan.n_prestamo, p);
  }
}

// The run that shard o.shard joins or begins, committed in a transaction of
// its own (run/shard_run.h), or none when the period cannot be run: the
// run's own checks then refuse it with their messages. A new run holds the
// warnings of the payroll's checks.
std::optional<std::int64_t> ClaimShardRun(Database& db, const RunOptions& o) {
  // The claims of one period's run take turns (RunStore::ClaimShard), but
  // those of two periods may take the same new ID at once, and all but one
  // find it taken: they ask again.
  constexpr int kAttempts = 5;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Beside the shards that run meanwhile, which it would otherwise wait
    // for; a run of the whole period, a post or an import keep it out.
    Transaction transaction(db, Transaction::Kind::kWriteShared);
    LoanCaseReader reader(db);
    PeriodCase period = reader.ReadPeriod(o.period);
    if (period.posted || LaterPostedPeriod(db, period)) return std::nullopt;
    const PayrollChecks checks = CheckPayroll(db, period.payroll_type);
    AddNewProblems(period.problems, checks.problems);
    if (!period.problems.empty()) return std::nullopt;
    RunStore store(db);
    const std::optional<RunStore::Claim> claim =
        store.ClaimShard(period.code, *o.shard, o.new_run,
                         latin1::ToUtf8(TpCalcInt(period.system_variables)), o.plugin_path,
                         UtcTimestamp());
    if (!claim) continue;  // rolled back: ask again
    if (!claim->created) {
      // Joined: the claim wrote nothing, so it commits nothing either.
      transaction.Rollback();
      return claim->run;
    }
    for (const Problem& w : checks.warnings) store.Warn(w);
    transaction.Commit("claim of shard " + ShardName(*o.shard) + " of run " +
                       std::to_string(claim->run) + " of period " + Quoted(period.code));
    return claim->run;
  }
  throw Error(ErrorKind::kFailure, "shard " + ShardName(*o.shard) + " of period " +
                                       Quoted(o.period) + ": no run to join or begin after " +
                                       std::to_string(kAttempts) +
                                       " attempts, as other engines kept taking the next run "
                                       "ID; nothing was stored");
}

// The run of `o.period`, or of its shard o.shard as part of run `shard_run`
// (0: none, for a run of the whole period, a dry run, or a period that the
// checks refuse), from `started`.
RunOutcome RunIn(Database& db, const RunOptions& o, std::int64_t shard_run,
                 std::chrono::steady_clock::time_point started) {
  RunObserver silent;
  RunObserver& observer = o.observer != nullptr ? *o.observer : silent;
  const int jobs = o.on_query_error == QueryErrorPolicy::kAsk ? 1 : std::max(1, o.jobs);
  // The workers and reading commands started meanwhile read the database as
  // committed, and the run's changes are not held in its memory.
  WriteOptions write;
  write.readers_never_wait = true;
  write.bulk = true;
  // The run's rows refer to its own RUN row, its period and the loans it
  // read, in its transaction: RunStore checks what its deletes leave.
  write.unchecked_references = true;
  write.messages = o.messages;
  write.command = "run";
  // The shards of a run may write at the same time where the database
  // allows it: each writes rows of its own loans only.
  Transaction transaction(db, o.dry_run  ? Transaction::Kind::kRead
                              : o.shard ? Transaction::Kind::kWriteShared
                                        : Transaction::Kind::kWrite, write);
  LoanCaseReader reader(db);
  PeriodCase period = reader.ReadPeriod(o.period);
  if (period.posted) {
    throw Error(ErrorKind::kBadInput, "period " + Quoted(period.code) +
                                          " is posted: its results are final, and a posted "
                                          "period is not run again");
  }
  // A later posted period has carried the loans past this one: a run of it
  // would calculate from a later state.
  if (const std::optional<BlockingPeriod> later = LaterPostedPeriod(db, period)) {
    throw Error(ErrorKind::kBadInput,
                "period " + Quoted(period.code) + " comes before " + Quoted(later->code) +
                    ", a posted period of payroll type " + Quoted(period.payroll_type) +
                    ": the loans are carried past it, and a period is run only after the "
                    "latest posted period of its type (pgksi reopen undoes a post); nothing "
                    "was run");
  }
  // Workers start before the run checks the payroll type as a whole and
  // before it writes anything: they read the database as committed before
  // the run, and call while the checks below run. A period that is refused
  // ends them unread.
  // A shard reads its range of the loans only.
  std::optional<LoanRange> range;
  if (o.shard) {
    range = LoansOfShard(reader, period, *o.shard);
    reader.SetRange(range->after, range->last);
  }
  const bool no_loans = range && range->count == 0;
  // The loans of the period, counted once for the checks in parts, the
  // workers' chunks and the progress (a shard's are its range's count).
  std::optional<std::int64_t> period_loans;
  if (!range) period_loans = reader.CountLoans(period);
  // Where a writing run holds the write lock and the backend keeps other
  // writers out, every other connection reads what its transaction reads
  // (payroll/read_ahead.h): the loans can be read ahead of the calls.
  const bool read_ahead = !o.dry_run && WritersExcludeOneAnother(db);
  std::optional<RunJobs> workers;
  if (jobs > 1 && period.problems.empty() && !no_loans) {
    WorkerOptions w;
    w.db_path = db.path();
    w.period = o.period;
    w.plugin_path = o.plugin_path;
    w.skip_invalid = o.skip_invalid;
    w.continue_on_query_error = o.on_query_error == QueryErrorPolicy::kContinue;
    w.ledger = o.ledger;
    w.read_ahead = read_ahead;
    const LoanRange loans = range ? *range : LoanRange{std::nullopt, std::nullopt, *period_loans};
    workers.emplace(reader, period, w, jobs, loans);
  }
  // In one process, the loans are read on connections and threads of their
  // own while the run calls them. The reading begins beside the checks
  // below; a period that they refuse ends it unread.
  std::optional<ReadAhead> ahead;
  const std::size_t readers = ReadersAhead(range ? range->count : *period_loans);
  if (!workers && read_ahead && period.problems.empty() && !no_loans && readers > 0) {
    ahead.emplace(db.path(), period, std::vector<LoanRange>{range.value_or(LoanRange{})}, kBatch,
                  readers);
  }
  // The payroll type as a whole (payroll/checks.h): its impossible rows
  // refuse the run with the period's own problems; the implausible ones are
  // told, counted and stored with the run.
  // A writing run holds the write lock and has written nothing yet: the
  // loans can be checked in parts on connections of their own.
  const PayrollChecks checks = o.dry_run ? CheckPayroll(db, period.payroll_type)
                                         : CheckPayrollInParts(db, reader, period, kLoansAPart,
                                                               period_loans);
  AddNewProblems(period.problems, checks.problems);
  if (!period.problems.empty()) {
    for (const Problem& p : period.problems) observer.Message(p.Message());
    throw Error(ErrorKind::kBadInput,
                "period " + Quoted(period.code) +
                    " cannot be run: " + std::to_string(period.problems.size()) +
                    " problem(s) in the rows that every loan shares (above); nothing was run "
                    "or written");
  }

  RunOutcome outcome;
  RunSummary& summary = outcome.summary;
  summary.period = period.code;
  summary.payroll_type = period.payroll_type;
  summary.f_ini = period.f_ini;
  summary.f_fin = period.f_fin;
  const std::string tp_calc_int = TpCalcInt(period.system_variables);
  summary.interest_method = InterestMethodOf(period.system_variables);
  summary.dry_run = o.dry_run;
  summary.money = ReadMoneyFormat(db);
  if (o.shard) {
    summary.shard = o.shard->index;
    summary.shards = o.shard->count;
  }
  summary.warnings = static_cast<std::int64_t>(checks.warnings.size());
  for (const Problem& w : checks.warnings) observer.Message("warning: " + w.Message());

  std::optional<RunStore> store;
  if (!o.dry_run) store.emplace(db);
  const std::int64_t total = range ? range->count : *period_loans;
  std::unordered_set<std::string> reported;  // problems told, bounded by the bad loans
  observer.Started(summary, total);

  std::optional<CallStep> step;
  const LoanCase* current = nullptr;
  if (!workers) {
    auto answer = [&](std::string_view statement, std::string_view error,
                      std::string_view driver_error) {
      // A statement refused because of a signal (a COPY that it ended) is
      // no failure of the ledger: the run stops, and is told as interrupted.
      if (InterruptSignal() != 0) return standin::AlertPolicy::kStop;
      switch (o.on_query_error) {
        case QueryErrorPolicy::kStop:
          return standin::AlertPolicy::kStop;
        case QueryErrorPolicy::kContinue:
          return standin::AlertPolicy::kContinue;
        case QueryErrorPolicy::kAsk:
          break;
      }
      return observer.AskAtFailedQuery(current->n_prestamo, statement, error, driver_error);
    };
    step.emplace(db, o.pgksi, answer, o.ledger);
  }
  if (store && o.shard) {
    // The run's RUN row and warnings are stored by the shard that began it.
    if (shard_run == 0) {
      throw Error(ErrorKind::kFailure, "shard " + ShardName(*o.shard) + " of period " +
                                           Quoted(period.code) +
                                           ": the payroll changed as the shard began; nothing "
                                           "was stored (run the shard again)");
    }
    store->JoinShard(shard_run, period.code, *o.shard);
    summary.run_id = shard_run;
  } else if (store) {
    summary.run_id =
        store->Begin(period.code, latin1::ToUtf8(tp_calc_int), o.plugin_path, UtcTimestamp());
    for (const Problem& w : checks.warnings) store->Warn(w);
  }

  // What the call did for `loan`: counted, told, stored.
  auto account = [&](const LoanCase& loan, const CallResult& result) {
    ++summary.calculated;
    if (result.held_back) {
      ++summary.held_back;
      Note(summary.held_back_loans, loan.n_prestamo, kHeldBackNote, loan.empleado);
    }
    summary.rows += static_cast<std::int64_t>(result.rows.size());
    summary.trace_lines += static_cast<std::int64_t>(result.trace.size());
    for (const CallResult::Row& row : result.rows) {
      RunSummary::ConceptTotal& t = summary.concepts[latin1::ToUtf8(row.concept_code)];
      ++t.rows;
      t.total += row.amount;
      t.shown_total = summary.money.Round(t.shown_total + summary.money.Round(row.amount));
    }
    if (result.alert) {
      ++summary.ledger_alerts;
      const std::string alert = latin1::ToUtf8(*result.alert);
      Note(summary.alert_loans, loan.n_prestamo, alert);
      observer.Message("loan " + Quoted(loan.n_prestamo) +
                       ": the ledger query failed and the run went on without its pending "
                       "amounts: " +
                       alert);
    }
    if (result.loan_changed) ++summary.loans_updated;
    if (store) store->Store(loan, result);
    observer.Called(period.code, loan, result);
  };

  // One pass: each batch of loans is read with its ledger rows, checked,
  // and its good loans called (call/call_loans.h), here or in the workers.
  // Once a loan is bad and the run is to be refused, the loans after it are
  // only checked, so that every problem is told; the refusal then rolls back
  // whatever was written. A stop at a stop message ends the run; the
  // transaction rolls back as it goes away.
  bool refusing = false;
  auto seen = [&](const LoanCase& loan, const CallResult* result) {
    ++summary.loans_seen;
    if (!loan.problems.empty()) {
      RejectLoan(loan, o, store ? &*store : nullptr, summary, reported, observer);
      if (!o.skip_invalid) refusing = true;
    } else if (!refusing && result != nullptr) {
      account(loan, *result);
    }
  };
  if (workers) {
    LoanOutcome next;
    std::optional<WorkerStop> stopped;
    while (workers->Next(next, stopped)) {
      ThrowIfInterrupted();
      seen(next.loan, next.result ? &*next.result : nullptr);
      if (summary.loans_seen % static_cast<std::int64_t>(kBatch) == 0) {
        observer.Progress(summary.loans_seen);
      }
    }
    if (stopped) {
      outcome.stopped = std::move(*stopped);
      return outcome;
    }
  } else if (!no_loans) {
    auto next_batch = [&](std::vector<LoanCase>& batch) {
      if (ahead) {
        ahead->Next(batch);
      } else {
        reader.NextLoans(period, /*ledger=*/true,
                         NamesServerDatabase(db.path()) ? kServerBatch : kBatch, batch);
      }
    };
    CalledLoans calls;
    calls.next = [&](const LoanCase& loan) {
      ThrowIfInterrupted();
      current = &loan;  // the loan that a failed ledger query is asked about
    };
    calls.seen = seen;
    calls.batch_seen = [&] { observer.Progress(summary.loans_seen); };
    if (std::optional<CallStop> stop = CallLoans(*step, next_batch, o.skip_invalid, calls)) {
      outcome.stopped = std::move(*stop);
      return outcome;
    }
  }
  current = nullptr;
  ahead.reset();  // its connection closed before the commit and its checkpoint
  if (refusing) {
    throw Error(ErrorKind::kBadInput,
                "period " + Quoted(period.code) + ": " + std::to_string(reported.size()) +
                    " problem(s) in the input (above) of " + std::to_string(summary.rejected) +
                    " of its " + std::to_string(summary.loans_seen) +
                    " loans; nothing was run or written (--skip-invalid runs the other loans)");
  }

  if (store) store->Finish(summary, UtcTimestamp());
  if (store && o.shard) summary.shards_committed = ReadShards(db, summary.run_id).committed;
  if (store && o.actor != nullptr) {
    RecordShardRunner(db, summary.run_id, o.shard ? o.shard->index : 1, *o.actor);
    RecordAudit(db, *o.actor,
                {.action = "run",
                 .period = period.code,
                 .run = summary.run_id,
                 .detail = (o.shard ? "shard " + ShardName(*o.shard) + " of " : std::string()) +
                           "run " + std::to_string(summary.run_id) + " stored"});
  }
  observer.Finishing();
  const std::string stored =
      (o.shard ? "shard " + ShardName(*o.shard) + " of " : std::string()) + "run " +
      std::to_string(summary.run_id) + " of period " + Quoted(period.code) + " is stored";
  transaction.Commit((o.shard ? "shard " + ShardName(*o.shard) + " of " : std::string()) +
                     "run " + std::to_string(summary.run_id) + " of period " +
                     Quoted(period.code));
  if (store) NoteWorkStored(stored.c_str());
  observer.Stored();
  summary.elapsed_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return outcome;
}

// The run of RunPeriod, not audited.
RunOutcome RunUnaudited(Database& db, const RunOptions& o) {
  const auto started = std::chrono::steady_clock::now();
  const std::int64_t shard_run = o.shard && !o.dry_run ? ClaimShardRun(db, o).value_or(0) : 0;
  if (shard_run == 0) return RunIn(db, o, 0, started);
  try {
    return RunIn(db, o, shard_run, started);
  } catch (const Error& e) {
    // A commit of unknown outcome has no connection left to ask.
    if (e.kind() == ErrorKind::kOutcomeUnknown) throw;
    // Where engines write at once, one that ran the same shard may have
    // stored it meanwhile: this one then fails on the key of a row it
    // stores, or at its commit. That is what it is told.
    const std::optional<std::string> when = ShardCommittedAt(db, shard_run, o.shard->index);
    if (when) throw ShardCommittedError(shard_run, o.period, *o.shard, *when);
    throw;
  }
}

}  // namespace

RunOutcome RunPeriod(Database& db, const RunOptions& o) {
  if (o.dry_run || o.actor == nullptr) return RunUnaudited(db, o);
  const AuditEntry entry{.action = "run", .period = o.period};
  RunOutcome outcome = Audited(db, o.actor, entry, [&] { return RunUnaudited(db, o); });
  if (outcome.stopped) {
    RecordUnstoredWrite(db, *o.actor, entry,
                        Error(ErrorKind::kFailure, "stopped at the stop message of loan " +
                                                       Quoted(outcome.stopped->n_prestamo) +
                                                       "; nothing was stored"));
  }
  return outcome;
}

}  // namespace pgksi::payroll
