// run/run_store.h: what a run writes into the payroll database.
//
// All of it goes in the caller's write transaction, so that a run is stored
// whole or not at all: the RUN row, the result rows with the rule that
// appended each (RESULT), the trace records in order (TRACE), the loans left
// out for bad input (REJECTED), the warnings (WARNING), the loans held back
// with the reason (HELD_BACK), and the two loan fields that the plug-in
// fills in its buffer, MSP.F_ULT_INT and MSP.PER_I, with what they were in
// CHANGE_LOG (store/change_log.h). The RUN row keeps the payroll's change
// count and the end of the change log as the run found them. Every
// statement is prepared once.
#ifndef PGKSI_RUN_RUN_STORE_H_
#define PGKSI_RUN_RUN_STORE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "input/loan_reader.h"
#include "call/call_step.h"
#include "input/validate.h"
#include "run/shard_run.h"
#include "base/error.h"
#include "store/change_log.h"
#include "store/loan_fields.h"

namespace pgksi::payroll {

class Database;
struct RunSummary;

// Why a loan was held back, as HELD_BACK.NOTA and the run's summary say it.
// A call held back is one that the payment-due control stopped
// (call/call_step.h): the due date of the loan's next installment is after
// the period's end. What that date is, the plug-in's own computation tells
// (`pgksi explain`, `pgksi report`).
inline constexpr const char* kHeldBackNote =
    "installment not yet due by the period's end (payment-due control)";

class RunStore {
 public:
  explicit RunStore(Database& db);
  ~RunStore();
  RunStore(const RunStore&) = delete;
  RunStore& operator=(const RunStore&) = delete;

  // Deletes the earlier results of `period` (RUN, RESULT, TRACE, REJECTED,
  // WARNING, HELD_BACK)
  // and adds its new RUN row, with the value of MSP:TpCalcInt that the calls
  // read and the plug-in's path; returns the run's ID. Texts are UTF-8.
  // REQUIRES: the period is not posted.
  std::int64_t Begin(const std::string& period, const std::string& tp_calc_int,
                     const std::string& plugin, const std::string& started);

  // The run that shard `shard` of `period` joins, in a write transaction of
  // its own that the caller commits when the run is new and rolls back when
  // it joins, as that writes nothing (run/shard_run.h), under the period's
  // lock, which the transaction holds from here to its end: the newest run
  // of the period when it has the same number of shards and the payroll's
  // change count now (and not `new_run`); otherwise a new RUN row, without
  // the earlier runs' rows being deleted yet. Throws Error(kBadInput) when
  // the newest run is of another number of shards, of the change count now
  // and complete (and not `new_run`): the new run would replace it. Returns
  // the run's ID and whether it is new (the caller then adds its warnings
  // with Warn), or none when a run of another period that another engine
  // began meanwhile took the new ID: the caller rolls back and asks again.
  struct Claim {
    std::int64_t run = 0;
    bool created = false;
  };
  std::optional<Claim> ClaimShard(const std::string& period, const ShardSpec& shard, bool new_run,
                                  const std::string& tp_calc_int, const std::string& plugin,
                                  const std::string& started);

  // Makes the rows that follow those of shard `shard` of run `run`, in the
  // shard's own transaction. Throws Error(kBadInput) when the run is no
  // longer the one the shard is to join (replaced meanwhile, or the payroll
  // changed) or the shard is committed already.
  void JoinShard(std::int64_t run, const std::string& period, const ShardSpec& shard);

  // Records that `problem` keeps the loan `n_prestamo` out of the run.
  void Reject(const std::string& n_prestamo, const Problem& problem);

  // Records `warning`, implausible input that the run went past
  // (input/checks.h), in WARNING.
  void Warn(const Problem& warning);

  // Stores what the call did for `loan`: its rows and trace, or for a loan
  // held back its HELD_BACK row; and the loan fields when the plug-in
  // changed them.
  void Store(const LoanCase& loan, const CallResult& result);

  // Completes the RUN row with the counts of `summary`: LOANS calculated,
  // ROWS, HELD back, REJECTED loans, TRACES records, WARNINGS, and records
  // the run's one shard in RUN_SHARD. After JoinShard, records the shard in
  // RUN_SHARD instead (throwing Error(kBadInput) when another engine
  // committed it first), adds its counts to the RUN row's, deletes the
  // period's earlier runs, and takes the period's lock to see that no later
  // run began (Error(kBadInput) when one did).
  void Finish(const RunSummary& summary, const std::string& finished);

 private:
  // The ID after every run's (Error when there is none).
  std::int64_t NextRunId();
  // The RESULT and TRACE rows of `result`, each with its statement.
  void StoreRows(const LoanCase& loan, const CallResult& result);
  // The UTF-8 text of the host concept code `concept_code`, made once.
  const std::string& ConceptText(const std::string& concept_code);

  struct Statements;
  Database& db_;
  std::unique_ptr<Statements> s_;
  std::optional<ChangeLog> log_;  // the run's own writes of loan fields
  LoanFields loan_fields_;        // those writes, until Finish saves them
  std::string period_;
  std::int64_t run_ = 0;
  std::optional<ShardSpec> shard_;  // set by JoinShard
  std::int64_t seq_base_ = 0;       // the numbers of the shard's rows follow it
  std::int64_t result_seq_ = 0;
  std::int64_t trace_seq_ = 0;
  // Host concept codes and their UTF-8 texts; a run has a few.
  std::unordered_map<std::string, std::string> concept_texts_;
};

// The refusal of shard `shard` of run `run` of `period`, stored already
// (at `when`, when known) by another engine.
Error ShardCommittedError(std::int64_t run, const std::string& period, const ShardSpec& shard,
                          const std::string& when);

// When shard `shard` of run `run` was stored, if it is: read in a
// transaction of its own. None also when the database cannot tell.
std::optional<std::string> ShardCommittedAt(Database& db, std::int64_t run, int shard);

}  // namespace pgksi::payroll

#endif  // PGKSI_RUN_RUN_STORE_H_
