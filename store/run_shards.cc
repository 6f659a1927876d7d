/*
 * Reads which shards of a run are committed, finds the missing ones in a single merge pass and
 * writes shard numbers as text.
 */
#include "store/run_shards.h"

#include "store/database.h"

namespace pgksi::payroll {

std::vector<int> ShardState::Missing() const {
  std::vector<int> missing;
  std::size_t next = 0;
  // Relies on `committed` being ascending without repeats: with 4 shards and {1, 3} committed, the
  // result is {2, 4}.
  for (int shard = 1; shard <= shards; ++shard) {
    if (next < committed.size() && committed[next] == shard) {
      ++next;
    } else {
      missing.push_back(shard);
    }
  }
  return missing;
}

ShardState ReadShards(Database& db, std::int64_t run) {
  ShardState state;
  if (db.schema_version() < 3) {
    state.committed = {1};
    return state;
  }
  Statement shards(db, "SELECT SHARDS FROM RUN WHERE ID = ?1");
  shards.BindInt(1, run);
  // Without a RUN row `shards` stays 1, so if no committed rows follow, shard 1 is missing and the
  // run is not complete.
  if (shards.Step()) state.shards = static_cast<int>(shards.Int(0));
  Statement committed(db, "SELECT SHARD FROM RUN_SHARD WHERE RUN = ?1 ORDER BY SHARD");
  committed.BindInt(1, run);
  while (committed.Step()) state.committed.push_back(static_cast<int>(committed.Int(0)));
  return state;
}

std::string ShardList(const std::vector<int>& shards) {
  std::string out;
  for (std::size_t i = 0; i < shards.size(); ++i) {
    out += (i == 0 ? "" : ", ") + std::to_string(shards[i]);
  }
  return out;
}

}  // namespace pgksi::payroll
