// eval/outcome.h: what one call of PGKSI did, and its JSON form.
#ifndef PGKSI_EVAL_OUTCOME_H_
#define PGKSI_EVAL_OUTCOME_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "standin/host.h"

namespace pgksi::eval {

struct ResultRow {
  std::string concept_code;  // Concepto as stored (host text)
  double amount = 0;    // Valor
};

// Every text here is a host text (ISO 8859-1).
struct Outcome {
  std::vector<ResultRow> rows;
  std::vector<std::string> trace;      // RRU:Texto of each record, trailing blanks removed
  std::uint32_t f_ult_int = 0;         // MSP:F_Ult_Int after the call (packed DATE)
  std::int32_t per_i = 0;              // MSP:Per_I after the call
  std::vector<standin::HostCall> host_calls;
  std::optional<std::string> alert;
  std::optional<std::string> clipboard;
  bool stopped = false;
};

// Gathers the outcome from the calling thread's host and the process's
// result queue, with the host calls in `calls`.
Outcome CollectOutcome(const std::vector<standin::HostCall>& calls, bool stopped);

// The outcome as one JSON object, keys in the order rows, trace, loan,
// host_calls, alert, clipboard, stopped; one key per line and one row, trace
// line or host call per line. Amounts are the shortest decimals that read back
// as the same double, texts UTF-8, dates "YYYY-MM-DD" or null. Ends with a
// newline.
std::string FormatOutcome(const Outcome& outcome);

}  // namespace pgksi::eval

#endif  // PGKSI_EVAL_OUTCOME_H_
