// Shared set-up for the calculation's tests: the calling thread's stand-in
// host with a loan ready to settle, an in-memory ledger, and readers for
// what a call left behind.
#ifndef PGKSI_TESTS_UNIT_CALC_CALC_FIXTURE_H_
#define PGKSI_TESTS_UNIT_CALC_CALC_FIXTURE_H_

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/calendar.h"
#include "store/schema.h"
#include "store/sqlite/ddl.h"
#include "host/records.h"
#include "host/text.h"
#include "pgksi/host_abi.h"
#include "standin/host.h"
#include "standin/ledger.h"
#include "call/host_ledger.h"
#include "store/sqlite/ledger.h"

namespace pgksi::calc::testing {

namespace rec = ::pgksi::records;

// Serial day number of a calendar date.
inline std::int32_t Day(int year, int month, int day) {
  return static_cast<std::int32_t>(calendar::ToSerial(year, month, day));
}

// A result row as the queue holds it.
struct Row {
  std::string concept_code;
  double amount;
  bool operator==(const Row&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.concept_code << ", " << r.amount << "}";
}

// An in-memory SQLite database holding the ledger table LIB.
class LedgerDb {
 public:
  LedgerDb() {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) ADD_FAILURE() << "cannot open :memory:";
    char* message = nullptr;
    const std::string table = payroll::LedgerTableSql();
    if (sqlite3_exec(db_, table.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << "creating LIB: " << (message ? message : "?");
    }
    sqlite3_free(message);
  }
  ~LedgerDb() { sqlite3_close(db_); }
  LedgerDb(const LedgerDb&) = delete;
  LedgerDb& operator=(const LedgerDb&) = delete;

  sqlite3* get() const { return db_; }

  // Adds a movement of `empleado`'s loan `n_prestamo` (ASCII texts).
  void AddRow(double valor, double aplicado, const std::string& marca,
              const std::string& empleado = "E-001", const std::string& n_prestamo = "PR-1",
              const std::string& fecha = "2025-01-31") {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO LIB VALUES (?, ?, ?, ?, ?, ?)", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, empleado.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, n_prestamo.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 3, fecha.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(stmt, 4, valor);
    sqlite3_bind_double(stmt, 5, aplicado);
    sqlite3_bind_text(stmt, 6, marca.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) != SQLITE_DONE) ADD_FAILURE() << sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
  }

 private:
  sqlite3* db_ = nullptr;
};

// Every test starts from a clean calling-thread host with this loan, whose
// installment is due in every period (its amortization days equal the
// payroll type's days), and leaves the host clean:
//
//   MSP  Empleado "E-001", N_Prestamo "PR-1", F_Inicio 1 March 2025,
//        Cuota 1000, Tasa 12, Tp_Cuota "A", Amortizacion 15, Base_Int ""
//        (360-day year), Valor 100000, Tasa_Seg 0
//   CMP  Cpt_Capital "CAP", Cpt_Interes "INT", Cpt_Seguro "SEG", nothing excluded
//   CPR  1 to 15 March 2025        TNM  Dias 15, Fac_Seg 1, Div_Seg 30
//   a balance of 10000 for every concept, MSP:TpCalcInt "N", tracing and
//   payment control off, an empty ledger table, and every host call logged.
class CalcTest : public ::testing::Test {
 protected:
  CalcTest() : host_(standin::ThreadHost::Current()), reader_(db_.get()) {
    Reset();
    host_.set_ledger(&ledger_);
    host_.set_call_log(&log_);

    SetText(msp(), rec::msp::Empleado, "E-001");
    SetText(msp(), rec::msp::N_Prestamo, "PR-1");
    SetDate(msp(), rec::msp::F_Inicio, Day(2025, 3, 1));
    rec::WriteReal(msp(), rec::msp::Cuota, 1000);
    rec::WriteReal(msp(), rec::msp::Tasa, 12);
    SetText(msp(), rec::msp::Tp_Cuota, "A");
    rec::WriteLong(msp(), rec::msp::Amortizacion, 15);
    rec::WriteReal(msp(), rec::msp::Valor, 100000);
    SetText(cmp(), rec::cmp::Cpt_Capital, "CAP");
    SetText(cmp(), rec::cmp::Cpt_Interes, "INT");
    SetText(cmp(), rec::cmp::Cpt_Seguro, "SEG");
    SetPeriod(Day(2025, 3, 1), Day(2025, 3, 15));
    rec::WriteReal(tnm(), rec::tnm::Dias, 15);
    rec::WriteReal(tnm(), rec::tnm::Fac_Seg, 1);
    rec::WriteReal(tnm(), rec::tnm::Div_Seg, 30);
    library().SetDefaultBalance(10000);
    library().SetSystemVariable("MSP:TpCalcInt", "N");
  }
  ~CalcTest() override { Reset(); }

  void Reset() {
    host_.Reset();
    standin::ResultQueue::Process().Clear();
  }

  unsigned char* msp() { return host_.msp(); }
  unsigned char* cmp() { return host_.cmp(); }
  unsigned char* cpr() { return host_.cpr(); }
  unsigned char* tnm() { return host_.tnm(); }
  standin::MemoryCalcLibrary& library() { return host_.memory_library(); }

  static void SetText(unsigned char* record, rec::Field f, std::string_view t) {
    ASSERT_TRUE(rec::WriteText(record, f, t)) << "text too long for its field: " << t;
  }
  static void SetDate(unsigned char* record, rec::Field f, std::int32_t serial) {
    rec::WritePackedDate(record, f, ::StoreDate(serial));
  }
  static std::int32_t GetDate(const unsigned char* record, rec::Field f) {
    return ::LoadDate(rec::ReadPackedDate(record, f));
  }
  void SetPeriod(std::int32_t f_ini, std::int32_t f_fin) {
    SetDate(cpr(), rec::cpr::F_Ini, f_ini);
    SetDate(cpr(), rec::cpr::F_Fin, f_fin);
  }
  // Switches on tracing (Msp:DebugPgKSI "1") and payment control (Msp:CtlPag
  // "S") for the capital concept.
  void TraceOn() { library().SetConceptVariable("CAP", "Msp:DebugPgKSI", "1"); }
  void ControlOn() { library().SetConceptVariable("CAP", "Msp:CtlPag", "S"); }

  // The rows on the result queue, in order.
  std::vector<Row> Rows() const {
    std::vector<Row> rows;
    for (const auto& e : standin::ResultQueue::Process().entries()) {
      rows.push_back({e.concept_code(), e.amount()});
    }
    return rows;
  }

  // The trace records added so far, trailing blanks removed.
  std::vector<std::string> TraceLines() const {
    std::vector<std::string> lines;
    for (const auto& t : host_.trace()) lines.emplace_back(text::TrimTrailingBlanks(t));
    return lines;
  }

  // How many host calls of `op` the log holds, and the first one's arguments.
  int Calls(std::string_view op) const {
    int n = 0;
    for (const auto& c : log_) n += c.op == op;
    return n;
  }
  const standin::HostCall* FirstCall(std::string_view op) const {
    for (const auto& c : log_) {
      if (c.op == op) return &c;
    }
    return nullptr;
  }

  standin::ThreadHost& host_;
  LedgerDb db_;
  pgksi::payroll::SqliteLedger reader_;
  pgksi::payroll::HostLedger ledger_{reader_};
  std::vector<standin::HostCall> log_;
};

}  // namespace pgksi::calc::testing

#endif  // PGKSI_TESTS_UNIT_CALC_CALC_FIXTURE_H_
