// -q/--quiet: the commands that print a summary print none, do their work
// and tell the outcome by their exit code; a refusal is still on standard
// error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll::testing {
namespace {

class QuietTest : public EngineTest {};

TEST_F(QuietTest, CommandsThatPrintASummaryPrintNoneAndStillWork) {
  const std::string demo = PathOf("demo.db");
  const std::string db = NewFixture();
  const std::string sld = WriteFile("sld.csv", "N_PRESTAMO,CONCEPTO,SALDO\nPR-1,CAP,10000\n");
  const std::vector<std::vector<std::string>> commands = {
      {"demo", "--db", demo, "--loans", "20", "-q"},
      {"import", "--db", db, "--replace", "--quiet", "SLD", sld},
      {"run", "--db", db, "--period", "P1", "-q"},
      {"post", "--db", db, "--period", "P1", "-q"},
      {"reopen", "--db", db, "--period", "P1", "-q"},
      {"run", "--db", db, "--period", "P1", "--json", "-q"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    const Exit exit = Pgksi(command);
    EXPECT_EQ(exit.code, 0) << exit.err;
    EXPECT_EQ(exit.out, "");
  }
  // The work is done: the demo exists, the last run is stored and the period
  // is open again after its reopen.
  const Exit demo_periods = Pgksi({"periods", "--db", demo});
  EXPECT_EQ(demo_periods.code, 0) << demo_periods.err;
  EXPECT_NE(demo_periods.out.find("Q2025-01-1"), std::string::npos);
  const Exit periods = Pgksi({"periods", "--db", db, "--json"});
  ASSERT_EQ(periods.code, 0) << periods.err;
  EXPECT_NE(periods.out.find("\"P1\""), std::string::npos);
  EXPECT_NE(periods.out.find("\"open\""), std::string::npos);
  EXPECT_NE(periods.out.find("\"run\":{"), std::string::npos) << periods.out;

  // A refused command is still told on standard error.
  const Exit refused = Pgksi({"post", "--db", db, "--period", "NONE", "-q"});
  EXPECT_EQ(refused.code, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("NONE"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace pgksi::payroll::testing
