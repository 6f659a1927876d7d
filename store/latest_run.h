// store/latest_run.h: which of a period's runs is the period's run.
//
// RUN can hold more than one run of a period for a while: a run in shards
// adds its RUN row when its first shard claims it, and the period's earlier
// run goes only when a shard of the new one commits (run/shard_run.h). The
// period's run is then its latest: of the RUN rows of the period, the one
// with the highest ID (IDs only grow, run/run_store.h). It is the run that
// post carries into the loans, that a shard joins, that periods, report,
// case and explain show and that export results, rejected and warnings
// list.
//
// This is the one statement of that rule, for one period (LatestRun) and in
// SQL for the queries that read the latest run with their own columns, or
// the latest runs of many periods at once.
#ifndef PGKSI_STORE_LATEST_RUN_H_
#define PGKSI_STORE_LATEST_RUN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pgksi::payroll {

class Database;

// The ID of the latest run of `period` (CPR.CODIGO, UTF-8), read in the
// caller's transaction; none when the period was never run.
std::optional<std::int64_t> LatestRun(Database& db, std::string_view period);

// A subquery that gives the ID of the latest run of the period that the SQL
// expression `period` holds ("?1", "C.CODIGO"), or NULL when it has none:
//   "SELECT ... FROM RUN WHERE ID = (" + LatestRunSql("?1") + ")"
std::string LatestRunSql(std::string_view period);

// A subquery that gives the ID of the latest run of every period that was
// run: "... WHERE RUN.ID IN (" + kLatestRunsSql + ")".
inline constexpr const char* kLatestRunsSql = "SELECT max(ID) FROM RUN GROUP BY PERIODO";

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_LATEST_RUN_H_
