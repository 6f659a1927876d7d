// Cost of one call of PGKSI on the stand-in host, in ns per call.
//
// The plug-in is linked in and called as the engine calls it, on the calling
// thread's host, for one loan in one period. Its ledger is either an
// in-memory SQLite database shaped as the payroll database keeps it (10,000
// other loans with 5 movements each, and the index on employee, loan and
// date), run in each LedgerMode, or a trivial in-memory Ledger, which shows
// what the rules and the host interface cost without a database. Each
// configuration runs for a loan with 0 and with 5 ledger rows, traced and
// not, by the normal and by the day-count interest method.
//
// A second family runs the ledger query alone (Run and the rows to the end),
// without the plug-in, in each mode.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calc/pgksi.h"
#include "store/schema.h"
#include "store/sqlite/ddl.h"
#include "base/calendar.h"
#include "host/records.h"
#include "standin/host.h"
#include "standin/ledger.h"
#include "call/host_ledger.h"
#include "store/sqlite/ledger.h"

namespace {

using pgksi::standin::Ledger;
using pgksi::payroll::LedgerMode;
using pgksi::standin::LedgerRow;
using pgksi::standin::ResultQueue;
using pgksi::payroll::SqliteLedger;
using pgksi::standin::ThreadHost;
namespace rec = pgksi::records;

constexpr int kOtherLoans = 10000;
constexpr int kRowsPerLoan = 5;
// The trace and the result queue grow with every call; they are emptied
// after this many calls, as an engine empties them between loans.
constexpr std::int64_t kDrainEvery = 256;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "pgksi_call_bench: %s\n", what.c_str());
  std::exit(1);
}

void Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    Die(std::string(sql) + ": " + (message ? message : "?"));
  }
  sqlite3_free(message);
}

std::uint32_t Packed(int year, int month, int day) {
  return pgksi::calendar::PackedFromSerial(pgksi::calendar::ToSerial(year, month, day));
}

void SetText(unsigned char* record, rec::Field f, std::string_view text) {
  if (!rec::WriteText(record, f, text)) Die("text too long for its field: " + std::string(text));
}

// Movement `i` of a loan: counted rows with amounts that leave capital to pay.
LedgerRow Movement(int i) { return LedgerRow{100.0 + i, 20.0, "P"}; }

// The ledger database: the measured loan "E-BENCH"/"PR-5" with 5 movements,
// and kOtherLoans other loans with kRowsPerLoan each. "PR-0" has none.
class LedgerDb {
 public:
  LedgerDb() {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) Die("cannot open :memory:");
    Exec(pgksi::payroll::LedgerTableSql().c_str());
    Exec("CREATE INDEX LIB_EMPLEADO_PRESTAMO_FECHA ON LIB (EMPLEADO, N_PRESTAMO, FECHA)");
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db_, "INSERT INTO LIB VALUES (?, ?, ?, ?, ?, ?)", -1, &insert,
                           nullptr) != SQLITE_OK) {
      Die(sqlite3_errmsg(db_));
    }
    auto add = [&](const std::string& empleado, const std::string& loan, int i) {
      const LedgerRow row = Movement(i);
      const std::string fecha = "2025-0" + std::to_string(1 + i % 2) + "-1" + std::to_string(i);
      sqlite3_bind_text(insert, 1, empleado.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, loan.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, fecha.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 4, row.valor);
      sqlite3_bind_double(insert, 5, row.aplicado);
      sqlite3_bind_text(insert, 6, row.marca.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) Die(sqlite3_errmsg(db_));
      sqlite3_reset(insert);
    };
    for (int i = 0; i < kRowsPerLoan; ++i) add("E-BENCH", "PR-5", i);
    for (int loan = 0; loan < kOtherLoans; ++loan) {
      for (int i = 0; i < kRowsPerLoan; ++i) {
        add("E-" + std::to_string(loan), "PR-" + std::to_string(loan), i);
      }
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }
  ~LedgerDb() { sqlite3_close(db_); }
  LedgerDb(const LedgerDb&) = delete;
  LedgerDb& operator=(const LedgerDb&) = delete;

  sqlite3* get() const { return db_; }

 private:
  void Exec(const char* sql) { ::Exec(db_, sql); }

  sqlite3* db_ = nullptr;
};

LedgerDb& Database() {
  static LedgerDb db;
  return db;
}

// A ledger that is no database: every query delivers the same rows.
class MemoryLedger : public Ledger {
 public:
  explicit MemoryLedger(int rows) {
    for (int i = 0; i < rows; ++i) rows_.push_back(Movement(i));
  }
  bool Run(std::string_view, std::string& error, std::string& driver_error) override {
    next_ = 0;
    error.clear();
    driver_error.clear();
    return true;
  }
  bool Next(LedgerRow& row) override {
    if (next_ >= rows_.size()) return false;
    row = rows_[next_++];
    return true;
  }
  std::string Quote(std::string_view value) override {
    std::string out = "'";
    for (char c : value) {
      if (c == '\'') out.push_back('\'');
      out.push_back(c);
    }
    out.push_back('\'');
    return out;
  }

 private:
  std::vector<LedgerRow> rows_;
  std::size_t next_ = 0;
};

enum class LedgerKind { kSqlitePlain, kSqlitePrepared, kMemory };

// Fills the calling thread's records with a loan whose installment is due in
// the period 1 to 15 March 2025, with interest, capital and insurance rows.
void SetUpLoan(ThreadHost& host, int ledger_rows, bool traced, bool day_count) {
  host.ClearRecords();
  host.ClearRuntime();
  host.TakeTrace();
  ResultQueue::Process().Clear();
  pgksi::standin::MemoryCalcLibrary& library = host.memory_library();
  library.ClearBalances();
  library.ClearVariables();
  library.SetDefaultBalance(10000);
  library.SetSystemVariable("MSP:TpCalcInt", day_count ? "D" : "N");
  if (traced) library.SetConceptVariable("CAP", "Msp:DebugPgKSI", "1");

  unsigned char* msp = host.msp();
  SetText(msp, rec::msp::Empleado, "E-BENCH");
  SetText(msp, rec::msp::N_Prestamo, ledger_rows == 0 ? "PR-0" : "PR-5");
  rec::WritePackedDate(msp, rec::msp::F_Inicio, Packed(2025, 1, 1));
  rec::WriteReal(msp, rec::msp::Valor, 100000);
  rec::WriteLong(msp, rec::msp::Amortizacion, 15);
  SetText(msp, rec::msp::Tp_Cuota, "A");
  rec::WriteReal(msp, rec::msp::Tasa, 12);
  rec::WriteReal(msp, rec::msp::Cuota, 1000);
  rec::WriteReal(msp, rec::msp::Tasa_Seg, 1.5);
  // Day count: interest due from the last interest date; both fields set, so
  // that the call leaves the loan as it found it and every call is the same.
  rec::WriteLong(msp, rec::msp::Per_I, 15);
  rec::WritePackedDate(msp, rec::msp::F_Ult_Int, Packed(2025, 2, 28));

  unsigned char* cmp = host.cmp();
  SetText(cmp, rec::cmp::Cpt_Capital, "CAP");
  SetText(cmp, rec::cmp::Cpt_Interes, "INT");
  SetText(cmp, rec::cmp::Cpt_Seguro, "SEG");
  rec::WritePackedDate(host.cpr(), rec::cpr::F_Ini, Packed(2025, 3, 1));
  rec::WritePackedDate(host.cpr(), rec::cpr::F_Fin, Packed(2025, 3, 15));
  rec::WriteReal(host.tnm(), rec::tnm::Dias, 15);
  rec::WriteReal(host.tnm(), rec::tnm::Fac_Seg, 1);
  rec::WriteReal(host.tnm(), rec::tnm::Div_Seg, 30);
}

void BM_Call(benchmark::State& state, LedgerKind kind, int ledger_rows, bool traced,
             bool day_count) {
  ThreadHost& host = ThreadHost::Current();
  SetUpLoan(host, ledger_rows, traced, day_count);
  std::unique_ptr<Ledger> ledger;
  std::unique_ptr<SqliteLedger> sqlite;
  if (kind == LedgerKind::kMemory) {
    ledger = std::make_unique<MemoryLedger>(ledger_rows);
  } else {
    sqlite = std::make_unique<SqliteLedger>(
        Database().get(),
        kind == LedgerKind::kSqlitePlain ? LedgerMode::kPlain : LedgerMode::kPrepared);
    ledger = std::make_unique<pgksi::payroll::HostLedger>(*sqlite);
  }
  host.set_ledger(ledger.get());

  // One call outside the timing, to check that the loan settles as meant.
  PGKSI();
  const std::size_t rows_per_call = ResultQueue::Process().size();
  const std::size_t lines_per_call = host.trace().size();
  if (rows_per_call != 3) Die("the loan appended " + std::to_string(rows_per_call) + " rows");
  if (traced != (lines_per_call > 0)) Die("the trace does not follow the switch");

  std::int64_t calls = 0;
  for (auto _ : state) {
    PGKSI();
    if (++calls % kDrainEvery == 0) {
      ResultQueue::Process().Clear();
      host.TakeTrace();
    }
  }
  state.SetItemsProcessed(calls);
  state.counters["rows_out"] = static_cast<double>(rows_per_call);
  if (sqlite != nullptr) {
    state.counters["prepared"] =
        static_cast<double>(sqlite->prepared_runs()) / static_cast<double>(calls + 1);
  }
  host.set_ledger(nullptr);
  ledger.reset();
  SetUpLoan(host, 0, false, false);
}

// The ledger query of one loan alone: Run, then every row; inside one read
// transaction held over all queries, as a whole run holds it, or each query
// in its own.
void BM_LedgerQuery(benchmark::State& state, LedgerMode mode, int ledger_rows,
                    bool one_transaction) {
  sqlite3* db = Database().get();
  if (one_transaction) Exec(db, "BEGIN");
  SqliteLedger ledger(db, mode);
  const std::string statement = "Select * from LIB  WHERE  LIB.EMPLEADO = " +
                                ledger.Quote("E-BENCH") + " AND " + " LIB.N_PRESTAMO = " +
                                ledger.Quote(ledger_rows == 0 ? "PR-0" : "PR-5") +
                                " ORDER BY LIB.FECHA";
  std::string error, driver_error;
  SqliteLedger::Row row;
  for (auto _ : state) {
    if (!ledger.Run(statement, error, driver_error)) Die("query failed: " + driver_error);
    int n = 0;
    while (ledger.Next(row)) ++n;
    if (n != ledger_rows) Die("query gave " + std::to_string(n) + " rows");
    benchmark::DoNotOptimize(row);
  }
  state.SetItemsProcessed(state.iterations());
  if (one_transaction) Exec(db, "COMMIT");
}

const char* Name(LedgerKind kind) {
  switch (kind) {
    case LedgerKind::kSqlitePlain: return "sqlite_plain";
    case LedgerKind::kSqlitePrepared: return "sqlite_prepared";
    case LedgerKind::kMemory: return "memory";
  }
  return "?";
}

void RegisterAll() {
  for (LedgerKind kind :
       {LedgerKind::kSqlitePlain, LedgerKind::kSqlitePrepared, LedgerKind::kMemory}) {
    for (int rows : {0, kRowsPerLoan}) {
      for (bool day_count : {false, true}) {
        for (bool traced : {false, true}) {
          const std::string name = std::string("Call/") + Name(kind) + "/rows:" +
                                   std::to_string(rows) + (day_count ? "/daycount" : "/normal") +
                                   (traced ? "/traced" : "/untraced");
          benchmark::RegisterBenchmark(name.c_str(), BM_Call, kind, rows, traced, day_count);
        }
      }
    }
  }
  for (LedgerMode mode : {LedgerMode::kPlain, LedgerMode::kPrepared}) {
    for (int rows : {0, kRowsPerLoan}) {
      for (bool one_transaction : {false, true}) {
        const std::string name = std::string("LedgerQuery/") +
                                 (mode == LedgerMode::kPlain ? "plain" : "prepared") + "/rows:" +
                                 std::to_string(rows) + (one_transaction ? "/one_txn" : "/own_txn");
        benchmark::RegisterBenchmark(name.c_str(), BM_LedgerQuery, mode, rows, one_transaction);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterAll();
  Database();  // built once, before any timing
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
