// call/call_outcome.h: what one call of PGKSI on the calling thread's host
// did, as read back from the host: what `pgksi eval` prints and `pgksi
// explain` explains.
#ifndef PGKSI_CALL_CALL_OUTCOME_H_
#define PGKSI_CALL_CALL_OUTCOME_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "standin/host.h"

namespace pgksi::payroll {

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
// result queue, with the host calls in `calls`. Under serialized appends the
// rows are the ones this thread appended, taken from the queue, so that
// calls on other threads may append meanwhile.
Outcome CollectOutcome(const std::vector<standin::HostCall>& calls, bool stopped);

}  // namespace pgksi::payroll

#endif  // PGKSI_CALL_CALL_OUTCOME_H_
