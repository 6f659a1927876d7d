// commands/eval_command.h: `pgksi eval`, one loan case through the plug-in:
// an in-memory host set up from the case (call/host_session.h), one call of
// PGKSI, and what it did (call/call_outcome.h; commands/eval_outcome.h writes it as
// JSON).
#ifndef PGKSI_COMMANDS_EVAL_COMMAND_H_
#define PGKSI_COMMANDS_EVAL_COMMAND_H_

#include <string>

#include "call/call_outcome.h"
#include "commands/status.h"

namespace pgksi::payroll {

struct EvalRequest {
  std::string case_json;    // the case (docs/eval-format)
  std::string plugin_path;  // the plug-in to call
};

struct EvalResult {
  // kStopped: the case answered "stop" at the alert; the outcome shows what
  // happened until then (stopped: true).
  CommandStatus status = CommandStatus::kDone;
  Outcome outcome;
};

// Reads the case, loads the plug-in, sets up the calling thread's host from
// the case and calls PGKSI once. Throws Error: kBadInput for a refused case
// (before the plug-in is looked at), naming the key and the problem;
// kFailure when the plug-in does not load or the host fails during the
// call (memory running out).
EvalResult EvalCommand(const EvalRequest& request);

}  // namespace pgksi::payroll

#endif  // PGKSI_COMMANDS_EVAL_COMMAND_H_
