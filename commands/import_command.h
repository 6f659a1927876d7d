// commands/import_command.h: `pgksi import`, the rows of a CSV file into a
// table of a payroll database (exchange/import.h).
#ifndef PGKSI_COMMANDS_IMPORT_COMMAND_H_
#define PGKSI_COMMANDS_IMPORT_COMMAND_H_

#include <cstdint>
#include <istream>
#include <string>

#include "exchange/csv.h"
#include "exchange/import.h"
#include "store/database.h"

namespace pgksi::payroll {

struct ImportRequest {
  std::string db;     // the payroll database, which must exist: a file or a connection text
  std::string table;  // any case
  // The rows: read from `in` when given, else from the CSV file at `path`.
  std::string path;
  std::istream* in = nullptr;
  std::string name;   // what messages call `in`: "standard input"
  CsvDialect dialect;
  bool replace = false;  // update the rows whose key is in the table, add the others
  Repeat repeat = Repeat::kRefuse;
  const Actor* actor = nullptr;  // who imports: audited, imported or not
  // How long the import waits for another writer's lock.
  int busy_timeout_ms = kDefaultBusyTimeoutMs;
};

struct ImportResult {
  std::string table;   // as asked for
  std::string source;  // the file's path, or the name of `in`
  bool replace = false;
  std::int64_t rows = 0;     // every row of the file
  std::int64_t added = 0;    // the rows added: every row, but with replace
  std::int64_t updated = 0;  // with replace: the rows updated
};

// Imports every row in one write transaction, or none. Throws Error as
// ImportCsv and ReplaceCsv do, and kBadInput for a database that is missing
// or of another schema.
ImportResult ImportCommand(const ImportRequest& request);

// "pgksi import: 3 rows from FILE into TABLE" (with replace ": 1 updated,
// 2 added"), ending with a newline.
std::string ImportText(const ImportResult& result);

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_IMPORT_COMMAND_H_
