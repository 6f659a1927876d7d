/*
 * Brings CSV rows into a table of an existing database and words the counts. ImportCommand chooses
 * along two lines, adding or replacing and stream or file, and fills the same ImportResult in each
 * case, so that ImportText need not know where the rows came from.
 */
#include "commands/import_command.h"

#include "store/database.h"

namespace pgksi::payroll {

ImportResult ImportCommand(const ImportRequest& request) {
  Database db = Database::Open(request.db, {.busy_timeout_ms = request.busy_timeout_ms});
  ImportResult result;
  result.table = request.table;
  // A given stream wins over the path, here as in the calls below.
  result.source = request.in != nullptr ? request.name : request.path;
  result.replace = request.replace;
  if (request.replace) {
    const ImportCounts counts =
        request.in != nullptr
            ? ReplaceCsv(db, request.table, *request.in, request.name, request.dialect,
                         request.repeat, request.actor)
            : ReplaceCsv(db, request.table, request.path, request.dialect, request.repeat,
                         request.actor);
    // Replacing reports added and updated apart, and their sum is the row count: 2 added and 1
    // updated make 3 rows.
    result.added = counts.added;
    result.updated = counts.updated;
    result.rows = counts.added + counts.updated;
  } else {
    result.rows =
        request.in != nullptr
            ? ImportCsv(db, request.table, *request.in, request.name, request.dialect,
                        request.repeat, request.actor)
            : ImportCsv(db, request.table, request.path, request.dialect, request.repeat,
                        request.actor);
    // A plain import updates nothing, so every row counts as added.
    result.added = result.rows;
  }
  return result;
}

std::string ImportText(const ImportResult& r) {
  std::string text = "pgksi import: " + std::to_string(r.rows) + (r.rows == 1 ? " row" : " rows") +
                     " from " + r.source + " into " + r.table;
  if (r.replace) {
    text += ": " + std::to_string(r.updated) + " updated, " + std::to_string(r.added) + " added";
  }
  return text + "\n";
}

}  // namespace pgksi::payroll
