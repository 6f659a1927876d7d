// call/host_session.h: the calling thread's host, set up for one case in
// memory: what `pgksi eval` and `pgksi explain` call the plug-in on.
#ifndef PGKSI_CALL_HOST_SESSION_H_
#define PGKSI_CALL_HOST_SESSION_H_

#include <memory>
#include <vector>

#include "model/loan.h"
#include "standin/host.h"
#include "standin/ledger.h"
#include "store/database.h"

namespace pgksi::payroll {

// The ledger of case `c`, as the plug-in's statement reads it wherever a
// case is called (`pgksi eval`, `pgksi explain`, a schedule of a case): a
// database in memory whose table LIB holds the case's rows, or without the
// table when the case has none (`has_ledger_table`), so that the query
// fails as on a host whose database lacks it. Throws Error(kFailure),
// "cannot open the ledger database: ..." or "cannot set up the ledger
// database: " and the step that failed.
Database CaseLedger(const payroll::Loan& c);

// Fills the calling thread's ThreadHost from a case with payroll::FillHost (call/host_fill.h), then
// selects its MemoryCalcLibrary and adds an in-memory database with
// the table LIB and the case's rows (or without the table, or a failing
// ledger), the alert policy, and a log of every host call. Empties the
// process's result queue (under serialized appends: of the rows this thread
// appended).
//
// The session owns the database and the log; its destructor detaches both
// from the ThreadHost. One session at a time per thread. Throws
// std::runtime_error when the database cannot be set up.
class HostSession {
 public:
  explicit HostSession(const payroll::Loan& c);
  ~HostSession();

  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // The host calls made since the session began, in order.
  const std::vector<standin::HostCall>& calls() const { return calls_; }

 private:
  void OpenLedger(const payroll::Loan& c);
  void Detach();  // gives the ThreadHost back without the log and the ledger

  std::unique_ptr<payroll::Database> db_;
  std::unique_ptr<payroll::LedgerReader> reader_;
  std::unique_ptr<standin::Ledger> host_ledger_;  // over reader_
  std::unique_ptr<standin::Ledger> failing_ledger_;
  std::vector<standin::HostCall> calls_;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_CALL_HOST_SESSION_H_
