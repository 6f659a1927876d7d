// Many threads call PGKSI at once, each with its own host instances: its own
// records, ledger connection, calculation library and trace. With the result
// queue's serialized appends on, every call must see only its own loan and
// produce exactly what the same loan produces when it runs alone.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "calc/pgksi.h"
#include "store/schema.h"
#include "store/sqlite/ddl.h"
#include "base/calendar.h"
#include "host/records.h"
#include "pgksi/host_abi.h"
#include "standin/host.h"
#include "standin/ledger.h"
#include "call/host_ledger.h"
#include "store/sqlite/ledger.h"

namespace pgksi::threads::testing {
namespace {

namespace rec = ::pgksi::records;
using standin::HostCall;
using standin::ResultEntry;
using standin::ResultQueue;
using standin::ThreadHost;

constexpr int kThreads = 16;
constexpr int kCallsPerThread = 200;

std::uint32_t Packed(int year, int month, int day) {
  return ::StoreDate(static_cast<std::int32_t>(calendar::ToSerial(year, month, day)));
}

std::string Code(char prefix, int index) {
  char code[8];
  std::snprintf(code, sizeof code, "%c%02d", prefix, index);
  return code;
}

// The loan of thread `index`. Loans differ in every amount, in their
// concept codes (so that each row on the shared queue tells whose it is), in
// interest method, mode and year base. Their ledgers hold rows that leave
// only 300 + index of the balance free, so the capital row depends on the
// ledger; and rows of the other loans that the statement must not select.
struct Loan {
  int index;
  std::string empleado;
  std::string n_prestamo;
  double balance;

  explicit Loan(int i)
      : index(i),
        // Every fourth employee code holds a quote, which FNSQLFMT escapes.
        empleado((i % 4 == 3 ? "O'E-" : "E-") + std::to_string(i)),
        n_prestamo("PR-" + std::to_string(i) + "/2025"),
        balance(10000 + 250.0 * i) {}

  bool day_count() const { return index % 2 == 0; }
  // One loan is held back by the payment-due control: its rows are none.
  bool held_back() const { return index == 5; }

  void FillRecords(ThreadHost& host) const {
    host.ClearRecords();
    unsigned char* msp = host.msp();
    rec::WriteText(msp, rec::msp::Empleado, empleado);
    rec::WriteText(msp, rec::msp::N_Prestamo, n_prestamo);
    rec::WritePackedDate(msp, rec::msp::F_Inicio, Packed(2025, 3, 1));
    rec::WriteReal(msp, rec::msp::Valor, 100000 + 1000.0 * index);
    rec::WriteLong(msp, rec::msp::Amortizacion, 30);  // not the payroll's 15: control runs
    rec::WriteText(msp, rec::msp::Tp_Cuota, index % 3 == 1 ? "V" : "A");
    rec::WriteReal(msp, rec::msp::Tasa, 12 + index);
    rec::WritePackedDate(msp, rec::msp::F_Ult_Dscto,
                         held_back() ? Packed(2025, 3, 1) : Packed(2025, 2, 1));
    // Every fourth loan is new to the day-count method: the call fills
    // MSP:F_Ult_Int and MSP:Per_I in this thread's loan buffer.
    if (index % 4 != 0) {
      rec::WritePackedDate(msp, rec::msp::F_Ult_Int, Packed(2025, 2, 1));
      rec::WriteLong(msp, rec::msp::Per_I, 30);
    }
    rec::WriteReal(msp, rec::msp::Cuota, 1000 + 10.0 * index);
    rec::WriteReal(msp, rec::msp::Tasa_Seg, 1.5);
    rec::WriteText(msp, rec::msp::Base_Int, index % 3 == 0 ? "J" : "");

    unsigned char* cmp = host.cmp();
    rec::WriteText(cmp, rec::cmp::Cpt_Capital, Code('C', index));
    rec::WriteText(cmp, rec::cmp::Cpt_Interes, Code('I', index));
    rec::WriteText(cmp, rec::cmp::Cpt_Seguro, Code('S', index));
    rec::WritePackedDate(host.cpr(), rec::cpr::F_Ini, Packed(2025, 3, 1));
    rec::WritePackedDate(host.cpr(), rec::cpr::F_Fin, Packed(2025, 3, 15));
    rec::WriteReal(host.tnm(), rec::tnm::Dias, 15);
    rec::WriteReal(host.tnm(), rec::tnm::Fac_Seg, 1);
    rec::WriteReal(host.tnm(), rec::tnm::Div_Seg, 30);
  }

  void FillLibrary(standin::MemoryCalcLibrary& library) const {
    library.ClearBalances();
    library.ClearVariables();
    library.SetDefaultBalance(balance);
    library.SetSystemVariable("MSP:TpCalcInt", day_count() ? "D" : "N");
    library.SetConceptVariable(Code('C', index), "Msp:DebugPgKSI", "1");
    library.SetConceptVariable(Code('C', index), "Msp:CtlPag", "S");
  }
};

// One thread's own ledger: an in-memory database on its own connection.
class LedgerDb {
 public:
  explicit LedgerDb(const Loan& loan) {
    sqlite3_open(":memory:", &db_);
    sqlite3_exec(db_, pgksi::payroll::LedgerTableSql().c_str(), nullptr, nullptr, nullptr);
    // This loan's rows: 300 + index of the balance left free.
    Add(loan.empleado, loan.n_prestamo, loan.balance - 1000, 0, "M");
    Add(loan.empleado, loan.n_prestamo, 1500, 800 + loan.index, "M");
    Add(loan.empleado, loan.n_prestamo, 99999, 0, "");  // unmarked: does not count
    // The other loans' rows, crossed with this loan's employee and number:
    // any of them selected would leave no capital at all.
    for (int j = 0; j < kThreads; ++j) {
      if (j == loan.index) continue;
      const Loan other(j);
      Add(other.empleado, other.n_prestamo, 1e6, 0, "M");
      Add(loan.empleado, other.n_prestamo, 1e6, 0, "M");
      Add(other.empleado, loan.n_prestamo, 1e6, 0, "M");
    }
  }
  ~LedgerDb() { sqlite3_close(db_); }
  LedgerDb(const LedgerDb&) = delete;
  LedgerDb& operator=(const LedgerDb&) = delete;

  sqlite3* get() const { return db_; }

 private:
  void Add(const std::string& empleado, const std::string& n_prestamo, double valor,
           double aplicado, const char* marca) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO LIB VALUES (?, ?, '2025-01-31', ?, ?, ?)", -1, &stmt,
                       nullptr);
    sqlite3_bind_text(stmt, 1, empleado.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, n_prestamo.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(stmt, 3, valor);
    sqlite3_bind_double(stmt, 4, aplicado);
    sqlite3_bind_text(stmt, 5, marca, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) != SQLITE_DONE) ADD_FAILURE() << sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
  }

  sqlite3* db_ = nullptr;
};

// What one call left on its thread's host.
struct CallResult {
  std::vector<std::string> trace;
  std::vector<HostCall> calls;
  std::array<unsigned char, PGK_MSP_RECORD_SIZE> msp{};
};

bool SameCalls(const std::vector<HostCall>& a, const std::vector<HostCall>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].op != b[i].op || a[i].args != b[i].args || a[i].result != b[i].result) return false;
  }
  return true;
}

// Sets up the calling thread's host for `loan` and calls PGKSI on it.
class LoanRunner {
 public:
  explicit LoanRunner(const Loan& loan)
      : loan_(loan), host_(ThreadHost::Current()), db_(loan), reader_(db_.get()) {
    host_.ClearRuntime();
    host_.TakeTrace();
    host_.set_library(nullptr);
    loan_.FillLibrary(host_.memory_library());
    host_.set_ledger(&ledger_);
    host_.set_call_log(&log_);
  }
  ~LoanRunner() {
    host_.set_call_log(nullptr);
    host_.set_ledger(nullptr);
  }
  LoanRunner(const LoanRunner&) = delete;
  LoanRunner& operator=(const LoanRunner&) = delete;

  // The engine loads the loan afresh before every call.
  CallResult Call() {
    loan_.FillRecords(host_);
    log_.clear();
    PGKSI();
    CallResult r;
    r.trace = host_.TakeTrace();
    r.calls = log_;
    std::copy(host_.msp(), host_.msp() + PGK_MSP_RECORD_SIZE, r.msp.begin());
    return r;
  }

 private:
  const Loan& loan_;
  ThreadHost& host_;
  LedgerDb db_;
  pgksi::payroll::SqliteLedger reader_;
  pgksi::payroll::HostLedger ledger_{reader_};
  std::vector<HostCall> log_;
};

struct Row {
  std::string concept_code;
  double amount;
  bool operator==(const Row&) const = default;
};

// Which loan a row belongs to: the number in its concept code.
int Owner(const ResultEntry& e) { return std::stoi(e.concept_code().substr(1)); }

class ConcurrentCallsTest : public ::testing::Test {
 protected:
  ConcurrentCallsTest() {
    ResultQueue::Process().Clear();
    ResultQueue::Process().set_serialized_appends(true);
  }
  ~ConcurrentCallsTest() override {
    ResultQueue::Process().set_serialized_appends(false);
    ResultQueue::Process().Clear();
  }
};

TEST_F(ConcurrentCallsTest, EveryCallSeesOnlyItsOwnLoanLedgerAndTrace) {
  std::vector<Loan> loans;
  for (int i = 0; i < kThreads; ++i) loans.emplace_back(i);

  // Each loan run alone, one after the other, on this thread.
  std::vector<CallResult> alone(kThreads);
  std::vector<std::vector<Row>> alone_rows(kThreads);
  for (const Loan& loan : loans) {
    LoanRunner runner(loan);
    alone[loan.index] = runner.Call();
    for (const ResultEntry& e : ResultQueue::Process().TakeAppendedHere()) {
      alone_rows[loan.index].push_back({e.concept_code(), e.amount()});
    }
  }
  // The fixture does what it means to: the ledger drives the capital, the
  // held-back loan appends nothing, the new day-count loan fills its buffer.
  for (const Loan& loan : loans) {
    SCOPED_TRACE("loan " + std::to_string(loan.index));
    if (loan.held_back()) {
      EXPECT_TRUE(alone_rows[loan.index].empty());
      EXPECT_EQ(alone[loan.index].trace.size(), 2u);  // start line and control line
      continue;
    }
    ASSERT_GE(alone_rows[loan.index].size(), 2u);
    bool capital_from_ledger = false;
    for (const Row& r : alone_rows[loan.index]) {
      capital_from_ledger |= r == Row{Code('C', loan.index), 300.0 + loan.index};
    }
    EXPECT_TRUE(capital_from_ledger);
    ASSERT_FALSE(alone[loan.index].trace.empty());
    EXPECT_NE(alone[loan.index].trace[0].find(loan.n_prestamo), std::string::npos);
  }
  EXPECT_EQ(::LoadDate(rec::ReadPackedDate(alone[0].msp.data(), rec::msp::F_Ult_Int)),
            calendar::ToSerial(2025, 3, 1));

  // All loans at once, each on its own thread, many calls each.
  struct Seen {
    int calls = 0;
    int wrong_trace = 0;
    int wrong_calls = 0;
    int wrong_msp = 0;
    std::vector<ResultEntry> rows;  // what the thread appended, taken at its end
  };
  std::vector<Seen> seen(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (const Loan& loan : loans) {
    threads.emplace_back([&, &loan = loan] {
      LoanRunner runner(loan);
      const CallResult& expected = alone[loan.index];
      Seen& s = seen[loan.index];
      start.arrive_and_wait();
      for (int k = 0; k < kCallsPerThread; ++k) {
        const CallResult r = runner.Call();
        ++s.calls;
        s.wrong_trace += r.trace != expected.trace;
        s.wrong_calls += !SameCalls(r.calls, expected.calls);
        s.wrong_msp += r.msp != expected.msp;
      }
      s.rows = ResultQueue::Process().TakeAppendedHere();
    });
  }
  for (std::thread& t : threads) t.join();

  for (const Loan& loan : loans) {
    const Seen& s = seen[loan.index];
    SCOPED_TRACE("loan " + std::to_string(loan.index));
    EXPECT_EQ(s.calls, kCallsPerThread);
    EXPECT_EQ(s.wrong_trace, 0);
    EXPECT_EQ(s.wrong_calls, 0) << "host calls (balances, statement, ledger rows, appends)";
    EXPECT_EQ(s.wrong_msp, 0);
  }

  // Every row of every call, none mixed with another loan's, each loan's
  // rows in the order its calls appended them, and none left in the shared
  // queue.
  EXPECT_EQ(ResultQueue::Process().size(), 0u);
  std::map<int, std::vector<Row>> rows_by_loan;
  std::size_t total = 0;
  for (const Seen& s : seen) {
    for (const ResultEntry& e : s.rows) {
      rows_by_loan[Owner(e)].push_back({e.concept_code(), e.amount()});
      ++total;
    }
  }
  std::size_t expected_total = 0;
  for (const Loan& loan : loans) {
    std::vector<Row> expected;
    for (int k = 0; k < kCallsPerThread; ++k) {
      expected.insert(expected.end(), alone_rows[loan.index].begin(),
                      alone_rows[loan.index].end());
    }
    expected_total += expected.size();
    EXPECT_TRUE(rows_by_loan[loan.index] == expected) << "rows of loan " << loan.index;
  }
  EXPECT_EQ(total, expected_total);
}

}  // namespace
}  // namespace pgksi::threads::testing
