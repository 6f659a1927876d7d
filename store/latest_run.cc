/*
 * Builds the max-ID subquery as text, and runs that same text with the period bound as its
 * parameter.
 */
#include "store/latest_run.h"

#include "store/database.h"

namespace pgksi::payroll {

std::string LatestRunSql(std::string_view period) {
  return "SELECT max(ID) FROM RUN WHERE PERIODO = " + std::string(period);
}

std::optional<std::int64_t> LatestRun(Database& db, std::string_view period) {
  Statement latest(db, LatestRunSql("?1"));
  latest.BindText(1, period);
  // An aggregate without GROUP BY yields one row even when nothing matches, so a NULL there marks
  // a period without runs.
  if (!latest.Step() || latest.IsNull(0)) return std::nullopt;
  return latest.Int(0);
}

}  // namespace pgksi::payroll
