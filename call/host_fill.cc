/*
 * Clears what the previous loan left on the calling thread's host, then copies one loan's records,
 * balances and variables into it.
 */
#include "call/host_fill.h"

#include <cstring>

#include "standin/host.h"

namespace pgksi::payroll {

void FillHost(const Loan& c) {
  standin::ThreadHost& host = standin::ThreadHost::Current();
  host.ClearRecords();
  host.ClearRuntime();
  host.TakeTrace();
  // Each copy takes its length from the loan's buffer, so the host's buffer must be at least that
  // long.
  std::memcpy(host.msp(), c.msp.data(), c.msp.size());
  std::memcpy(host.cmp(), c.cmp.data(), c.cmp.size());
  std::memcpy(host.cpr(), c.cpr.data(), c.cpr.size());
  std::memcpy(host.tnm(), c.tnm.data(), c.tnm.size());

  standin::MemoryCalcLibrary& library = host.memory_library();
  library.ClearBalances();
  library.ClearVariables();
  if (c.balance) library.SetDefaultBalance(*c.balance);
  for (const auto& [code, balance] : c.balances) library.SetBalance(code, balance);
  for (const auto& [name, value] : c.system_variables) library.SetSystemVariable(name, value);
  for (const ConceptVariable& v : c.concept_variables) {
    library.SetConceptVariable(v.concept_code, v.name, v.value);
  }
}

}  // namespace pgksi::payroll
