#include "run/run.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <ctime>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "store/actor.h"
#include "store/audit.h"
#include "store/database.h"
#include "base/error.h"
#include "input/checks.h"
#include "base/interrupt.h"
#include "input/interest_method.h"
#include "store/meta.h"
#include "input/loan_reader.h"
#include "input/read_ahead.h"
#include "call/call_loans.h"
#include "call/call_step.h"
#include "workers/jobs.h"
#include "run/run_store.h"
#include "run/shown_total.h"
#include "input/validate.h"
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
// calls in one process (input/read_ahead.h): reading a batch takes a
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

// The run's observer while the checks of its loans are at work (they go on
// beside the run's first loans, input/checks.h ChecksInParts): the warnings
// they find are told before anything that the loans tell, so what the loans
// tell waits for them, held; everything else goes on at once.
class UntilWarned : public RunObserver {
 public:
  explicit UntilWarned(RunObserver& to) : to_(to) {}

  void Hold() { holding_ = true; }
  // Tells what was held, and lets what follows through.
  void Release() {
    holding_ = false;
    for (const std::string& text : held_) to_.Message(text);
    held_.clear();
  }

  void Started(const RunSummary& summary, std::int64_t total) override {
    to_.Started(summary, total);
  }
  void Progress(std::int64_t seen) override { to_.Progress(seen); }
  void Message(const std::string& text) override {
    if (holding_) {
      held_.push_back(text);
    } else {
      to_.Message(text);
    }
  }
  void Called(const std::string& period, const LoanCase& loan, const CallResult& result) override {
    to_.Called(period, loan, result);
  }
  void Finishing() override { to_.Finishing(); }
  void Stored() override { to_.Stored(); }
  standin::AlertPolicy AskAtFailedQuery(const std::string& loan, std::string_view statement,
                                        std::string_view error,
                                        std::string_view driver_error) override {
    return to_.AskAtFailedQuery(loan, statement, error, driver_error);
  }

 private:
  RunObserver& to_;
  bool holding_ = false;
  std::vector<std::string> held_;  // bounded as what the run tells is: by the bad loans
};

// The run that shard o.shard joins or begins, committed in a transaction of
// its own (run/shard_run.h), or none when the period cannot be run: the
// run's own checks then refuse it with their messages. A new run holds the
// warnings of the payroll's checks, which `warnings` gets: the shard tells
// them without checking the payroll's loans again.
std::optional<std::int64_t> ClaimShardRun(Database& db, const RunOptions& o,
                                          std::vector<Problem>& warnings) {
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
    warnings = checks.warnings;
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

// One run of `o.period`, or of its shard o.shard, in one transaction, step
// by step: the period read (Open), the loans' readers started (StartReaders),
// the payroll type checked (Check), the run begun in the store (Begin), the
// loans called (CallLoans) and the run stored (Finish). An Error from any
// step, or the object going away before Finish, rolls back everything.
class PeriodRun {
 public:
  // `claimed`: the warnings that a shard's claim of its run found, told in
  // place of checking the loans again.
  PeriodRun(Database& db, const RunOptions& o, std::chrono::steady_clock::time_point started,
            std::optional<std::vector<Problem>> claimed)
      : claimed_(std::move(claimed)),
        db_(db),
        o_(o),
        outer_(o.observer != nullptr ? *o.observer : silent_),
        observer_(outer_),
        started_(started),
        transaction_(db, TransactionKind(o), WriteOptionsOf(o)),
        reader_(db) {}

  // Reads the period, refusing one that is posted or comes before a posted
  // one, and counts its loans (a shard's: those of its range).
  void Open();
  // Starts the workers of --jobs, or the readers ahead of the calls in one
  // process: they read the database as committed before the run, and work
  // while Check runs. A period that Check refuses ends them unread.
  void StartReaders();
  // Checks the payroll type as a whole (input/checks.h): its impossible
  // rows refuse the run with the period's own problems; the implausible ones
  // are told, counted and stored with the run. A writing run checks its
  // loans in parts beside its first loans (ChecksInParts), and tells their
  // warnings once the parts are done (Warn).
  void Check();
  // Fills in the summary's heading, tells the observer, sets up the call
  // step in one process, and begins the run in the store: its RUN row, or
  // for a shard the run `shard_run` that it joins (0: none, which refuses
  // the shard).
  void Begin(std::int64_t shard_run);
  // Calls the plug-in for every good loan, in the workers or here. Once a
  // loan is bad and the run is to be refused, the loans after it are only
  // checked, so that every problem is told. Returns where the run stopped
  // at a stop message, if it did.
  std::optional<RunStop> CallLoans();
  // Refuses the run when a loan was bad, or stores it: the summary's totals,
  // who ran it, the commit.
  RunSummary Finish();

  // What the run has counted so far.
  const RunSummary& summary() const { return summary_; }

 private:
  static Transaction::Kind TransactionKind(const RunOptions& o) {
    // The shards of a run may write at the same time where the database
    // allows it: each writes rows of its own loans only.
    return o.dry_run ? Transaction::Kind::kRead
           : o.shard ? Transaction::Kind::kWriteShared
                     : Transaction::Kind::kWrite;
  }
  static WriteOptions WriteOptionsOf(const RunOptions& o) {
    // The workers and reading commands started meanwhile read the database
    // as committed, and the run's changes are not held in its memory.
    WriteOptions write;
    write.readers_never_wait = true;
    write.bulk = true;
    // The run's rows refer to its own RUN row, its period and the loans it
    // read, in its transaction: RunStore checks what its deletes leave.
    write.unchecked_references = true;
    write.messages = o.messages;
    write.command = "run";
    return write;
  }
  std::int64_t total() const { return range_ ? range_->count : *period_loans_; }
  // What the call did for `loan`: counted, told, stored.
  void Account(const LoanCase& loan, const CallResult& result);
  // Counts a loan seen: one with problems is rejected, one called (and not
  // refused by an earlier bad loan) accounted.
  void Seen(const LoanCase& loan, const CallResult* result);
  std::optional<RunStop> CallInWorkers();
  std::optional<RunStop> CallHere();
  // The total of a concept, by its host code: a run's rows have a few
  // concepts, and each row finds its total without a text made for it.
  struct Total {
    RunSummary::ConceptTotal* summary;
    ShownTotal shown;
  };
  Total& TotalOf(const std::string& concept_code) {
    auto [it, fresh] = totals_.try_emplace(concept_code, Total{nullptr, ShownTotal(0)});
    if (fresh) {
      it->second = Total{&summary_.concepts[latin1::ToUtf8(concept_code)],
                         ShownTotal(summary_.money.decimals)};
    }
    return it->second;
  }
  // Tells the warnings once the checks are done (at once, unless they are
  // in parts and still at work: then at the first batch that finds them
  // done, or, with `wait`, now), and stores them with the run once it has
  // begun.
  void Warn(bool wait);

  const std::optional<std::vector<Problem>> claimed_;
  Database& db_;
  const RunOptions& o_;
  RunObserver silent_;
  RunObserver& outer_;
  UntilWarned observer_;  // outer_, holding what the loans tell till the warnings are told
  std::chrono::steady_clock::time_point started_;
  Transaction transaction_;
  LoanCaseReader reader_;
  PeriodCase period_;
  std::optional<LoanRange> range_;             // a shard's loans
  std::optional<std::int64_t> period_loans_;  // the period's, for a run of it all
  bool no_loans_ = false;                     // a shard of no loans
  std::optional<RunJobs> workers_;
  std::optional<ReadAhead> ahead_;
  std::optional<ChecksInParts> checks_;
  std::vector<Problem> warnings_;
  bool warned_ = false, began_ = false, stored_warnings_ = false;
  std::string tp_calc_int_;
  RunSummary summary_;
  std::optional<RunStore> store_;
  std::unordered_map<std::string, Total> totals_;
  std::optional<CallStep> step_;
  const LoanCase* current_ = nullptr;        // the loan being called here
  std::unordered_set<std::string> reported_;  // problems told, bounded by the bad loans
  bool refusing_ = false;                     // a bad loan refuses the run
};

void PeriodRun::Open() {
  period_ = reader_.ReadPeriod(o_.period);
  if (period_.posted) {
    throw Error(ErrorKind::kBadInput, "period " + Quoted(period_.code) +
                                          " is posted: its results are final, and a posted "
                                          "period is not run again");
  }
  // A later posted period has carried the loans past this one: a run of it
  // would calculate from a later state.
  if (const std::optional<BlockingPeriod> later = LaterPostedPeriod(db_, period_)) {
    throw Error(ErrorKind::kBadInput,
                "period " + Quoted(period_.code) + " comes before " + Quoted(later->code) +
                    ", a posted period of payroll type " + Quoted(period_.payroll_type) +
                    ": the loans are carried past it, and a period is run only after the "
                    "latest posted period of its type (pgksi reopen undoes a post); nothing "
                    "was run");
  }
  // A shard reads its range of the loans only.
  if (o_.shard) {
    range_ = LoansOfShard(reader_, period_, *o_.shard);
    reader_.SetRange(range_->after, range_->last);
  }
  no_loans_ = range_ && range_->count == 0;
  // The loans of the period, counted once for the checks in parts, the
  // workers' chunks and the progress (a shard's are its range's count).
  if (!range_) period_loans_ = reader_.CountLoans(period_);
}

void PeriodRun::StartReaders() {
  if (!period_.problems.empty() || no_loans_) return;
  // Where a writing run holds the write lock and the backend keeps other
  // writers out, every other connection reads what its transaction reads
  // (input/read_ahead.h): the loans can be read ahead of the calls.
  const bool read_ahead = !o_.dry_run && WritersExcludeOneAnother(db_);
  const int jobs = o_.on_query_error == QueryErrorPolicy::kAsk ? 1 : std::max(1, o_.jobs);
  if (jobs > 1) {
    WorkerOptions w;
    w.db_path = db_.path();
    w.period = o_.period;
    w.plugin_path = o_.plugin_path;
    w.skip_invalid = o_.skip_invalid;
    w.continue_on_query_error = o_.on_query_error == QueryErrorPolicy::kContinue;
    w.ledger = o_.ledger;
    w.read_ahead = read_ahead;
    const LoanRange loans =
        range_ ? *range_ : LoanRange{std::nullopt, std::nullopt, *period_loans_};
    workers_.emplace(reader_, period_, w, jobs, loans);
    return;
  }
  // In one process, the loans are read on connections and threads of their
  // own while the run calls them.
  const std::size_t readers = ReadersAhead(total());
  if (read_ahead && readers > 0) {
    ahead_.emplace(db_.path(), period_, std::vector<LoanRange>{range_.value_or(LoanRange{})},
                   kBatch, readers);
    return;
  }
  // On a server, where other writers may commit meanwhile, the readers read
  // in the snapshot of the run's transaction, a batch ahead each: the round
  // trips of each batch's reads and the transfer of its rows, which a slow
  // link makes most of a run's time, go on while the run calls and stores
  // the batch before. Two connections carry the rows twice as fast as one
  // over a link of long round trips (each TCP connection's window grows on
  // its own), and build the batches on two cores; a reader mostly waits for
  // the server, so one helps on one core too, and one is enough for a
  // single batch. Each holds two batches at most (the one waiting, the one
  // being read), the run the one it calls.
  if (!o_.dry_run && NamesServerDatabase(db_.path())) {
    const std::string snapshot = ExportSnapshot(db_);
    if (!snapshot.empty()) {
      ahead_.emplace(db_.path(), period_, std::vector<LoanRange>{range_.value_or(LoanRange{})},
                     kServerBatch, /*readers=*/UsableCores() >= 2 && total() > std::int64_t{kServerBatch} ? 2 : 1, /*ahead=*/1,
                     snapshot);
    }
  }
}

void PeriodRun::Check() {
  // A writing run holds the write lock and has written nothing yet: the
  // loans can be checked in parts on connections of their own.
  // The parts end where the workers' chunks end, so that the loans are
  // split once.
  // The parts end where the workers' chunks end, so that the loans are
  // split once (a shard's chunks are of its range, the checks of them all).
  checks_.emplace(db_, reader_, period_, /*in_parts=*/!o_.dry_run, kLoansAPart, period_loans_,
                  workers_ && !range_ ? &workers_->bounds() : nullptr,
                  /*check_loans=*/!claimed_.has_value());
  AddNewProblems(period_.problems, checks_->problems());
  if (!period_.problems.empty()) {
    for (const Problem& p : period_.problems) observer_.Message(p.Message());
    throw Error(ErrorKind::kBadInput,
                "period " + Quoted(period_.code) +
                    " cannot be run: " + std::to_string(period_.problems.size()) +
                    " problem(s) in the rows that every loan shares (above); nothing was run "
                    "or written");
  }
}

void PeriodRun::Begin(std::int64_t shard_run) {
  RunSummary& summary = summary_;
  summary.period = period_.code;
  summary.payroll_type = period_.payroll_type;
  summary.f_ini = period_.f_ini;
  summary.f_fin = period_.f_fin;
  tp_calc_int_ = TpCalcInt(period_.system_variables);
  summary.interest_method = InterestMethodOf(period_.system_variables);
  summary.dry_run = o_.dry_run;
  summary.money = ReadMoneyFormat(db_);
  if (o_.shard) {
    summary.shard = o_.shard->index;
    summary.shards = o_.shard->count;
  }
  Warn(false);
  if (!warned_) observer_.Hold();

  if (!o_.dry_run) store_.emplace(db_);
  observer_.Started(summary, total());

  if (!workers_) {
    auto answer = [this](std::string_view statement, std::string_view error,
                         std::string_view driver_error) {
      // A statement refused because of a signal (a COPY that it ended) is
      // no failure of the ledger: the run stops, and is told as interrupted.
      if (InterruptSignal() != 0) return standin::AlertPolicy::kStop;
      switch (o_.on_query_error) {
        case QueryErrorPolicy::kStop:
          return standin::AlertPolicy::kStop;
        case QueryErrorPolicy::kContinue:
          return standin::AlertPolicy::kContinue;
        case QueryErrorPolicy::kAsk:
          break;
      }
      Warn(true);  // what was held is told before the question
      return observer_.AskAtFailedQuery(current_->n_prestamo, statement, error, driver_error);
    };
    step_.emplace(db_, o_.pgksi, answer, o_.ledger);
  }
  if (store_ && o_.shard) {
    // The run's RUN row and warnings are stored by the shard that began it.
    if (shard_run == 0) {
      throw Error(ErrorKind::kFailure, "shard " + ShardName(*o_.shard) + " of period " +
                                           Quoted(period_.code) +
                                           ": the payroll changed as the shard began; nothing "
                                           "was stored (run the shard again)");
    }
    store_->JoinShard(shard_run, period_.code, *o_.shard);
    summary.run_id = shard_run;
  } else if (store_) {
    summary.run_id =
        store_->Begin(period_.code, latin1::ToUtf8(tp_calc_int_), o_.plugin_path, UtcTimestamp());
  }
  began_ = true;
  Warn(false);
}

void PeriodRun::Warn(bool wait) {
  if (!warned_) {
    if (!wait && !checks_->Done()) return;
    warnings_ = claimed_ ? *claimed_ : checks_->Finish().warnings;
    summary_.warnings = static_cast<std::int64_t>(warnings_.size());
    for (const Problem& w : warnings_) outer_.Message("warning: " + w.Message());
    observer_.Release();
    warned_ = true;
  }
  if (began_ && !stored_warnings_) {
    // A shard's run holds the warnings of the shard that began it.
    if (store_ && !o_.shard) {
      for (const Problem& w : warnings_) store_->Warn(w);
    }
    stored_warnings_ = true;
  }
}

void PeriodRun::Account(const LoanCase& loan, const CallResult& result) {
  RunSummary& summary = summary_;
  ++summary.calculated;
  if (result.held_back) {
    ++summary.held_back;
    Note(summary.held_back_loans, loan.n_prestamo, kHeldBackNote, loan.empleado);
  }
  summary.rows += static_cast<std::int64_t>(result.rows.size());
  summary.trace_lines += static_cast<std::int64_t>(result.trace.size());
  for (const CallResult::Row& row : result.rows) {
    Total& total = TotalOf(row.concept_code);
    RunSummary::ConceptTotal& t = *total.summary;
    ++t.rows;
    t.total += row.amount;
    t.shown_total = total.shown.Add(row.amount);
  }
  if (result.alert) {
    ++summary.ledger_alerts;
    const std::string alert = latin1::ToUtf8(*result.alert);
    Note(summary.alert_loans, loan.n_prestamo, alert);
    observer_.Message("loan " + Quoted(loan.n_prestamo) +
                      ": the ledger query failed and the run went on without its pending "
                      "amounts: " +
                      alert);
  }
  if (result.loan_changed) ++summary.loans_updated;
  if (store_) store_->Store(loan, result);
  observer_.Called(period_.code, loan, result);
}

void PeriodRun::Seen(const LoanCase& loan, const CallResult* result) {
  ++summary_.loans_seen;
  if (!loan.problems.empty()) {
    RejectLoan(loan, o_, store_ ? &*store_ : nullptr, summary_, reported_, observer_);
    if (!o_.skip_invalid) refusing_ = true;
  } else if (!refusing_ && result != nullptr) {
    Account(loan, *result);
  }
}

std::optional<RunStop> PeriodRun::CallInWorkers() {
  LoanOutcome next;
  std::optional<WorkerStop> stopped;
  while (workers_->Next(next, stopped)) {
    ThrowIfInterrupted();
    Seen(next.loan, next.result ? &*next.result : nullptr);
    if (summary_.loans_seen % static_cast<std::int64_t>(kBatch) == 0) {
      observer_.Progress(summary_.loans_seen);
      Warn(false);
    }
  }
  if (stopped) return std::move(*stopped);
  return std::nullopt;
}

std::optional<RunStop> PeriodRun::CallHere() {
  // Each batch of loans is read with its ledger rows, checked, and its good
  // loans called (call/call_loans.h).
  auto next_batch = [this](std::vector<LoanCase>& batch) {
    if (ahead_) {
      ahead_->Next(batch);
    } else {
      reader_.NextLoans(period_, /*ledger=*/true,
                        NamesServerDatabase(db_.path()) ? kServerBatch : kBatch, batch);
    }
  };
  CalledLoans calls;
  calls.next = [this](const LoanCase& loan) {
    ThrowIfInterrupted();
    current_ = &loan;  // the loan that a failed ledger query is asked about
  };
  calls.seen = [this](const LoanCase& loan, const CallResult* result) { Seen(loan, result); };
  calls.batch_seen = [this] {
    observer_.Progress(summary_.loans_seen);
    Warn(false);
  };
  std::optional<RunStop> stop = payroll::CallLoans(*step_, next_batch, o_.skip_invalid, calls);
  current_ = nullptr;
  return stop;
}

std::optional<RunStop> PeriodRun::CallLoans() {
  std::optional<RunStop> stop;
  if (workers_) {
    stop = CallInWorkers();
  } else if (!no_loans_) {
    stop = CallHere();
  }
  Warn(true);
  return stop;
}

RunSummary PeriodRun::Finish() {
  RunSummary& summary = summary_;
  ahead_.reset();  // its connection closed before the commit and its checkpoint
  if (refusing_) {
    throw Error(ErrorKind::kBadInput,
                "period " + Quoted(period_.code) + ": " + std::to_string(reported_.size()) +
                    " problem(s) in the input (above) of " + std::to_string(summary.rejected) +
                    " of its " + std::to_string(summary.loans_seen) +
                    " loans; nothing was run or written (--skip-invalid runs the other loans)");
  }
  if (store_) store_->Finish(summary, UtcTimestamp());
  if (store_ && o_.shard) summary.shards_committed = ReadShards(db_, summary.run_id).committed;
  if (store_ && o_.actor != nullptr) {
    RecordShardRunner(db_, summary.run_id, o_.shard ? o_.shard->index : 1, *o_.actor);
    RecordAudit(db_, *o_.actor,
                {.action = "run",
                 .period = period_.code,
                 .run = summary.run_id,
                 .detail = (o_.shard ? "shard " + ShardName(*o_.shard) + " of " : std::string()) +
                           "run " + std::to_string(summary.run_id) + " stored"});
  }
  observer_.Finishing();
  const std::string what = (o_.shard ? "shard " + ShardName(*o_.shard) + " of " : std::string()) +
                           "run " + std::to_string(summary.run_id) + " of period " +
                           Quoted(period_.code);
  const std::string stored = what + " is stored";
  transaction_.Commit(what);
  if (store_) NoteWorkStored(stored.c_str());
  observer_.Stored();
  summary.elapsed_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  return summary;
}

// The run of `o.period`, or of its shard o.shard as part of run `shard_run`
// (0: none, for a run of the whole period, a dry run, or a period that the
// checks refuse), from `started`.
RunOutcome RunOnce(Database& db, const RunOptions& o, std::int64_t shard_run,
                   std::chrono::steady_clock::time_point started,
                   std::optional<std::vector<Problem>> claimed = std::nullopt) {
  PeriodRun run(db, o, started, std::move(claimed));
  run.Open();
  run.StartReaders();
  run.Check();
  run.Begin(shard_run);
  RunOutcome outcome;
  outcome.stopped = run.CallLoans();
  if (outcome.stopped) {
    outcome.summary = run.summary();
    return outcome;  // the transaction rolls back as the run goes away
  }
  outcome.summary = run.Finish();
  return outcome;
}

// The run of RunPeriod, not audited.
RunOutcome RunUnaudited(Database& db, const RunOptions& o) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<Problem> warnings;
  const std::int64_t shard_run =
      o.shard && !o.dry_run ? ClaimShardRun(db, o, warnings).value_or(0) : 0;
  if (shard_run == 0) return RunOnce(db, o, 0, started);
  try {
    return RunOnce(db, o, shard_run, started, std::move(warnings));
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
