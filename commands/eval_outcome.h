// commands/eval_outcome.h: the JSON form of what one call of PGKSI did
// (call/call_outcome.h).
#ifndef PGKSI_COMMANDS_EVAL_OUTCOME_H_
#define PGKSI_COMMANDS_EVAL_OUTCOME_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "call/call_outcome.h"

namespace pgksi::eval {

using payroll::Outcome;
using payroll::ResultRow;

// The outcome as one JSON object, keys in the order rows, trace, loan,
// host_calls, alert, clipboard, stopped; one key per line and one row, trace
// line or host call per line. Amounts are the shortest decimals that read back
// as the same double, texts UTF-8, dates "YYYY-MM-DD" or null. Ends with a
// newline.
std::string FormatOutcome(const Outcome& outcome);

}  // namespace pgksi::eval

#endif  // PGKSI_COMMANDS_EVAL_OUTCOME_H_
