// The amounts of `export results` and `run --csv` as people read them, while
// the table export keeps the exact doubles.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/values.h"
#include "tests/unit/payroll/engine_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::Exit;

// The last field of each record after the header (VALOR), for files whose
// fields hold no commas of their own (the demo's codes).
std::vector<std::string> LastFields(const std::string& csv) {
  std::vector<std::string> values;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    values.push_back(line.substr(line.rfind(',') + 1));
  }
  return values;
}

// Significant digits of a plain decimal: digits without the sign, the point
// and the leading zeros.
int SignificantDigits(const std::string& text) {
  int digits = 0;
  bool leading = true;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    if (leading && c == '0') continue;
    leading = false;
    ++digits;
  }
  return digits;
}

class ResultsAmountsTest : public testing::EngineTest {};

TEST_F(ResultsAmountsTest, ResultsAndCsvShowAtMostFifteenDigitsOfTheStoredAmounts) {
  const std::string db = PathOf("demo.db");
  ASSERT_EQ(Pgksi({"demo", "--db", db, "--loans", "200", "--payroll-type", "QUI"}).code, 0);
  const std::string csv = PathOf("run.csv");
  ASSERT_EQ(Pgksi({"run", "--db", db, "--period", "Q2025-01-1", "--csv", csv}).code, 0);
  Exit results = Pgksi({"export", "--db", db, "results"});
  ASSERT_EQ(results.code, 0) << results.err;
  Exit table = Pgksi({"export", "--db", db, "RESULT"});
  ASSERT_EQ(table.code, 0) << table.err;

  // RESULT's VALOR is its sixth column of eight (RUN, PERIODO, EMPLEADO,
  // N_PRESTAMO, CONCEPTO, VALOR, SEQ, ROL), in the order of SEQ as results.
  std::vector<std::string> exact;
  {
    std::istringstream in(table.out);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::size_t at = 0;
      for (int comma = 0; comma < 5; ++comma) at = line.find(',', at) + 1;
      exact.push_back(line.substr(at, line.find(',', at) - at));
    }
  }
  ASSERT_GT(exact.size(), 100u);
  std::size_t noisy = 0;
  for (const std::string& e : exact) noisy += SignificantDigits(e) > 15;
  EXPECT_GT(noisy, 0u) << "the demo holds no amount that needs rounding to show";

  for (const std::string& file : {results.out, ReadFile(csv)}) {
    const std::vector<std::string> shown = LastFields(file);
    ASSERT_EQ(shown.size(), exact.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      double table_value = 0, shown_value = 0;
      ASSERT_TRUE(ParseReal(exact[i], table_value)) << exact[i];
      ASSERT_TRUE(ParseReal(shown[i], shown_value)) << shown[i];
      EXPECT_LE(SignificantDigits(shown[i]), 15) << shown[i];
      EXPECT_EQ(shown[i].find_first_of("eE"), std::string::npos) << shown[i];
      EXPECT_NE(shown[i], "-0");
      // The same amount to its 15th digit; the table export reads back exactly.
      EXPECT_LE(std::fabs(shown_value - table_value), 5e-15 * std::fabs(table_value))
          << shown[i] << " shows " << exact[i];
    }
  }
}

// The texts of `export results` and `run --csv` (a period, an employee, a
// loan, a concept) are written as every CSV of the engine writes texts: one
// that a spreadsheet would run as a formula with an apostrophe in front
// (exchange/csv.h). The amounts are written as they are.
TEST_F(ResultsAmountsTest, TextsThatASpreadsheetWouldRunAreGuardedAndAmountsAreNot) {
  const std::string db = NewFixture();
  testing::Exec(db,
                "UPDATE CPR SET CODIGO = '@P1' WHERE CODIGO = 'P1';"
                "UPDATE CMP SET CPT_CAPITAL = '-KAN' WHERE CODIGO = 'ANT';"
                "UPDATE MSP SET N_PRESTAMO = '=AN-1', EMPLEADO = '+E1' WHERE N_PRESTAMO = 'AN-1';"
                "UPDATE SLD SET N_PRESTAMO = '=AN-1', CONCEPTO = '-KAN' WHERE N_PRESTAMO = 'AN-1';"
                "UPDATE LIB SET N_PRESTAMO = '=AN-1', EMPLEADO = '+E1' WHERE N_PRESTAMO = 'AN-1';");
  const std::string csv = PathOf("run.csv");
  const Exit run = Pgksi({"run", "--db", db, "--period", "@P1", "--csv", csv});
  ASSERT_EQ(run.code, 0) << run.err;
  const Exit results = Pgksi({"export", "--db", db, "results"});
  ASSERT_EQ(results.code, 0) << results.err;

  const std::vector<std::string> stored =
      testing::Rows(db, "SELECT VALOR FROM RESULT WHERE N_PRESTAMO = '=AN-1'");
  ASSERT_EQ(stored.size(), 1u);
  double amount = 0;
  ASSERT_TRUE(ParseReal(stored[0], amount)) << stored[0];
  const std::string line = "'@P1,'+E1,'=AN-1,'-KAN," + FormatAmount(amount) + "\r\n";
  for (const std::string& file : {ReadFile(csv), results.out}) {
    EXPECT_NE(file.find(line), std::string::npos) << file;
    // Every row's period is guarded, and no text cell (the fields before
    // VALOR, none of which holds a comma here) begins as a formula.
    std::istringstream in(file);
    std::string record;
    std::getline(in, record);
    while (std::getline(in, record)) {
      EXPECT_EQ(record.rfind("'@P1,", 0), 0u) << record;
      const std::string texts = record.substr(0, record.rfind(','));
      for (const char* cell : {",=", ",+", ",@", ",-"}) {
        EXPECT_EQ(texts.find(cell), std::string::npos) << record;
      }
    }
  }
}

}  // namespace
}  // namespace pgksi::payroll
