// The call step in one process: a loan's call sees that loan's answers
// alone, whatever the loans called before it on the same host.
#include "call/call_step.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/pgksi.h"
#include "exchange/case_reader.h"
#include "store/database.h"
#include "store/schema.h"

namespace pgksi::payroll {
namespace {

// A loan of 100000 at 12 % with an installment of 1000 over 1 to 15 March;
// `extra` adds its answers (balances, variables) to the case.
std::string Case(const std::string& loan, const std::string& extra) {
  return R"({
  "loan": {"Empleado": "E-001", "N_Prestamo": ")" + loan + R"(", "F_Inicio": "2025-03-01",
           "Valor": 100000, "Amortizacion": 15, "Tp_Cuota": "A", "Tasa": 12, "Per_I": 0,
           "F_Ult_Dscto": null, "F_Ult_Int": null, "Cuota": 1000, "Tasa_Seg": 1.5,
           "Base_Int": "J"},
  "concept": {"Cpt_Capital": "CAP", "Cpt_Interes": "INT", "Excluido": 0, "Cpt_Seguro": "SEG",
              "Tope_Seg": 0},
  "period": {"F_Ini": "2025-03-01", "F_Fin": "2025-03-15"},
  "payroll_type": {"Dias": 15, "Fac_Seg": 1, "Div_Seg": 30},
  "system_variables": {"MSP:TpCalcInt": "N"})" + extra + "\n}";
}

std::vector<std::string> Rows(const CallResult& r) {
  std::vector<std::string> rows;
  for (const CallResult::Row& row : r.rows) {
    rows.push_back(row.concept_code + " " + std::to_string(row.amount));
  }
  return rows;
}

TEST(CallStepTest, ALoanIsCalledWithItsOwnAnswersOnlyWhateverCameBefore) {
  Database db = Database::CreateInMemory();
  CreateLedgerTable(db);
  CallStep step(db, &PGKSI,
                [](std::string_view, std::string_view, std::string_view) {
                  return standin::AlertPolicy::kStop;
                });
  // The same capital concept, with a balance and tracing on for the first
  // loan, neither for the second.
  const Loan owing = ReadCase(Case("PR-1", R"(,
  "balances": {"CAP": 10000},
  "concept_variables": {"CAP": {"Msp:DebugPgKSI": "1"}})"));
  const Loan other = ReadCase(Case("PR-2", ""));

  const CallResult alone = step.Call(other, /*ledger_complete=*/true);
  const CallResult first = step.Call(owing, true);
  const CallResult after = step.Call(other, true);

  // The first loan is charged interest and capital from its balance, and
  // traced; the second has no balance, so neither, alone or after it.
  EXPECT_EQ(Rows(first)[0], "INT " + std::to_string(49.0));
  EXPECT_FALSE(first.trace.empty());
  EXPECT_EQ(Rows(after), Rows(alone));
  EXPECT_EQ(after.trace, alone.trace);
  for (const CallResult::Row& row : after.rows) {
    EXPECT_NE(row.role, Role::kInterest) << row.concept_code << " " << row.amount;
    EXPECT_NE(row.role, Role::kCapital) << row.concept_code << " " << row.amount;
  }
}

}  // namespace
}  // namespace pgksi::payroll
