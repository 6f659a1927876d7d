// call/call_step.h: one call of PGKSI for one loan, and what it did.
//
// Threads. Each call runs on the calling thread with that thread's host
// instances. Without the queue's serialized appends it takes the
// process-wide result queue under a lock of its own: no two calls that
// append to GLO:TAB_N run at the same time, whatever threads a caller uses.
// With them (standin::ResultQueue::set_serialized_appends, turned on by a
// program before its threads call) calls on different threads run at once,
// and each takes the rows its own thread appended.
#ifndef PGKSI_CALL_CALL_STEP_H_
#define PGKSI_CALL_CALL_STEP_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "call/plugin.h"
#include "store/ledger_mode.h"
#include "model/loan.h"
#include "store/database.h"
#include "base/error.h"
#include "standin/host.h"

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
  // The stop message's text, when the ledger query failed (the run went on
  // past it, or stopped there).
  std::optional<std::string> alert;
  // The user ended the call at the stop message: the rows and trace are
  // those made until then, and the caller stores nothing.
  bool stopped = false;
  // The host could not answer one of the plug-in's requests (memory ran out)
  // and answered a default, which the plug-in took for a real answer or
  // which ended the call quietly: the rows may be missing or wrong. The
  // caller fails its work and stores nothing of it (CallFailure).
  bool host_failed = false;
};

// The error for a call whose host failed (CallResult::host_failed): kFailure,
// "out of memory" in words, naming the loan (`quoted_loan`, as the caller
// quotes N_PRESTAMO for messages).
Error CallFailure(const std::string& quoted_loan);

// Where the run's host takes the answer to the plug-in's ledger statement
// from: the store's ledger reader, which runs a statement as its
// LedgerMode says (store/ledger_mode.h), or the loan's own ledger rows.
enum class LedgerSource {
  kPlain,     // every statement compiled from its text (LedgerMode::kPlain)
  kPrepared,  // the per-loan statement through one kept prepared statement
  // The per-loan statement for the loan being called, recognised exactly
  // with literals equal (under RTRIM) to the loan's EMPLEADO and N_PRESTAMO,
  // is answered from the ledger rows that the loan model holds (when the
  // caller says they are complete); anything else runs as kPrepared.
  kBatch,
};

// Every ledger source, in the order of the list above.
inline constexpr LedgerSource kLedgerSources[] = {LedgerSource::kPlain, LedgerSource::kPrepared,
                                                  LedgerSource::kBatch};

// "plain", "prepared", "batch": the source's name, as `pgksi run --ledger`
// takes it.
const char* LedgerSourceName(LedgerSource ledger);

// Decides, for a ledger query that failed, whether the run goes on past the
// stop message that follows. Gets the statement and the two error texts
// (host texts) and returns the user's answer.
using QueryFailureAnswer = std::function<standin::AlertPolicy(
    std::string_view statement, std::string_view error, std::string_view driver_error)>;

// One call of PGKSI for one loan, on the calling thread's host: the step
// that a run in one process, each worker of a run and every other caller of
// the plug-in take for a loan.
//
// A CallStep sets up the thread's ThreadHost for a whole sequence of calls:
// its ledger is the table LIB of `db` (so the plug-in's statement reads the
// ledger inside the caller's transaction), its calculation library is the
// host's MemoryCalcLibrary, which Call fills for each loan from the loan
// model exactly as `pgksi eval` fills it.
//
// What the plug-in does not say, the step infers from what it asked of the
// host, here and nowhere else:
//   - a row's rule: each amount rule asks for the balance before it appends
//     its row, the interest rule right after it has read MSP:TpCalcInt, so a
//     row belongs to the rule whose balance request came last before it (and
//     has no rule when its concept is not that rule's concept of CMP);
//   - held back: the call asked for no balance, which every call that gets
//     past the payment-due control does (the capital rule always asks once).
//
// The stop message. When the answer to a failed ledger query is kStop, the
// host's stop at the plug-in's stop message ends the call where it stands
// (the plug-in's own handler of host failures catches the unwinding) and
// the result says `stopped`; the caller then ends its work without storing
// anything. Nothing below the command line ends the process.
class CallStep {
 public:
  // Sets up the calling thread's host. `db` must outlive the CallStep.
  CallStep(Database& db, EntryPoint pgksi, QueryFailureAnswer answer,
           LedgerSource ledger = LedgerSource::kBatch);
  // Gives the thread's host back without the step's ledger, library and
  // stop handler.
  ~CallStep();
  CallStep(const CallStep&) = delete;
  CallStep& operator=(const CallStep&) = delete;

  // Fills the host from `loan`, calls PGKSI once and returns what it did.
  // `ledger_complete` says that loan.ledger holds exactly the rows, in the
  // order, that the plug-in's per-loan statement for this loan delivers in
  // the caller's transaction: in kBatch the statement is then answered from
  // them.
  CallResult Call(const Loan& loan, bool ledger_complete);

  // The last ledger statement that the plug-in ran (host text).
  const std::string& last_statement() const;
  // How many ledger statements were answered from a loan's rows (kBatch).
  std::uint64_t batch_answers() const;

 private:
  class Ledger;
  class Library;

  EntryPoint pgksi_;
  bool stopped_ = false;  // the call in progress was stopped at the stop message
  std::unique_ptr<Ledger> ledger_;
  std::unique_ptr<Library> library_;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_CALL_CALL_STEP_H_
