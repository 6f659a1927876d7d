// The prepared ledger mode against the plain one: PGKSI runs for every loan
// in both, and everything the plug-in saw and left must be the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "calc/pgksi.h"
#include "call/host_ledger.h"
#include "store/sqlite/ledger.h"
#include "base/calendar.h"
#include "host/records.h"
#include "host_fixture.h"
#include "base/latin1.h"

namespace pgksi::standin::testing {
namespace {

namespace rec = records;

std::string Exact(double d) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%a", d);
  return buf;
}

std::string Hex(const unsigned char* bytes, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

std::string Describe(const CallValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) return '"' + *s + '"';
  if (auto* d = std::get_if<double>(&v)) return Exact(*d);
  return std::to_string(std::get<std::int64_t>(v)) + "i";
}

std::string Describe(const HostCall& c) {
  std::string out = c.op + "(";
  for (const CallValue& v : c.args) out += Describe(v) + ",";
  out += ")";
  if (c.result) out += " -> " + Describe(*c.result);
  return out;
}

// Passes everything to `inner` and writes down what it delivered: each
// query's outcome and texts, and each row exactly.
class RecordingLedger : public Ledger {
 public:
  RecordingLedger(Ledger& inner, std::vector<std::string>& events)
      : inner_(inner), events_(events) {}
  bool Run(std::string_view statement, std::string& error, std::string& driver_error) override {
    const bool ok = inner_.Run(statement, error, driver_error);
    events_.push_back(std::string(ok ? "ran" : "failed") + " [" + error + "] [" + driver_error +
                      "]");
    return ok;
  }
  bool Next(LedgerRow& row) override {
    const bool ok = inner_.Next(row);
    events_.push_back(ok ? "row " + Exact(row.valor) + " " + Exact(row.aplicado) + " [" +
                               row.marca + "]"
                         : "end");
    return ok;
  }
  std::string Quote(std::string_view value) override { return inner_.Quote(value); }

 private:
  Ledger& inner_;
  std::vector<std::string>& events_;
};

// Everything that one call of PGKSI saw of its host and left in it.
struct Outcome {
  std::vector<std::string> calls;   // host calls with arguments and results
  std::vector<std::string> ledger;  // what the ledger delivered
  std::vector<std::string> results;
  std::vector<std::string> trace;
  std::string msp;
  std::string lib;
  std::optional<std::string> alert;
  std::optional<std::string> clipboard;
};

struct Loan {
  std::string empleado;    // host texts, as stored in MSP
  std::string n_prestamo;
  bool traced = false;
  bool day_count = false;
};

// Employee codes and loan numbers that a literal must carry whole: quotes,
// statement and comment syntax, ISO 8859-1 letters, blanks at either end, and
// values that look like the pieces of the statement around them.
const char* const kEmpleados[] = {
    "E-001", "O'Brien", "'", "''", "", "x' OR '1'='1", "a';DROP TABLE LIB;--", "-- note",
    "/* c */", "*/", "back\\slash\\", "Mu\xF1oz", "\xC9\xE8\xFF\xA0", "trail   ", " lead",
    "semi;colon", "?1", "%s%Q", "\"dq\"", "tab\tnew\nline",
};
const char* const kPrestamos[] = {
    "PR-1", "PR-1   ", "", "L'1", "' ORDER BY LIB.FECHA", " AND  LIB.N_PRESTAMO = 'x",
    "PR/*1*/", "1", "\xF1-\xBF?", "'; --",
};

class LedgerDifferentialTest : public HostTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Stores for each loan its own rows, and decoys that an exact comparison
  // must leave out: the employee or loan number changed in case, with a
  // leading blank, with a character added; another employee's loan of the
  // same number. Rows keep equal dates and NULL dates, so that their order
  // comes from the database alone.
  void FillLedger(const std::vector<Loan>& loans) {
    if (GetParam()) {
      db_.Exec("CREATE INDEX LIB_EMPLEADO_PRESTAMO_FECHA ON LIB (EMPLEADO, N_PRESTAMO, FECHA)");
    }
    db_.Exec("BEGIN");
    int n = 0;
    for (const Loan& loan : loans) {
      const std::string e = latin1::ToUtf8(loan.empleado);
      const std::string p = latin1::ToUtf8(loan.n_prestamo);
      const int rows = n % 6;
      for (int i = 0; i < rows; ++i) {
        // Blanks appended in storage still match: the columns compare in RTRIM.
        const std::string stored_e = i % 2 == 1 ? e + "  " : e;
        std::optional<std::string> fecha;
        if (i != 3) fecha = i == 2 ? "2025-01-15" : "2025-01-1" + std::to_string(4 + i % 2);
        std::string marca = i == 4 ? "  " : "M";  // a blank marker does not count
        if (i != 4) marca += std::to_string(i);
        db_.AddRow(stored_e, p, fecha, 1500.1 * (i + 1) + n, i == 1 ? 1000.7 : 0.3, marca);
      }
      db_.AddRow(" " + e, p, "2025-01-01", 5000, 0, "decoy");
      db_.AddRow(e + "x", p, "2025-01-01", 5000, 0, "decoy");
      db_.AddRow(e, " " + p, "2025-01-01", 5000, 0, "decoy");
      db_.AddRow("OTHER", p, "2025-01-01", 5000, 0, "decoy");
      ++n;
    }
    db_.AddRow("o'brien", "PR-1", "2025-01-01", 5000, 0, "case");
    db_.AddRow("E-001", "pr-1", "2025-01-01", 5000, 0, "case");
    db_.AddRow("E-001", std::string(), "2025-01-01", 5000, 0, "empty");
    db_.Exec("COMMIT");
  }

  // Loads `loan` into the calling thread's records: an installment due in
  // every period, a balance of 10000, and the ledger bounding the capital.
  void LoadLoan(const Loan& loan) {
    host_.ClearRecords();
    host_.ClearRuntime();
    host_.TakeTrace();
    ResultQueue::Process().Clear();
    MemoryCalcLibrary& library = host_.memory_library();
    library.ClearBalances();
    library.ClearVariables();
    library.SetDefaultBalance(10000);
    library.SetSystemVariable("MSP:TpCalcInt", loan.day_count ? "D" : "N");
    if (loan.traced) library.SetConceptVariable("CAP", "Msp:DebugPgKSI", "1");

    unsigned char* msp = host_.msp();
    ASSERT_TRUE(rec::WriteText(msp, rec::msp::Empleado, loan.empleado));
    ASSERT_TRUE(rec::WriteText(msp, rec::msp::N_Prestamo, loan.n_prestamo));
    rec::WritePackedDate(msp, rec::msp::F_Inicio, Packed(2025, 1, 1));
    rec::WriteReal(msp, rec::msp::Valor, 100000);
    rec::WriteLong(msp, rec::msp::Amortizacion, 15);
    rec::WriteText(msp, rec::msp::Tp_Cuota, "A");
    rec::WriteReal(msp, rec::msp::Tasa, 12);
    rec::WriteReal(msp, rec::msp::Cuota, 1000);
    rec::WriteReal(msp, rec::msp::Tasa_Seg, 1.5);
    rec::WriteText(host_.cmp(), rec::cmp::Cpt_Capital, "CAP");
    rec::WriteText(host_.cmp(), rec::cmp::Cpt_Interes, "INT");
    rec::WriteText(host_.cmp(), rec::cmp::Cpt_Seguro, "SEG");
    rec::WritePackedDate(host_.cpr(), rec::cpr::F_Ini, Packed(2025, 3, 1));
    rec::WritePackedDate(host_.cpr(), rec::cpr::F_Fin, Packed(2025, 3, 15));
    rec::WriteReal(host_.tnm(), rec::tnm::Dias, 15);
    rec::WriteReal(host_.tnm(), rec::tnm::Fac_Seg, 1);
    rec::WriteReal(host_.tnm(), rec::tnm::Div_Seg, 30);
  }

  // Runs PGKSI for `loan` on `ledger` with every host call logged.
  Outcome Settle(const Loan& loan, pgksi::payroll::LedgerReader& reader) {
    Outcome out;
    LoadLoan(loan);
    pgksi::payroll::HostLedger ledger(reader);
    RecordingLedger recorder(ledger, out.ledger);
    std::vector<HostCall> log;
    host_.set_ledger(&recorder);
    host_.set_call_log(&log);
    PGKSI();
    host_.set_call_log(nullptr);
    host_.set_ledger(nullptr);
    for (const HostCall& c : log) out.calls.push_back(Describe(c));
    for (const ResultEntry& e : ResultQueue::Process().entries()) {
      out.results.push_back(Hex(e.bytes.data(), e.bytes.size()));
    }
    out.trace = host_.trace();
    out.msp = Hex(host_.msp(), PGK_MSP_RECORD_SIZE);
    out.lib = Hex(host_.lib(), PGK_LIB_RECORD_SIZE);
    out.alert = host_.alert();
    out.clipboard = host_.clipboard();
    return out;
  }

  // Settles `loan` in both modes and expects the same outcome; returns it.
  Outcome ExpectSameInBothModes(const Loan& loan) {
    const Outcome plain = Settle(loan, plain_);
    const Outcome prepared = Settle(loan, prepared_);
    const std::string who = "loan [" + loan.empleado + "] [" + loan.n_prestamo + "]";
    EXPECT_EQ(prepared.calls, plain.calls) << who;
    EXPECT_EQ(prepared.ledger, plain.ledger) << who;
    EXPECT_EQ(prepared.results, plain.results) << who;
    EXPECT_EQ(prepared.trace, plain.trace) << who;
    EXPECT_EQ(prepared.msp, plain.msp) << who;
    EXPECT_EQ(prepared.lib, plain.lib) << who;
    EXPECT_EQ(prepared.alert, plain.alert) << who;
    EXPECT_EQ(prepared.clipboard, plain.clipboard) << who;
    EXPECT_EQ(BusyStatements(), 0) << who << ": a query left open after its last row";
    return plain;
  }

  // Statements of the connection that have run and not been reset: each
  // holds a read transaction open.
  int BusyStatements() {
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db_.get(), nullptr); s != nullptr;
         s = sqlite3_next_stmt(db_.get(), s)) {
      n += sqlite3_stmt_busy(s) != 0;
    }
    return n;
  }

  static std::uint32_t Packed(int year, int month, int day) {
    return calendar::PackedFromSerial(calendar::ToSerial(year, month, day));
  }

  MemoryDb db_;
  pgksi::payroll::SqliteLedger plain_{db_.get(), pgksi::payroll::LedgerMode::kPlain};
  pgksi::payroll::SqliteLedger prepared_{db_.get(), pgksi::payroll::LedgerMode::kPrepared};
};

TEST_P(LedgerDifferentialTest, EveryLoanSettlesTheSameInBothModes) {
  std::vector<Loan> loans;
  for (const char* e : kEmpleados) {
    for (const char* p : kPrestamos) {
      const std::size_t n = loans.size();
      loans.push_back({e, p, n % 3 == 0, n % 4 == 1});
    }
  }
  FillLedger(loans);

  std::size_t rows = 0;
  int without_capital = 0;
  for (const Loan& loan : loans) {
    const Outcome o = ExpectSameInBothModes(loan);
    for (const std::string& event : o.ledger) rows += event.starts_with("row ");
    // Interest and insurance only: the pending amounts took the whole balance.
    without_capital += o.results.size() == 2;
  }
  EXPECT_EQ(plain_.prepared_runs(), 0u);
  EXPECT_EQ(prepared_.prepared_runs(), loans.size()) << "every loan's query took the kept statement";
  EXPECT_GT(rows, loans.size()) << "the loans' own rows were found";
  EXPECT_GT(without_capital, 0);
}

TEST_P(LedgerDifferentialTest, FailuresAndSchemaChangesLookTheSameInBothModes) {
  const Loan loan{"O'Brien", "PR-1", true, false};
  FillLedger({loan});
  ExpectSameInBothModes(loan);
  ASSERT_EQ(prepared_.prepared_runs(), 1u);

  // The table is replaced at one stroke by one with its columns in another
  // order: SQLite prepares the kept statement anew by itself, `*` now means
  // other columns, and the rows must still be read by name.
  db_.Exec("DROP TABLE LIB; "
           "CREATE TABLE LIB (MARCA TEXT COLLATE RTRIM, APLICADO REAL, FECHA TEXT, "
           "N_PRESTAMO TEXT COLLATE RTRIM, VALOR REAL, EMPLEADO TEXT COLLATE RTRIM); "
           "INSERT INTO LIB VALUES ('Z', 1.5, '2025-01-02', 'PR-1', 9500.25, 'O''Brien'), "
           "('Y', 0, '2025-01-01', 'PR-1 ', 0.5, 'O''Brien')");
  Outcome o = ExpectSameInBothModes(loan);
  EXPECT_EQ(o.ledger, (std::vector<std::string>{"ran [] []", "row " + Exact(0.5) + " 0x0p+0 [Y]",
                                                "row " + Exact(9500.25) + " " + Exact(1.5) + " [Z]",
                                                "end"}));
  EXPECT_EQ(prepared_.prepared_runs(), 2u);

  // The table goes away under the kept statement, and stays away.
  db_.Exec("DROP TABLE LIB");
  for (int i = 0; i < 2; ++i) {
    o = ExpectSameInBothModes(loan);
    EXPECT_EQ(o.alert, "SQL logic error LIB  no such table: LIB");
    EXPECT_EQ(o.ledger.front(), "failed [SQL logic error] [no such table: LIB]");
  }

  // A ledger that fails while it runs: LIB as a view whose amount overflows.
  db_.Exec("CREATE VIEW LIB AS SELECT 'O''Brien' AS EMPLEADO, 'PR-1' AS N_PRESTAMO, "
           "'2025-01-01' AS FECHA, abs(-9223372036854775807 - 1) AS VALOR, 0 AS APLICADO, "
           "'M' AS MARCA");
  o = ExpectSameInBothModes(loan);
  EXPECT_EQ(o.alert, "SQL logic error LIB  integer overflow");
}

INSTANTIATE_TEST_SUITE_P(Schemas, LedgerDifferentialTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Indexed" : "NoIndex"; });

// Texts that are not exactly the plug-in's statement run as they come, with
// the plain mode's outcome, and never through the kept statement.
class LedgerNearMissTest : public HostTest {};

TEST_F(LedgerNearMissTest, NearMissesOfTheLedgerStatementRunAsTheyCome) {
  MemoryDb db;
  db.Exec("CREATE TABLE LIB2 AS SELECT * FROM LIB");
  db.AddRow("E-001", "PR-1", "2025-01-02", 10, 0, "A");
  db.AddRow("E-001", "PR-1", "2025-01-01", 20, 0, "B");
  db.AddRow("E-001'", "PR-1", "2025-01-01", 40, 0, "C");
  pgksi::payroll::SqliteLedger plain(db.get(), pgksi::payroll::LedgerMode::kPlain);
  pgksi::payroll::SqliteLedger prepared(db.get());
  ASSERT_EQ(prepared.mode(), pgksi::payroll::LedgerMode::kPrepared) << "the default mode";

  const std::string exact =
      "Select * from LIB  WHERE  LIB.EMPLEADO = 'E-001' AND  LIB.N_PRESTAMO = 'PR-1' "
      "ORDER BY LIB.FECHA";
  const char* const near_misses[] = {
      "Select * from LIB  WHERE  LIB.EMPLEADO = 'E-001' AND  LIB.N_PRESTAMO = 'PR-1'  "
      "ORDER BY LIB.FECHA",  // extra space
      "Select * from LIB2  WHERE  LIB2.EMPLEADO = 'E-001' AND  LIB2.N_PRESTAMO = 'PR-1' "
      "ORDER BY LIB2.FECHA",  // other table
      "select * from LIB  WHERE  LIB.EMPLEADO = 'E-001' AND  LIB.N_PRESTAMO = 'PR-1' "
      "ORDER BY LIB.FECHA",  // lower-case keyword
      "Select * from LIB  WHERE  LIB.EMPLEADO = 'E-001' AND  LIB.N_PRESTAMO = 'PR-1' "
      "ORDER BY LIB.FECHA DESC",  // more SQL after the statement
      "Select * from LIB  WHERE  LIB.EMPLEADO = 'E-001' OR 1=1 AND  LIB.N_PRESTAMO = 'PR-1' "
      "ORDER BY LIB.FECHA",  // a literal followed by more SQL
      "Select * from LIB  WHERE  LIB.EMPLEADO = 'E-001' AND  LIB.N_PRESTAMO = 'PR-1' "
      "ORDER BY LIB.FECHA; DELETE FROM LIB",  // a second statement
      "Select * from LIB  WHERE  LIB.EMPLEADO = 'E-001' AND  LIB.N_PRESTAMO = 'PR-1' "
      "ORDER BY LIB.FECHA ",  // trailing blank
      "Select * from LIB  WHERE  LIB.EMPLEADO = 'E-001' AND  LIB.N_PRESTAMO = 'PR-1' "
      "ORDER BY LIB.FECHA' AND  LIB.N_PRESTAMO = 'PR-1' ORDER BY LIB.FECHA",  // unclosed literal
      "Select * from LIB  WHERE  LIB.EMPLEADO = 'E-001'' AND  LIB.N_PRESTAMO = 'PR-1' "
      "ORDER BY LIB.FECHA",  // the doubled quote keeps the literal open
      "Select * from LIB  WHERE  LIB.EMPLEADO = \"E-001\" AND  LIB.N_PRESTAMO = 'PR-1' "
      "ORDER BY LIB.FECHA",  // double quotes
      "Select * from LIB  WHERE  LIB.EMPLEADO = X'452D303031' AND  LIB.N_PRESTAMO = 'PR-1' "
      "ORDER BY LIB.FECHA",  // a blob literal
      "Select * from LIB  WHERE  LIB.EMPLEADO = ?1 AND  LIB.N_PRESTAMO = 'PR-1' "
      "ORDER BY LIB.FECHA",  // a parameter
      "Select * from LIB  WHERE  LIB.EMPLEADO = E'x' AND  LIB.N_PRESTAMO = 'PR-1' "
      "ORDER BY LIB.FECHA",  // a prefixed literal
      "Select * from LIB  WHERE  LIB.EMPLEADO = 'E-001' AND  LIB.N_PRESTAMO = 'PR-1' "
      "ORDER BY LIB.FECHA -- note",  // a comment
  };

  // What a ledger gives for `statement`: outcome, texts, and the rows.
  auto outcome = [](pgksi::payroll::LedgerReader& ledger, const std::string& statement) {
    std::string error = "stale", driver_error = "stale";
    const bool ok = ledger.Run(statement, error, driver_error);
    std::string out = (ok ? "ran [" : "failed [") + error + "] [" + driver_error + "]";
    pgksi::payroll::LedgerReader::Row row;
    while (ledger.Next(row)) {
      out += ' ';
      out += Exact(row.valor);
      out += '/';
      out += row.marca;
    }
    return out;
  };

  EXPECT_EQ(outcome(prepared, exact), outcome(plain, exact));
  EXPECT_EQ(outcome(plain, exact), "ran [] [] 0x1.4p+4/B 0x1.4p+3/A");
  ASSERT_EQ(prepared.prepared_runs(), 1u);
  for (const char* statement : near_misses) {
    EXPECT_EQ(outcome(prepared, statement), outcome(plain, statement)) << statement;
  }
  EXPECT_EQ(prepared.prepared_runs(), 1u) << "no near miss took the kept statement";
  EXPECT_EQ(db.CountRows(), 3) << "no part of a refused text ran";
}

}  // namespace
}  // namespace pgksi::standin::testing
