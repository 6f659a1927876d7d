// The loan cases of a period read in batches: each loan's case is the one
// read for it alone, whatever loans came before it, good or bad, in the same
// batch or in earlier ones.
#include "payroll/loan_reader.h"

#include <cstddef>
#include <string>
#include <vector>

#include "store/database.h"
#include "exchange/case_writer.h"
#include "tests/unit/payroll/engine_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::Exec;
using testing::kFixtureLoans;

// Everything a loan's case holds, as one text.
std::string Shown(const LoanCase& loan) {
  std::string out = loan.n_prestamo + "|" + loan.empleado + "|" +
                    (loan.ledger_whole ? "whole" : "not whole") + "\n";
  for (const Problem& problem : loan.problems) out += problem.Message() + "\n";
  return out + CaseJson(loan.host);
}

class LoanCaseTest : public testing::EngineTest {};

TEST_F(LoanCaseTest, BatchedLoansAreTheLoansReadAlone) {
  const std::string path = NewFixture();
  // Loans that differ in what they hold: a bad MSP row, a concept missing
  // from CMP, a bad ledger row, and good loans between them.
  Exec(path,
       "UPDATE MSP SET F_INICIO = '2025-02-30' WHERE N_PRESTAMO = 'PR-1';"
       "UPDATE MSP SET CONCEPTO = 'XYZ' WHERE N_PRESTAMO = 'PR-3';"
       "UPDATE LIB SET MARCA = 'CESANTÍAS 2' WHERE N_PRESTAMO = 'PR-4'");
  Database db = Database::Open(path, {.mode = OpenMode::kRead});
  Transaction transaction(db, Transaction::Kind::kRead);
  LoanCaseReader reader(db);
  const PeriodCase period = reader.ReadPeriod("P1");
  std::vector<std::string> alone;
  for (const std::string& loan : kFixtureLoans) alone.push_back(Shown(reader.ReadLoan(period, loan)));

  for (const std::size_t limit : {1, 2, 3, 5}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    reader.RewindLoans();
    std::vector<std::string> batched;
    std::vector<LoanCase> batch;
    for (reader.NextLoans(period, true, limit, batch); !batch.empty();
         reader.NextLoans(period, true, limit, batch)) {
      EXPECT_LE(batch.size(), limit);
      for (const LoanCase& loan : batch) batched.push_back(Shown(loan));
    }
    EXPECT_EQ(batched, alone);
  }
}

}  // namespace
}  // namespace pgksi::payroll
