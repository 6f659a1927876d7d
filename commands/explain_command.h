// commands/explain_command.h: `pgksi explain`, why a loan's amounts in a
// period were what they were: one call of the diagnostic plug-in and the
// figures it worked with (explain/explanation.h).
#ifndef PGKSI_COMMANDS_EXPLAIN_COMMAND_H_
#define PGKSI_COMMANDS_EXPLAIN_COMMAND_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/status.h"
#include "explain/explanation.h"
#include "explain/observed_call.h"
#include "store/database.h"

namespace pgksi::payroll {

struct ExplainRequest {
  // The loan: the case `case_json` (a case of pgksi eval), when given; else
  // loan `loan` of `period` in the database `db` as the period's stored run
  // `run` (none: the latest) read it, or as the database holds it when the
  // period has no stored run.
  std::optional<std::string> case_json;
  std::string db;
  std::string period;
  std::string loan;
  std::optional<std::int64_t> run;
  std::string plugin_path;  // the diagnostic plug-in (libpgksi_explain.so)
  // The diagnostic plug-in loaded already by a front end that keeps it (and
  // gives it one caller at a time); when given, plugin_path is not looked at.
  const DiagnosticPlugin* diagnostic = nullptr;
};

struct ExplainResult {
  // kStopped: the call ended at the stop message of a failed ledger query,
  // and the explanation goes up to there.
  CommandStatus status = CommandStatus::kDone;
  Explanation explanation;
  std::vector<std::string> notes;
};

// Reads the loan, loads the diagnostic plug-in and explains one call of it.
// Throws Error: kBadInput for a refused case, an unknown period or loan,
// input that a run would reject (each problem named) or a run that cannot
// be rebuilt; kFailure when the plug-in does not load; other kinds when the
// database fails.
ExplainResult ExplainCommand(const ExplainRequest& request);
// The same with the loan read on the connection `db`, which a front end
// keeps open (request.db is not looked at).
ExplainResult ExplainCommand(Database& db, const ExplainRequest& request);

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_EXPLAIN_COMMAND_H_
