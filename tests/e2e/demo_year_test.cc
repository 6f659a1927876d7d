// A year of the demo payroll, every period run and posted in date order, as
// a payroll office goes through it: no stored result row carries an amount
// of float noise. Some demo loans come to owe exactly what their marked
// ledger rows still have pending; the floating-point sum of those rows
// misses the balance by some 1e-14, which must not be charged as capital
// period after period.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll::testing {
namespace {

class DemoYearTest : public EngineTest {};

TEST_F(DemoYearTest, NoStoredAmountIsFloatNoise) {
  const std::string db = PathOf("demo.db");
  const Exit demo = Pgksi({"demo", "--db", db, "--loans", "100"});
  ASSERT_EQ(demo.code, 0) << demo.err;
  const std::vector<std::string> periods =
      Rows(db, "SELECT CODIGO FROM CPR ORDER BY TIPO_NOMINA, F_INI");
  ASSERT_GT(periods.size(), 100u);
  for (const std::string& period : periods) {
    const Exit run = Pgksi({"run", "--db", db, "--period", period});
    ASSERT_EQ(run.code, 0) << period << ": " << run.err;
    const Exit post = Pgksi({"post", "--db", db, "--period", period});
    ASSERT_EQ(post.code, 0) << period << ": " << post.err;
  }

  // The year reached loans whose pending ledger amounts take up their
  // whole capital balance ...
  const std::vector<std::string> held = Rows(
      db,
      "SELECT count(*) > 0 FROM MSP M JOIN CMP C ON C.CODIGO = M.CONCEPTO "
      "JOIN SLD S ON S.N_PRESTAMO = M.N_PRESTAMO AND S.CONCEPTO = C.CPT_CAPITAL "
      "WHERE S.SALDO > 0 AND abs(S.SALDO - (SELECT sum(L.VALOR - L.APLICADO) FROM LIB L "
      "  WHERE L.EMPLEADO = M.EMPLEADO AND L.N_PRESTAMO = M.N_PRESTAMO "
      "  AND trim(L.MARCA) <> '' AND L.VALOR > 0)) < 0.000001");
  EXPECT_EQ(held, std::vector<std::string>{"1"});
  // ... and stored rows of every period, none of them of an amount below
  // 0.000001.
  EXPECT_EQ(Rows(db, "SELECT count(DISTINCT PERIODO) FROM RESULT"),
            std::vector<std::string>{std::to_string(periods.size())});
  EXPECT_EQ(Rows(db, "SELECT PERIODO || ' ' || N_PRESTAMO || ' ' || CONCEPTO || ' ' || VALOR "
                     "FROM RESULT WHERE abs(VALOR) < 0.000001 LIMIT 5"),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace pgksi::payroll::testing
