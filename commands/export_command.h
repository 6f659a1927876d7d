// commands/export_command.h: `pgksi export`, a table of a payroll database,
// or what its runs stored, as CSV (exchange/export.h).
#ifndef PGKSI_COMMANDS_EXPORT_COMMAND_H_
#define PGKSI_COMMANDS_EXPORT_COMMAND_H_

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "exchange/csv.h"
#include "store/database.h"

namespace pgksi::payroll {

struct ExportRequest {
  std::string db;  // the payroll database: a file or a connection text
  // A table (any case), or a listing of what the runs stored
  // (exchange/export.h: RunListings).
  std::string what;
  // With a listing: that period's rows only. A table takes none.
  std::optional<std::string> period;
  CsvDialect dialect;
  // With a listing of amounts to read (results): the amounts as stored, not
  // in the currency's minor units. A table's are always written exactly.
  bool exact = false;
};

// Writes `request.what` to `out` as CSV with a header row, in one read
// transaction, and returns the number of rows. Throws Error: kBadInput for
// an unknown table, listing or period, exact or a period with a table, or a
// period never run; kFailure when `out` cannot be written; other kinds when the
// database fails.
std::int64_t ExportCommand(const ExportRequest& request, std::ostream& out);
// The same on the connection `db`, which a front end keeps open (request.db
// is not looked at).
std::int64_t ExportCommand(Database& db, const ExportRequest& request, std::ostream& out);

// The listings' names, `last` before the last one: "results, rejected,
// warnings or held-back" for " or ".
std::string RunListingNames(const char* last);

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_EXPORT_COMMAND_H_
