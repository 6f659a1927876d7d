// payroll/run_host.h: the host of a run, and one call of PGKSI per loan.
//
// A RunHost sets up the calling thread's ThreadHost for a whole run: its
// ledger is the table LIB of the run's own database connection (so the
// plug-in's statement reads the ledger inside the run's transaction), its
// calculation library is the host's MemoryCalcLibrary, which Call fills for
// each loan from the loan's case exactly as `pgksi eval` fills it.
//
// Threads. Each call runs on the calling thread with that thread's host
// instances, and takes the process-wide result queue under a lock of its
// own: no two calls that append to GLO:TAB_N run at the same time, whatever
// threads a caller uses.
#ifndef PGKSI_PAYROLL_RUN_HOST_H_
#define PGKSI_PAYROLL_RUN_HOST_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eval/plugin.h"
#include "payroll/loan_case.h"
#include "standin/host.h"

struct sqlite3;

namespace pgksi::payroll {

// The rule that appended a result row.
enum class Role { kUnknown, kInterest, kCapital, kInsurance };

// "interest", "capital", "insurance", or "" for kUnknown: RESULT.ROL.
const char* RoleName(Role role);

// What one call of PGKSI did for a loan.
struct CallResult {
  struct Row {
    std::string concept_code;  // Concepto, host text
    double amount = 0;         // Valor
    Role role = Role::kUnknown;
  };
  std::vector<Row> rows;           // in the order of the queue
  std::vector<std::string> trace;  // RRU:Texto of each record, trailing blanks removed
  // Held back by the payment-due control: the call asked for no balance,
  // which every call that gets past the control does (the capital rule
  // always asks once).
  bool held_back = false;
  std::uint32_t f_ult_int = 0;  // MSP:F_Ult_Int after the call (packed DATE)
  std::int32_t per_i = 0;       // MSP:Per_I after the call
  bool loan_changed = false;    // the call changed one of those two fields
  // The stop message's text, when the ledger query failed and the run went
  // on past it.
  std::optional<std::string> alert;
};

// How the run's host answers the plug-in's ledger statement.
enum class RunLedger {
  kPlain,     // every statement compiled from its text (standin::LedgerMode::kPlain)
  kPrepared,  // the per-loan statement through one kept prepared statement
  // The per-loan statement for the loan being called, recognised exactly
  // with literals equal (under RTRIM) to the loan's EMPLEADO and N_PRESTAMO,
  // is answered from the ledger rows that the loan's case already holds
  // (LoanCase::ledger_whole); anything else runs as kPrepared.
  kBatch,
};

// "plain", "prepared", "batch".
const char* RunLedgerName(RunLedger ledger);

// Decides, for a ledger query that failed, whether the run goes on past the
// stop message that follows. Gets the statement and the two error texts
// (host texts) and returns the user's answer.
using QueryFailureAnswer = std::function<standin::AlertPolicy(
    std::string_view statement, std::string_view error, std::string_view driver_error)>;

class RunHost {
 public:
  // Sets up the calling thread's host. `db` (the run's connection) must
  // outlive the RunHost. `on_stop` runs when the answer is kStop, from
  // inside the call of PGKSI, and must not return (it ends the process).
  RunHost(sqlite3 *db, eval::EntryPoint pgksi, QueryFailureAnswer answer,
          std::function<void()> on_stop, RunLedger ledger = RunLedger::kBatch);
  // Gives the thread's host back without the run's ledger, library and stop
  // handler.
  ~RunHost();
  RunHost(const RunHost&) = delete;
  RunHost& operator=(const RunHost&) = delete;

  // Fills the host from `loan.host` (which must have no problems), calls
  // PGKSI once and returns what it did.
  CallResult Call(const LoanCase& loan);

  // The last ledger statement that the plug-in ran (host text).
  const std::string& last_statement() const;
  // How many ledger statements were answered from a loan's case (kBatch).
  std::uint64_t batch_answers() const;
  // The stop message's text, once the plug-in has shown one.
  std::optional<std::string> alert() const;

 private:
  class Ledger;
  class Library;

  eval::EntryPoint pgksi_;
  std::unique_ptr<Ledger> ledger_;
  std::unique_ptr<Library> library_;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_PAYROLL_RUN_HOST_H_
