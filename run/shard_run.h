// run/shard_run.h: a period's run in shards, `pgksi run --shard I/N`.
//
// A run of a period can be made of N shards, run by N commands on one
// machine or many, each over its own range of the period's loans and in its
// own transaction. The ranges: the period's loans in the order of a run
// (N_PRESTAMO), cut into N contiguous ranges of as near the same number of
// loans as can be (shard I takes the loans at positions total * (I - 1) / N
// up to total * I / N - 1). The ranges hold still while the payroll does:
// a payroll that changes (an import, post or reopen) makes a new run.
//
// Which run a shard belongs to: the newest run of the period, when it has the
// same N and read the payroll at the same change count (RUN.CHANGE_COUNT,
// META change_count), complete or not: a shard stored in it already is
// refused, so that a shard run late or twice never replaces a run. Otherwise
// (or when asked to: RunOptions::new_run) the shard begins a new run of the
// period; but not over a run of another N that is complete and of the same
// change count, which the shard is refused rather than delete (new_run
// replaces it). The RUN row of a new run is committed on its own, before the
// shard's work, so that the shards that start meanwhile on other machines
// join it: the claims of a period's run take turns under a lock named for
// the period (TakeNamedLock, store/database.h), and so do they and the
// shards' last look at the period's runs before each commit. The shard's rows (RESULT, TRACE, REJECTED, its loan fields and
// CHANGE_LOG rows) and its RUN_SHARD row come in the shard's transaction, and
// the earlier runs of the period go when the first shard of the new run
// commits. A shard that fails or is killed leaves none of its rows.
//
// The run is complete, and can be posted, once RUN_SHARD holds all N of its
// shards; the table's key (RUN, SHARD) lets a shard commit once only.
#ifndef PGKSI_RUN_SHARD_RUN_H_
#define PGKSI_RUN_SHARD_RUN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/loan_reader.h"
#include "store/run_shards.h"

namespace pgksi::payroll {

class Database;

// Shard `index` (from 1) of `count`.
struct ShardSpec {
  int index = 1;
  int count = 1;
};

// The most shards a run has.
inline constexpr int kMaxShards = 1000;

// The numbers (RESULT.SEQ, TRACE.SEQ, CHANGE_LOG.SEQ) that shard I gives
// its rows start after (I - 1) * kShardSeqStride, so that the shards of one
// run, committed in any order or at once, number their rows apart and in the
// order of the loans. A run of the whole period numbers them from 1, as
// shard 1 does.
inline constexpr std::int64_t kShardSeqStride = 1'000'000'000;

// Parses "I/N" (whole numbers, 1 <= I <= N <= kMaxShards). On a bad text,
// returns none and sets `error` to what is wrong with it.
std::optional<ShardSpec> ParseShard(std::string_view text, std::string& error);

// "I/N".
std::string ShardName(const ShardSpec& shard);

// The loans of `shard` of `period`, in the order of a run, read in the
// caller's transaction. A shard of more shards than loans may have none
// (count 0).
LoanRange LoansOfShard(LoanCaseReader& reader, const PeriodCase& period, const ShardSpec& shard);

// The shard of the loan `n_prestamo` in run `run` of `period` (its latest
// run when none is given) when that shard is not stored yet, so that the run
// has none of the loan's rows; none when it is stored, the run is of the
// whole period, or there is no such run. Read in the caller's transaction.
std::optional<ShardSpec> UnstoredShardOfLoan(Database& db, std::string_view period,
                                             std::optional<std::int64_t> run,
                                             std::string_view n_prestamo);

// "loan 'X' is in shard 2/3 of the period's run, which is not stored yet:
// the run has no rows of it so far": the note on a loan of UnstoredShardOfLoan.
std::string UnstoredShardNote(std::string_view n_prestamo, const ShardSpec& shard);

}  // namespace pgksi::payroll

#endif  // PGKSI_RUN_SHARD_RUN_H_
