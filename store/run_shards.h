// store/run_shards.h: which shards of a stored run are committed.
//
// A run of a period is made of RUN.SHARDS shards (1 for a run of the whole
// period; `pgksi run --shard I/N` runs one of N, run/shard_run.h), and
// RUN_SHARD holds a row for each shard committed. The run is complete, and
// can be posted, when every shard is.
#ifndef PGKSI_STORE_RUN_SHARDS_H_
#define PGKSI_STORE_RUN_SHARDS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace pgksi::payroll {

class Database;

struct ShardState {
  int shards = 1;              // RUN.SHARDS
  std::vector<int> committed;  // RUN_SHARD.SHARD, ascending
  // The shards from 1 to `shards` that are not committed, ascending.
  std::vector<int> Missing() const;
  bool complete() const { return Missing().empty(); }
};

// The shards of run `run`, read in the caller's transaction. A database of a
// schema before shards (version 1 or 2, opened for reading) has runs of the
// whole period only, each complete.
ShardState ReadShards(Database& db, std::int64_t run);

// A list of shard numbers as text: "2, 3, 5".
std::string ShardList(const std::vector<int>& shards);

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_RUN_SHARDS_H_
