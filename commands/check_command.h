// commands/check_command.h: `pgksi check`, the problems and warnings of a
// payroll (input/checks.h), without running anything.
#ifndef PGKSI_COMMANDS_CHECK_COMMAND_H_
#define PGKSI_COMMANDS_CHECK_COMMAND_H_

#include <optional>
#include <string>
#include <vector>

#include "commands/status.h"
#include "input/validate.h"

namespace pgksi::payroll {

struct CheckRequest {
  std::string db;                     // the payroll database: a file or a connection text
  std::optional<std::string> period;  // what a run of it checks; none: the whole payroll
};

struct CheckResult {
  CommandStatus status = CommandStatus::kDone;  // kFound when anything was found
  std::optional<std::string> period;            // as asked for
  // What was checked: "the payroll", or "payroll type 'QUI' of period 'P1'".
  std::string scope;
  // The problems (the period's own rows as a run reads them, then those of
  // its payroll type or of the payroll, then the periods' states), each once;
  // then the warnings (those of META's money first, input/checks.h CheckMoney).
  std::vector<Problem> problems;
  std::vector<Problem> warnings;
};

// Checks the payroll, or what a run of `period` checks, in one read
// transaction. Throws Error: kBadInput for an unknown period or a database
// that is missing or of another schema; other kinds when the database fails.
CheckResult CheckCommand(const CheckRequest& request);

// One line a finding, "problem: MESSAGE" then "warning: MESSAGE".
std::string CheckText(const CheckResult& result);

// "2 problems, 1 warning in the payroll" (no newline).
std::string CheckCounts(const CheckResult& result);

// The result as one JSON object on one line (docs/cli.md): the period (null
// for the whole payroll), then the problems and the warnings, each with its
// table, key, column, text and message.
std::string CheckJson(const CheckResult& result);

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_CHECK_COMMAND_H_
