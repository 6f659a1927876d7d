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

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_EXPLAIN_COMMAND_H_
