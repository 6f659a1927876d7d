// The loans of a run called one after the other (call/call_loans.h): which
// loans are called, which only seen, and where a stop ends them.
#include "call/call_loans.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calc/pgksi.h"
#include "exchange/case_reader.h"
#include "store/database.h"
#include "store/schema.h"

namespace pgksi::payroll {
namespace {

// A loan of 100000 at 12 % with a balance of 10000 over 1 to 15 March; bad
// when `bad` (a problem as the loan reader would find it).
LoanCase Loan(const std::string& n_prestamo, bool bad = false) {
  LoanCase loan;
  loan.n_prestamo = n_prestamo;
  loan.host = ReadCase(R"({
  "loan": {"Empleado": "E-001", "N_Prestamo": ")" + n_prestamo + R"(", "F_Inicio": "2025-03-01",
           "Valor": 100000, "Amortizacion": 15, "Tp_Cuota": "A", "Tasa": 12, "Cuota": 1000,
           "Base_Int": "J"},
  "concept": {"Cpt_Capital": "CAP", "Cpt_Interes": "INT"},
  "period": {"F_Ini": "2025-03-01", "F_Fin": "2025-03-15"},
  "payroll_type": {"Dias": 15, "Fac_Seg": 1, "Div_Seg": 30},
  "balances": {"CAP": 10000}})");
  if (bad) loan.problems.push_back({"MSP", "'" + n_prestamo + "'", "F_INICIO", "is bad"});
  return loan;
}

// What the loop told, one line a loan: "PR-1 called", "PR-2 seen", and "|"
// after each batch; and the loans it was about to look at.
struct Told {
  CalledLoans Callbacks() {
    CalledLoans told;
    told.next = [this](const LoanCase& loan) { next.push_back(loan.n_prestamo); };
    told.seen = [this](const LoanCase& loan, const CallResult* result) {
      lines.push_back(loan.n_prestamo + (result != nullptr ? " called" : " seen"));
    };
    told.batch_seen = [this] { lines.push_back("|"); };
    return told;
  }
  std::vector<std::string> next, lines;
};

// The batches one after the other, then an empty one.
NextLoanBatch Batches(std::vector<std::vector<LoanCase>> batches) {
  auto left = std::make_shared<std::vector<std::vector<LoanCase>>>(std::move(batches));
  auto at = std::make_shared<std::size_t>(0);
  return [left, at](std::vector<LoanCase>& batch) {
    batch = *at < left->size() ? (*left)[(*at)++] : std::vector<LoanCase>{};
  };
}


TEST(CallLoansTest, ABadLoanKeepsEveryLaterLoanUncalledUnlessBadLoansAreSkipped) {
  Database db = Database::CreateInMemory();
  CreateLedgerTable(db);
  CallStep step(db, &PGKSI, [](std::string_view, std::string_view, std::string_view) {
    return standin::AlertPolicy::kStop;
  });
  const std::vector<std::vector<LoanCase>> batches = {{Loan("PR-1"), Loan("PR-2", true)},
                                                      {Loan("PR-3")}};
  Told refusing;
  EXPECT_FALSE(CallLoans(step, Batches(batches), /*skip_invalid=*/false, refusing.Callbacks()));
  EXPECT_EQ(refusing.lines, (std::vector<std::string>{"PR-1 called", "PR-2 seen", "|",
                                                      "PR-3 seen", "|"}));
  EXPECT_EQ(refusing.next, (std::vector<std::string>{"PR-1", "PR-2", "PR-3"}));

  Told skipping;
  EXPECT_FALSE(CallLoans(step, Batches(batches), /*skip_invalid=*/true, skipping.Callbacks()));
  EXPECT_EQ(skipping.lines, (std::vector<std::string>{"PR-1 called", "PR-2 seen", "|",
                                                      "PR-3 called", "|"}));
}

TEST(CallLoansTest, AStopAtTheStopMessageEndsTheLoansThere) {
  // No table LIB: the capital rule's ledger query fails, and the answer at
  // the stop message is to stop.
  Database db = Database::CreateInMemory();
  CallStep step(db, &PGKSI, [](std::string_view, std::string_view, std::string_view) {
    return standin::AlertPolicy::kStop;
  });
  Told told;
  const std::optional<CallStop> stop =
      CallLoans(step, Batches({{Loan("PR-1", true), Loan("PR-2"), Loan("PR-3")}}), true,
                told.Callbacks());
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->n_prestamo, "PR-2");
  EXPECT_NE(stop->statement.find("LIB"), std::string::npos) << stop->statement;
  EXPECT_EQ(told.lines, (std::vector<std::string>{"PR-1 seen"}));
}

}  // namespace
}  // namespace pgksi::payroll
