// commands/run_command.h: `pgksi run`, one payroll period through the
// plug-in (run/run.h), or one shard of its run (run/shard_run.h).
#ifndef PGKSI_COMMANDS_RUN_COMMAND_H_
#define PGKSI_COMMANDS_RUN_COMMAND_H_

#include <optional>
#include <string>

#include "call/plugin.h"
#include "commands/status.h"
#include "run/run.h"
#include "store/database.h"

namespace pgksi::payroll {

struct RunRequest {
  std::string db;           // the payroll database: a file or a connection text
  std::string period;       // CPR.CODIGO
  std::string plugin_path;  // the plug-in to load, as it is stored in the RUN row
  // The plug-in's entry point, loaded already from plugin_path by a front
  // end that keeps it; none: RunCommand loads it.
  EntryPoint pgksi = nullptr;
  bool dry_run = false;     // calculate, but write nothing (the database is only read)
  bool skip_invalid = false;
  QueryErrorPolicy on_query_error = QueryErrorPolicy::kStop;
  LedgerSource ledger = LedgerSource::kBatch;
  int jobs = 1;
  std::optional<ShardSpec> shard;
  bool new_run = false;
  // What the run tells as it goes (progress, messages, each loan's rows),
  // and asks under kAsk; none: a run that tells nothing.
  RunObserver* observer = nullptr;
  // Who runs it (store/actor.h): a run that writes is audited, stored or
  // not, and its shard records them as its runner. None: not audited.
  const Actor* actor = nullptr;
  // How long a run that writes waits for another writer's lock.
  int busy_timeout_ms = kDefaultBusyTimeoutMs;
};

struct RunResult {
  CommandStatus status = CommandStatus::kDone;  // kStopped: see `stopped`
  RunSummary summary;                           // of a run done
  std::optional<RunStop> stopped;               // where it stopped; nothing was stored
};

// Loads the plug-in, opens the database (for reading only in a dry run)
// and runs the period as RunPeriod does. Throws Error as RunPeriod does, and
// kFailure when the plug-in does not load; an interrupt at the answer to a
// failed ledger query is kInterrupted, not a stop.
RunResult RunCommand(const RunRequest& request);
// The same on the connection `db`, opened for writing (or for reading, in a
// dry run) by a front end that refuses what cannot be opened before it runs
// (request.db and busy_timeout_ms are not looked at).
RunResult RunCommand(Database& db, const RunRequest& request);

// Where a run stopped, as lines of text: "pgksi run: stopped at the stop
// message of loan 'X'; nothing was stored", the alert and the statement.
std::string RunStopText(const RunStop& stop);

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_RUN_COMMAND_H_
