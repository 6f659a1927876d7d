/*
 * Copies what a call left in the thread's host and the result queue into an Outcome, so it must
 * run on the calling thread before the host is filled again.
 */
#include "call/call_outcome.h"

#include "base/text.h"
#include "host/records.h"

namespace pgksi::payroll {

namespace rec = pgksi::records;

Outcome CollectOutcome(const std::vector<standin::HostCall>& calls, bool stopped) {
  standin::ThreadHost& host = standin::ThreadHost::Current();
  Outcome o;
  standin::ResultQueue& queue = standin::ResultQueue::Process();
  if (queue.serialized_appends()) {
    // Taking empties this thread's share, so a second collection would find no rows.
    for (const standin::ResultEntry& e : queue.TakeAppendedHere()) {
      o.rows.push_back({e.concept_code(), e.amount()});
    }
  } else {
    // Only read here: the entries stay queued.
    for (const standin::ResultEntry& e : queue.entries()) {
      o.rows.push_back({e.concept_code(), e.amount()});
    }
  }
  for (const std::string& record : host.trace()) {
    o.trace.emplace_back(payroll::TrimTrailingBlanks(record));
  }
  o.f_ult_int = rec::ReadPackedDate(host.msp(), rec::msp::F_Ult_Int);
  o.per_i = rec::ReadLong(host.msp(), rec::msp::Per_I);
  o.host_calls = calls;
  o.alert = host.alert();
  o.clipboard = host.clipboard();
  o.stopped = stopped;
  return o;
}

}  // namespace pgksi::payroll
