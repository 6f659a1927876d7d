// The capital rule on its own: the bounds of the capital deduction, the
// ledger statement, and a failed ledger query.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/call.h"
#include "calc/rules.h"
#include "calc_fixture.h"

namespace pgksi::calc::testing {
namespace {

// A ledger that runs every statement, delivers no row and quotes as told.
class QuotingLedger : public standin::Ledger {
 public:
  // `padding` is appended after each closing quote, so a test can make the statement as long as it
  // needs.
  explicit QuotingLedger(std::string padding) : padding_(std::move(padding)) {}
  bool Run(std::string_view, std::string&, std::string&) override { return true; }
  bool Next(standin::LedgerRow&) override { return false; }
  // Quotes inside `value` are not doubled here, so this ledger suits only texts without one.
  std::string Quote(std::string_view value) override {
    return "'" + std::string(value) + "'" + padding_;
  }

 private:
  std::string padding_;
};

class CapitalTest : public CalcTest {
 protected:
  // Replaces the fixture's balance of 10000. With Run's defaults the payment is 1000 - 200 = 800,
  // so pending amounts start to bound it above 5000 - 800 = 4200.
  CapitalTest() { library().SetDefaultBalance(5000); }

  // Runs the rule on a fresh call after an interest rule that left `pago`
  // and `interes`, and returns the capital deduction it arrived at.
  double Run(double pago = 1000, double interes = 200) {
    // Only the call is fresh: ledger rows, the result queue and the host log carry over from one
    // Run to the next within a test.
    call_ = Call{};
    call_.WorkArea->Pago = pago;
    call_.WorkArea->Interes = interes;
    CapitalRule(call_);
    return call_.WorkArea->Pago;
  }
  // The statement that RunLedgerQuery received.
  std::string Statement() const {
    // This is the first logged run, so a test that runs the rule twice must clear `log_` before it
    // reads the second statement.
    const standin::HostCall* run = FirstCall("RunLedgerQuery");
    return run != nullptr ? std::get<std::string>(run->args.at(0)) : "<not run>";
  }

  Call call_;
};

TEST_F(CapitalTest, BoundedByPaymentBalanceAndPendingLedgerAmounts) {
  struct LedgerRow {
    double valor, aplicado;
    const char* marca;
  };
  struct Case {
    const char* what;
    std::vector<LedgerRow> rows;
    double balance;
    double pendiente, pago;
  };
  // `pendiente` is the sum of valor - aplicado over the rows that count, and a sum above the free
  // balance cuts the payment to balance - pendiente. In the second case 2500 + 2000 = 4500 leaves
  // 5000 - 4500 = 500 instead of 800. A pending sum above the balance, or a negative balance,
  // carries through as a negative deduction.
  const Case cases[] = {
      {"no ledger rows", {}, 5000, 0, 800},
      {"pending above what the balance leaves free",
       {{3000, 500, "X"}, {2000, 0, "X"}}, 5000, 4500, 500},
      {"pending exactly what the balance leaves free", {{4200, 0, "X"}}, 5000, 4200, 800},
      {"pending the whole balance", {{5000, 0, "X"}}, 5000, 5000, 0},
      {"pending above the balance", {{6000, 0, "X"}}, 5000, 6000, -1000},
      {"unmarked rows and rows of no amount do not count",
       {{9000, 0, ""}, {9000, 0, "   "}, {0, -9000, "X"}, {-10, 0, "X"}}, 5000, 0, 800},
      {"an over-applied row lowers the sum", {{4300, 0, "X"}, {100, 150, "X"}}, 5000, 4250, 750},
      {"a negative sum does not raise the capital", {{100, 150, "X"}}, 5000, -50, 800},
      {"balance below the payment", {}, 600, 0, 600},
      {"no balance", {}, 0, 0, 0},
      {"negative balance", {}, -100, 0, -100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Queue, log and table are emptied for each case; otherwise the single-query count and the
    // expected rows would include earlier cases.
    standin::ResultQueue::Process().Clear();
    log_.clear();
    sqlite3_exec(db_.get(), "DELETE FROM LIB", nullptr, nullptr, nullptr);
    for (const LedgerRow& r : c.rows) db_.AddRow(r.valor, r.aplicado, r.marca);
    library().SetDefaultBalance(c.balance);

    EXPECT_EQ(Run(), c.pago);
    EXPECT_EQ(call_.WorkArea->Pendiente, c.pendiente);
    EXPECT_EQ(call_.WorkArea->Saldo, c.balance);
    EXPECT_EQ(Calls("RunLedgerQuery"), 1);
    // A deduction of zero or less is still left in Pago but puts no row on the queue.
    EXPECT_EQ(Rows(), (c.pago > 0 ? std::vector<Row>{{"CAP", c.pago}} : std::vector<Row>{}));
  }
}

TEST_F(CapitalTest, StartsFromWhatTheInterestLeftAndRoundsNothing) {
  EXPECT_EQ(Run(1000, 0), 1000);
  EXPECT_EQ(Run(100, 200), -100);  // interest above the installment
  EXPECT_EQ(Run(1000.5, 1000), 0.5);
  // A tiny payment that the pending amounts do not bound is charged as it is.
  EXPECT_EQ(Run(1e-13, 0), 1e-13);
  EXPECT_EQ(Rows(), (std::vector<Row>{{"CAP", 1000}, {"CAP", 0.5}, {"CAP", 1e-13}}));
}

// Pending rows that take up the whole balance: their floating-point sum
// misses the balance by noise, which is cut to 0; a real residue of a cent
// is charged with its floating-point form.
TEST_F(CapitalTest, NoiseOfPendingRowsSummedToTheBalanceIsCut) {
  struct Case {
    const char* what;
    std::vector<double> rows;  // pending, summed in this order
    double balance;
    double pendiente, pago;
  };
  const Case cases[] = {
      {"sum 1.1e-13 under the balance", {0.1, 0.2, 724.53}, 724.83, 724.8299999999999, 0},
      {"a cent under the balance", {0.1, 0.2, 724.53}, 724.84, 724.8299999999999,
       0.010000000000104592},
      {"sum 1.5e-11 under a larger balance", {12.34, 0.56, 87641.42}, 87654.32,
       87654.31999999999, 0},
      {"a cent under the larger balance", {12.34, 0.56, 87641.41}, 87654.32, 87654.31,
       0.010000000009313226},
      {"sum 5.6e-17 over the balance", {0.1, 0.2}, 0.3, 0.30000000000000004, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    standin::ResultQueue::Process().Clear();
    sqlite3_exec(db_.get(), "DELETE FROM LIB", nullptr, nullptr, nullptr);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      db_.AddRow(c.rows[i], 0, "X", "E-001", "PR-1", "2025-01-1" + std::to_string(i));
    }
    library().SetDefaultBalance(c.balance);

    EXPECT_EQ(Run(), c.pago);
    EXPECT_EQ(call_.WorkArea->Pendiente, c.pendiente);
    EXPECT_EQ(Rows(), (c.pago > 0 ? std::vector<Row>{{"CAP", c.pago}} : std::vector<Row>{}));
  }
}

TEST_F(CapitalTest, PendingEqualToWhatAFractionalPaymentLeavesFreeDoesNotBound) {
  // 800.1 has no exact REAL, so the balance less the payment is rounded and
  // taking the bound at equality would not give the payment back.
  const double left_free = 5000 - 800.1;
  // Guards the premise: if the subtraction gave 800.1 back exactly, the test could not tell a
  // bound taken at equality from one that is not.
  ASSERT_NE(5000 - left_free, 800.1);
  db_.AddRow(left_free, 0, "X");
  EXPECT_EQ(Run(800.1, 0), 800.1);
  EXPECT_EQ(call_.WorkArea->Pendiente, left_free);
  EXPECT_EQ(Rows(), (std::vector<Row>{{"CAP", 800.1}}));
}

TEST_F(CapitalTest, OnlyTheLoansOwnRowsCount) {
  // Either of the first two rows, if counted, would raise the pending sum above 1000.
  db_.AddRow(4500, 0, "X", "E-002", "PR-1");
  db_.AddRow(4500, 0, "X", "E-001", "PR-2");
  db_.AddRow(1000, 0, "X", "E-001", "PR-1");
  Run();
  EXPECT_EQ(call_.WorkArea->Pendiente, 1000);
  EXPECT_EQ(Statement(),
            "Select * from LIB  WHERE  LIB.EMPLEADO = 'E-001' AND  LIB.N_PRESTAMO = 'PR-1'"
            " ORDER BY LIB.FECHA");
}

TEST_F(CapitalTest, TextsEnterTheStatementAsStoredAndOnlyAsLiterals) {
  SetText(msp(), rec::msp::Empleado, "O'Neil");
  SetText(msp(), rec::msp::N_Prestamo, "PR-1  ");
  // The row is stored without the loan number's trailing blanks, yet the query finds it, as the
  // pending 4500 shows.
  db_.AddRow(4500, 0, "X", "O'Neil", "PR-1");
  Run();
  EXPECT_EQ(call_.WorkArea->Pendiente, 4500);
  EXPECT_EQ(Statement(),
            "Select * from LIB  WHERE  LIB.EMPLEADO = 'O''Neil' AND  LIB.N_PRESTAMO = 'PR-1  '"
            " ORDER BY LIB.FECHA");
  const standin::HostCall* balance = FirstCall("O_SLDMSP");
  ASSERT_NE(balance, nullptr);
  EXPECT_EQ(std::get<std::string>(balance->args.at(0)), "PR-1  ");
}

TEST_F(CapitalTest, StatementIsCutToItsBufferAndTrimmed) {
  // The first literal is followed by so many blanks that the buffer ends
  // among them: what is handed on ends with the literal.
  QuotingLedger ledger(std::string(kSqlStmtSize, ' '));
  host_.set_ledger(&ledger);
  Run();
  EXPECT_EQ(Statement(), "Select * from LIB  WHERE  LIB.EMPLEADO = 'E-001'");

  // A statement longer than the buffer keeps its first 10039 characters.
  QuotingLedger long_ledger(std::string(6000, 'x'));
  host_.set_ledger(&long_ledger);
  // Without this, Statement() would return the statement of the first run.
  log_.clear();
  Run();
  // The text before the second padding takes 6077 characters, so the cut falls inside that padding
  // and the ORDER BY is lost.
  const std::string full = "Select * from LIB  WHERE  LIB.EMPLEADO = 'E-001'" +
                           std::string(6000, 'x') + " AND  LIB.N_PRESTAMO = 'PR-1'" +
                           std::string(6000, 'x') + " ORDER BY LIB.FECHA";
  EXPECT_EQ(Statement(), full.substr(0, kSqlStmtSize - 1));
}

TEST_F(CapitalTest, BlankCapitalConceptAsksTheBalanceButRunsNoQuery) {
  SetText(cmp(), rec::cmp::Cpt_Capital, "  ");
  // The deduction is still worked out, with nothing pending, but no row is queued for a blank
  // concept.
  EXPECT_EQ(Run(), 800);
  EXPECT_EQ(Calls("O_SLDMSP"), 1);
  EXPECT_EQ(std::get<std::string>(FirstCall("O_SLDMSP")->args.at(1)), "  ");
  EXPECT_EQ(Calls("FNSQLFMT"), 0);
  EXPECT_EQ(Calls("RunLedgerQuery"), 0);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(CapitalTest, FailedQueryAlertsCopiesTheStatementAndStillReadsRows) {
  standin::FailingLedger failing("Error text ", " driver text");
  host_.set_ledger(&failing);
  EXPECT_EQ(Run(), 800);
  // The alert is the error text, then " LIB  ", then the driver text; the blanks at the edges of
  // both texts are kept.
  EXPECT_EQ(host_.alert(), "Error text  LIB   driver text");
  EXPECT_EQ(host_.clipboard(), Statement());
  // The one fetch after the failed query delivers no row, so nothing is pending and the payment
  // stays 800.
  EXPECT_EQ(Calls("NextLedgerRow"), 1);
  EXPECT_EQ(Rows(), (std::vector<Row>{{"CAP", 800}}));
}

TEST_F(CapitalTest, MissingLedgerTableFailsTheQueryForReal) {
  // The fixture's own SQLite ledger stays in place, so both error texts come from SQLite and not
  // from a test double.
  sqlite3_exec(db_.get(), "DROP TABLE LIB", nullptr, nullptr, nullptr);
  EXPECT_EQ(Run(), 800);
  EXPECT_EQ(host_.alert(), "SQL logic error LIB  no such table: LIB");
  EXPECT_EQ(host_.clipboard(),
            "Select * from LIB  WHERE  LIB.EMPLEADO = 'E-001' AND  LIB.N_PRESTAMO = 'PR-1'"
            " ORDER BY LIB.FECHA");
}

TEST_F(CapitalTest, SuccessfulQueryRaisesNoAlert) {
  db_.AddRow(100, 0, "X");
  Run();
  EXPECT_FALSE(host_.alert().has_value());
  EXPECT_FALSE(host_.clipboard().has_value());
}

}  // namespace
}  // namespace pgksi::calc::testing
