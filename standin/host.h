// standin/host.h: the stand-in host, seen from the programs that drive it.
//
// libpgksi_host.so provides the C interface of pgksi/host_abi.h to the
// plug-in. This header is its other face: what `pgksi eval` and the payroll
// engine use to fill the record buffers and stores before a call of PGKSI and
// to read the result queue, the trace and the runtime's state after it.
//
// Threads. Everything here except the ResultQueue is per thread: a
// ThreadHost is created for each thread on first use and lives until the
// thread ends, and ThreadInstance hands the plug-in that thread's objects. The
// ResultQueue exists once per process; a host must not run two calls of
// PGKSI that append to it at the same time, unless it turns on the queue's
// serialized appends (ResultQueue::set_serialized_appends).
//
// Texts. Every text in and out of this interface is a host text: single-byte
// ISO 8859-1, no zero bytes. Conversion to and from UTF-8 happens only where
// texts meet the database (the store's ledger readers).
#ifndef PGKSI_STANDIN_HOST_H_
#define PGKSI_STANDIN_HOST_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "pgksi/host_abi.h"
#include "standin/ledger.h"

#define PGKSI_STANDIN_API __attribute__((visibility("default")))

namespace pgksi::standin {

// ---- Host-call log ---------------------------------------------------------

// An argument or result of a host call: a text, a REAL, or a whole number
// (flag bytes and NextLedgerRow's answer).
using CallValue = std::variant<std::string, double, std::int64_t>;

// One call that the plug-in made of its host. `result` is set for the
// operations that return one (VARCPTGEN, LEERVSV, O_SLDMSP, FNSQLFMT,
// NextLedgerRow).
struct HostCall {
  std::string op;
  std::vector<CallValue> args;
  std::optional<CallValue> result;
};

// ---- Calculation library ---------------------------------------------------

// Answers the balance and variable requests of the calculation library.
// Implementations are used by one thread at a time.
class PGKSI_STANDIN_API CalcLibrary {
 public:
  virtual ~CalcLibrary();
  // O_SLDMSP: outstanding balance of `loan` for `concept_code`.
  virtual double Balance(std::string_view loan, std::string_view concept_code) = 0;
  // LEERVSV: the system-wide variable's value, or `default_value` when unset.
  virtual std::string SystemVariable(std::string_view name, std::string_view default_value) = 0;
  // VARCPTGEN: the variable's value for `concept_code`.
  virtual std::string ConceptVariable(std::string_view concept_code, std::string_view name) = 0;
};

// The in-memory calculation library that every ThreadHost starts with.
// Concept codes compare as host texts (trailing blanks ignored); variable
// names match exactly.
class PGKSI_STANDIN_API MemoryCalcLibrary : public CalcLibrary {
 public:
  MemoryCalcLibrary();
  ~MemoryCalcLibrary() override;

  // Balances by concept, whatever the loan; `default_balance` answers for
  // any other concept (0 until set).
  void SetBalance(std::string_view concept_code, double balance);
  void SetDefaultBalance(double balance);
  void ClearBalances();  // also resets the default to 0

  void SetSystemVariable(std::string_view name, std::string_view value);
  // A per-concept variable that was not set reads as "No".
  void SetConceptVariable(std::string_view concept_code, std::string_view name,
                          std::string_view value);
  void ClearVariables();

  double Balance(std::string_view loan, std::string_view concept_code) override;
  std::string SystemVariable(std::string_view name, std::string_view default_value) override;
  std::string ConceptVariable(std::string_view concept_code, std::string_view name) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// How many times the plug-in called each host operation on one thread. The
// engine reads them after a call: a call that asked for no balance was held
// back by the payment-due control. Counting costs one increment per call.
struct HostCallCounts {
  std::uint64_t balance = 0;           // O_SLDMSP
  std::uint64_t system_variable = 0;   // LEERVSV
  std::uint64_t concept_variable = 0;  // VARCPTGEN
  std::uint64_t sql_format = 0;        // FNSQLFMT
  std::uint64_t ledger_query = 0;      // RunLedgerQuery
  std::uint64_t ledger_row = 0;        // NextLedgerRow
  std::uint64_t alert = 0;             // StopAlert
  std::uint64_t clipboard = 0;         // SetClipboard
  std::uint64_t trace = 0;             // AppendTrace
  std::uint64_t result = 0;            // AppendResult
};

// ---- Runtime ---------------------------------------------------------------

// The user's answer to the stop message of a failed ledger query.
enum class AlertPolicy {
  kContinue,  // StopAlert returns and the calculation goes on
  kStop,      // StopAlert ends the program: the stop handler runs
};

// ---- The calling thread's host ---------------------------------------------

class PGKSI_STANDIN_API ThreadHost {
 public:
  // The calling thread's host, created on first use.
  static ThreadHost& Current();

  ThreadHost(const ThreadHost&) = delete;
  ThreadHost& operator=(const ThreadHost&) = delete;
  ~ThreadHost();

  // Record buffers of this thread, PGK_*_RECORD_SIZE bytes each, zeroed when
  // the host is created. Fill them with pgksi::records accessors.
  unsigned char* msp();
  unsigned char* cmp();
  unsigned char* cpr();
  unsigned char* tnm();
  unsigned char* lib();
  unsigned char* rru();
  // Sets every byte of the six record buffers to 0.
  void ClearRecords();
  // Makes this host as a new thread gets it: records zeroed, no ledger, the
  // memory library selected and emptied, trace, runtime and call counts
  // cleared, no call log, alert policy kContinue and the default stop handler,
  // no failure noted.
  void Reset();

  // The ledger that RunLedgerQuery, NextLedgerRow and FNSQLFMT use on this
  // thread. Not owned; must outlive its use. With none set, every query fails
  // with ErrorText "no ledger" and FNSQLFMT quotes in standard SQL.
  void set_ledger(Ledger* ledger);
  Ledger* ledger() const;

  // The calculation library that answers O_SLDMSP, LEERVSV and VARCPTGEN.
  // Not owned; nullptr (the default) selects memory_library().
  void set_library(CalcLibrary* library);
  MemoryCalcLibrary& memory_library();

  // Trace records that AppendTrace added on this thread, in order, each the
  // whole 1500 characters of RRU:Texto.
  const std::vector<std::string>& trace() const;
  std::vector<std::string> TakeTrace();

  // Stop message. The policy answers StopAlert; under kStop the stop handler
  // runs and must not return (the default one calls std::exit(3)). If a
  // handler returns anyway, the program ends with std::exit(3).
  void set_alert_policy(AlertPolicy policy);
  void set_stop_handler(std::function<void()> handler);
  // The last alert text and clipboard text, if any; cleared by ClearRuntime.
  const std::optional<std::string>& alert() const;
  const std::optional<std::string>& clipboard() const;
  // Forgets the alert, the clipboard and the last error.
  void ClearRuntime();

  // When set, every host call that the plug-in makes is appended to `log`
  // (not owned; nullptr turns logging off, the default).
  void set_call_log(std::vector<HostCall>* log);

  // The host calls made on this thread since it began or since the last
  // ResetCounts, whether or not a log is set.
  const HostCallCounts& counts() const;
  void ResetCounts();

  // Failures answered. When the host cannot answer a request of the plug-in
  // (memory ran out building a text, a row, a log entry; a library or ledger
  // threw), it answers what the contract allows (0, NULL, nothing done) and
  // notes the failure here. The plug-in takes such an answer for a real one
  // or ends the call quietly, so a call made while a failure was noted must
  // not be trusted: the caller clears the note before each call and checks
  // it after. The note is per thread, like the rest of this host, and
  // allocates nothing. An allocation by operator new that fails on any thread
  // is noted too (the first host installs a new-handler, unless the program
  // has one): the plug-in ends a call quietly when one of its own fails.
  bool failed() const;
  void ClearFailed();

  // Used by the C interface; not for callers of this header.
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  ThreadHost();
  std::unique_ptr<Impl> impl_;
};

// ---- The process-wide result queue GLO:TAB_N --------------------------------

// One queue entry: a copy of the whole GLO:TAB_N buffer at its append.
struct PGKSI_STANDIN_API ResultEntry {
  std::array<unsigned char, PGK_GLO_TAB_N_SIZE> bytes;
  std::string concept_code() const;  // Concepto up to its terminator
  double amount() const;            // Valor
};

// Serialized appends. The plug-in stores a row into the one buffer and then
// appends it, without a lock. With serialized appends on, ResultBuffer()
// takes a process-wide lock for the calling thread (again on a thread that
// holds it: no second lock) and that thread's next AppendResult() releases
// it, so stores and appends of calls on different threads never mix. This
// relies on the plug-in's contract (pgksi/host_abi.h): ResultBuffer() right
// before it stores a row, AppendResult() right after, nothing in between. An
// AppendResult() without a ResultBuffer() first takes the lock for the
// append alone.
//
// Under serialized appends each entry is kept with the thread that
// appended it, apart from the shared entries, until that thread takes its
// own with TakeAppendedHere (without the lock: nothing shared is read);
// entries(), size(), TakeAll() and Clear() see the shared entries alone,
// those appended without serialized appends. Without them, the queue notes
// which thread appended each shared entry, and TakeAppendedHere picks the
// calling thread's out; everything but TakeAppendedHere reads or changes
// the whole queue and wants no call appending meanwhile.
class PGKSI_STANDIN_API ResultQueue {
 public:
  static ResultQueue& Process();

  // The GLO:TAB_N buffer that ResultBuffer() hands to the plug-in.
  unsigned char* buffer();
  std::size_t size() const;
  const std::vector<ResultEntry>& entries() const;
  // Removes and returns every entry.
  std::vector<ResultEntry> TakeAll();
  void Clear();
  // Removes and returns the entries that the calling thread appended, in
  // their order, and leaves the others'. Safe while other threads' calls
  // append under serialized appends: a host that runs calls on many threads
  // at once reads each call's rows with it. Turning serialized appends on
  // or off leaves a thread's entries where they were: take them first.
  std::vector<ResultEntry> TakeAppendedHere();

  // Off by default. Turn it on or off only while no call is between its
  // ResultBuffer() and its AppendResult().
  void set_serialized_appends(bool on);
  bool serialized_appends() const;

  // Used by the C interface: the buffer for ResultBuffer(), which takes the
  // lock under serialized appends, and the append of AppendResult(), which
  // returns a copy of the new entry and releases the lock.
  unsigned char* AcquireBuffer();
  ResultEntry Append();

 private:
  ResultQueue();
  ~ResultQueue();
  struct Lock;
  std::array<unsigned char, PGK_GLO_TAB_N_SIZE> buffer_{};
  std::vector<ResultEntry> entries_;
  std::vector<std::thread::id> appenders_;  // of each entry, in step with entries_
  std::unique_ptr<Lock> lock_;
};

}  // namespace pgksi::standin

#endif  // PGKSI_STANDIN_HOST_H_
