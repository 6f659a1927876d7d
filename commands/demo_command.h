// commands/demo_command.h: `pgksi demo`, a payroll database holding a
// synthetic payroll (demo/demo.h).
#ifndef PGKSI_COMMANDS_DEMO_COMMAND_H_
#define PGKSI_COMMANDS_DEMO_COMMAND_H_

#include <atomic>
#include <string>

#include "demo/demo.h"

namespace pgksi::payroll {

struct DemoRequest {
  std::string db;  // the database to create: a file or a connection text
  DemoOptions options;
  bool replace = false;  // replace a database that exists
  // Looked at between loans; once set, the demo stops and writes nothing.
  const std::atomic<bool>* stop = nullptr;
};

struct DemoResult {
  std::string db;  // as it may be shown: a connection text without its password
  DemoOptions options;
  DemoCounts counts;
};

// Writes the demo database as WriteDemoDatabase does (nothing at `db` when
// it fails or is stopped). Throws Error as WriteDemoDatabase does.
DemoResult DemoCommand(const DemoRequest& request);

// "pgksi demo: wrote DB: 4 payroll types, ..., 300 balances (seed 7)", or
// for the schema alone "pgksi demo: wrote DB: the payroll schema, no rows";
// ending with a newline.
std::string DemoText(const DemoResult& result);

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_DEMO_COMMAND_H_
