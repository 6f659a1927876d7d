#include "call/call_step.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "call/host_fill.h"
#include "host/records.h"
#include "base/text.h"
#include "call/host_ledger.h"
#include "standin/ledger.h"
#include "store/ledger_statement.h"

namespace pgksi::payroll {
namespace {

namespace rec = pgksi::records;

bool Blank(std::string_view t) { return TrimTrailingBlanks(t).empty(); }

// Thrown by the stop handler through the plug-in, which ends the call at
// its handler of host failures.
struct CallStopped {};

// Guards the process-wide result queue: the plug-in appends to it without a
// lock, so without serialized appends the engine lets one call at a time
// fill and empty it. With them (a service's threads) calls run at once and
// each takes the rows that its own thread appended.
std::mutex& ResultQueueLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

const char* LedgerSourceName(LedgerSource ledger) {
  switch (ledger) {
    case LedgerSource::kPlain:
      return "plain";
    case LedgerSource::kPrepared:
      return "prepared";
    case LedgerSource::kBatch:
      return "batch";
  }
  return "";
}

Error CallFailure(const std::string& quoted_loan) {
  return Error(ErrorKind::kFailure,
               "loan " + quoted_loan +
                   ": out of memory: the host could not answer a request of the plug-in during "
                   "its call, so the loan's rows may be missing; nothing was stored");
}

const char* RoleName(Role role) {
  switch (role) {
    case Role::kInterest:
      return "interest";
    case Role::kCapital:
      return "capital";
    case Role::kInsurance:
      return "insurance";
    default:
      return "";
  }
}

// The run's ledger: the table LIB of the run's connection. It remembers the
// last statement, for the message when the user stops at a failed query,
// and asks for the user's answer as soon as a query fails, before the
// plug-in shows its stop message.
//
// In kBatch it answers the per-loan statement of the loan being called from
// the rows that the loan's case holds: read in the run's transaction with
// the same columns, the same order and the same RTRIM comparison of the two
// codes, and LIB is not written by the run, so they are the rows that the
// statement would deliver.
class CallStep::Ledger : public standin::Ledger {
 public:
  Ledger(Database& db, QueryFailureAnswer answer, LedgerSource mode)
      : inner_(db.OpenLedger(mode == LedgerSource::kPlain ? LedgerMode::kPlain
                                                       : LedgerMode::kPrepared)),
        answer_(std::move(answer)),
        batch_(mode == LedgerSource::kBatch) {}

  // The loan being called, with whether its ledger rows are complete, or
  // null between calls.
  void set_loan(const Loan* loan, bool complete) {
    loan_ = loan;
    complete_ = complete;
    rows_ = nullptr;
  }

  bool Run(std::string_view statement, std::string& error, std::string& driver_error) override {
    last_statement_.assign(statement);
    rows_ = nullptr;
    if (batch_ && loan_ != nullptr && complete_ &&
        MatchLedgerStatement(statement, empleado_, n_prestamo_) &&
        SameCode(empleado_, rec::ReadText(loan_->msp.data(), rec::msp::Empleado)) &&
        SameCode(n_prestamo_, rec::ReadText(loan_->msp.data(), rec::msp::N_Prestamo))) {
      rows_ = &loan_->ledger;
      next_row_ = 0;
      ++batch_answers_;
      error.clear();
      driver_error.clear();
      return true;
    }
    if (inner_->Run(statement, error, driver_error)) return true;
    // The plug-in shows the stop message only for an error text that is not
    // blank.
    if (!Blank(error)) {
      standin::ThreadHost::Current().set_alert_policy(
          answer_(last_statement_, error, driver_error));
    }
    return false;
  }
  bool Next(standin::LedgerRow& row) override {
    if (rows_ == nullptr) return HostLedger::NextInto(*inner_, inner_row_, row);
    if (next_row_ == rows_->size()) {
      rows_ = nullptr;
      return false;
    }
    // Checked values of LIB: VALOR and APLICADO are REAL or NULL (0), MARCA
    // a host text of at most 10 characters or NULL (empty), as the host
    // reads them from the statement's row.
    const LedgerEntry& entry = (*rows_)[next_row_++];
    row.valor = entry.valor;
    row.aplicado = entry.aplicado;
    row.marca = entry.marca;
    return true;
  }
  std::string Quote(std::string_view value) override { return inner_->Quote(value); }

  const std::string& last_statement() const { return last_statement_; }
  std::uint64_t batch_answers() const { return batch_answers_; }

 private:
  // A literal's value against the loan's code in its record (both host
  // texts), as the RTRIM collation of LIB compares them: trailing blanks do
  // not count. The record holds the stored code exactly: it was checked to
  // fit its field in ISO 8859-1 when the loan was loaded.
  static bool SameCode(std::string_view literal, std::string_view code) {
    return SameText(literal, code);
  }

  std::unique_ptr<LedgerReader> inner_;
  LedgerReader::Row inner_row_;
  QueryFailureAnswer answer_;
  bool batch_;
  std::string last_statement_;
  const Loan* loan_ = nullptr;
  bool complete_ = false;
  const std::vector<LedgerEntry>* rows_ = nullptr;  // answering from these
  std::size_t next_row_ = 0;
  std::string empleado_, n_prestamo_;
  std::uint64_t batch_answers_ = 0;
};

// The host's MemoryCalcLibrary, watched: it notes how long the result queue
// was at each balance request, which tells the rows of the three rules
// apart. Each amount rule asks for the balance before it appends its row,
// the interest rule right after it has read MSP:TpCalcInt, so a row belongs
// to the rule whose balance request came last before it. Concept codes alone
// cannot tell them apart when a concept uses one code for two of them.
class CallStep::Library : public standin::CalcLibrary {
 public:
  explicit Library(standin::MemoryCalcLibrary& inner) : inner_(inner) {}

  void Begin() {
    balance_requests_.clear();
    interest_first_ = false;
  }

  double Balance(std::string_view loan, std::string_view concept_code) override {
    if (balance_requests_.empty()) {
      interest_first_ = standin::ThreadHost::Current().counts().system_variable > 0;
    }
    // The rows this call appended so far: the queue held none of this
    // thread's when the call began, and its counts were reset then.
    balance_requests_.push_back(standin::ThreadHost::Current().counts().result);
    return inner_.Balance(loan, concept_code);
  }
  std::string SystemVariable(std::string_view name, std::string_view default_value) override {
    return inner_.SystemVariable(name, default_value);
  }
  std::string ConceptVariable(std::string_view concept_code, std::string_view name) override {
    return inner_.ConceptVariable(concept_code, name);
  }

  // The rule that appended the row at `index` of the queue.
  Role RoleOf(std::size_t index) const {
    static constexpr Role kWithInterest[] = {Role::kInterest, Role::kCapital, Role::kInsurance};
    static constexpr Role kWithoutInterest[] = {Role::kCapital, Role::kInsurance};
    std::size_t request = balance_requests_.size();
    while (request > 0 && balance_requests_[request - 1] > index) --request;
    if (request == 0) return Role::kUnknown;
    const std::size_t rule = request - 1;
    if (interest_first_) return rule < 3 ? kWithInterest[rule] : Role::kUnknown;
    return rule < 2 ? kWithoutInterest[rule] : Role::kUnknown;
  }

 private:
  standin::MemoryCalcLibrary& inner_;
  std::vector<std::size_t> balance_requests_;
  bool interest_first_ = false;
};

CallStep::CallStep(Database& db, EntryPoint pgksi, QueryFailureAnswer answer,
                   LedgerSource ledger)
    : pgksi_(pgksi) {
  standin::ThreadHost& host = standin::ThreadHost::Current();
  ledger_ = std::make_unique<Ledger>(db, std::move(answer), ledger);
  library_ = std::make_unique<Library>(host.memory_library());
  host.set_call_log(nullptr);
  host.set_ledger(ledger_.get());
  host.set_library(library_.get());
  host.set_alert_policy(standin::AlertPolicy::kContinue);
  // The user's stop at the stop message unwinds the call to the plug-in's
  // own handler, which ends it there; `stopped_` tells it apart.
  host.set_stop_handler([this] {
    stopped_ = true;
    throw CallStopped();
  });
  standin::ResultQueue& queue = standin::ResultQueue::Process();
  if (queue.serialized_appends()) {
    queue.TakeAppendedHere();
    return;
  }
  std::lock_guard<std::mutex> lock(ResultQueueLock());
  queue.Clear();
  std::memset(queue.buffer(), 0, PGK_GLO_TAB_N_SIZE);
}

CallStep::~CallStep() {
  standin::ThreadHost& host = standin::ThreadHost::Current();
  host.set_ledger(nullptr);
  host.set_library(nullptr);
  host.set_alert_policy(standin::AlertPolicy::kContinue);
  host.set_stop_handler(nullptr);
}

const std::string& CallStep::last_statement() const { return ledger_->last_statement(); }

std::uint64_t CallStep::batch_answers() const { return ledger_->batch_answers(); }

CallResult CallStep::Call(const Loan& loan, bool ledger_complete) {
  standin::ThreadHost& host = standin::ThreadHost::Current();
  FillHost(loan);
  host.ResetCounts();
  host.set_alert_policy(standin::AlertPolicy::kContinue);
  library_->Begin();

  stopped_ = false;
  std::vector<standin::ResultEntry> entries;
  standin::ResultQueue& queue = standin::ResultQueue::Process();
  if (queue.serialized_appends()) {
    // The step began with none of this thread's rows in the queue, and
    // each call takes all that it appended.
    ledger_->set_loan(&loan, ledger_complete);
    host.ClearFailed();
    pgksi_();
    ledger_->set_loan(nullptr, false);
    entries = queue.TakeAppendedHere();
  } else {
    std::lock_guard<std::mutex> lock(ResultQueueLock());
    queue.Clear();
    ledger_->set_loan(&loan, ledger_complete);
    host.ClearFailed();
    pgksi_();
    ledger_->set_loan(nullptr, false);
    entries = queue.TakeAll();
  }

  CallResult result;
  result.stopped = stopped_;
  result.host_failed = host.failed();
  const unsigned char* cmp = loan.cmp.data();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    CallResult::Row row{entries[i].concept_code(), entries[i].amount(), library_->RoleOf(i)};
    // A row kept under another concept than its rule's is not this
    // plug-in's doing; it is stored without a rule, and posting leaves it be.
    const rec::Field field = row.role == Role::kInterest  ? rec::cmp::Cpt_Interes
                             : row.role == Role::kCapital ? rec::cmp::Cpt_Capital
                                                          : rec::cmp::Cpt_Seguro;
    if (row.role != Role::kUnknown &&
        TrimTrailingBlanks(rec::ReadText(cmp, field)) != TrimTrailingBlanks(row.concept_code)) {
      row.role = Role::kUnknown;
    }
    result.rows.push_back(std::move(row));
  }
  for (const std::string& record : host.TakeTrace()) {
    result.trace.emplace_back(TrimTrailingBlanks(record));
  }
  result.held_back = host.counts().balance == 0;
  result.f_ult_int = rec::ReadPackedDate(host.msp(), rec::msp::F_Ult_Int);
  result.per_i = rec::ReadLong(host.msp(), rec::msp::Per_I);
  result.loan_changed =
      result.f_ult_int != rec::ReadPackedDate(loan.msp.data(), rec::msp::F_Ult_Int) ||
      result.per_i != rec::ReadLong(loan.msp.data(), rec::msp::Per_I);
  result.alert = host.alert();
  return result;
}

}  // namespace pgksi::payroll
