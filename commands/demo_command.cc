/*
 * Has WriteDemoDatabase create the demo payroll and words its counts as one line for the user.
 */
#include "commands/demo_command.h"

#include <cstdio>

#include "store/database.h"

namespace pgksi::payroll {

DemoResult DemoCommand(const DemoRequest& request) {
  DemoResult result;
  // Only the result carries the shown form of the name; the database is written under request.db
  // itself.
  result.db = ShownDatabaseName(request.db);
  result.options = request.options;
  result.counts = WriteDemoDatabase(request.db, request.options, request.replace, request.stop);
  return result;
}

std::string DemoText(const DemoResult& r) {
  if (r.options.schema_only) return "pgksi demo: wrote " + r.db + ": the payroll schema, no rows\n";
  const DemoCounts& c = r.counts;
  // The text is about 90 characters and each of the eight numbers at most 20, so 512 bytes hold
  // it. The database name has no such bound and is joined on outside the buffer.
  char counts[512];
  std::snprintf(counts, sizeof counts,
                ": %lld payroll types, %lld periods, %lld concepts, %lld employees, %lld loans, "
                "%lld ledger rows, %lld balances (seed %llu)\n",
                static_cast<long long>(c.payroll_types), static_cast<long long>(c.periods),
                static_cast<long long>(c.concepts), static_cast<long long>(c.employees),
                static_cast<long long>(c.loans), static_cast<long long>(c.ledger_rows),
                static_cast<long long>(c.balances),
                static_cast<unsigned long long>(r.options.seed));
  return "pgksi demo: wrote " + r.db + counts;
}

}  // namespace pgksi::payroll
