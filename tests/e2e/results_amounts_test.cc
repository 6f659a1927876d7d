// The amounts of `export results` and `run --csv` as people read them, in
// the currency's minor units, while the table export and --exact keep the
// exact doubles.
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/money.h"
#include "base/values.h"
#include "tests/e2e/engine_fixture.h"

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

// RESULT's VALOR, its sixth column of eight (RUN, PERIODO, EMPLEADO,
// N_PRESTAMO, CONCEPTO, VALOR, SEQ, ROL), in the order of SEQ as results.
std::vector<std::string> TableValues(const std::string& csv) {
  std::vector<std::string> exact;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::size_t at = 0;
    for (int comma = 0; comma < 5; ++comma) at = line.find(',', at) + 1;
    exact.push_back(line.substr(at, line.find(',', at) - at));
  }
  return exact;
}

// The decimals after the point of a plain decimal ("1.83" has 2, "1235" 0).
int Decimals(const std::string& text) {
  const std::size_t point = text.find('.');
  return point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
}

class ResultsAmountsTest : public testing::EngineTest {};

// In USD (2 decimals) and in JPY (0): every shown amount has exactly the
// currency's decimals and is the stored amount rounded as posting rounds;
// with --exact the files hold the table's own text.
TEST_F(ResultsAmountsTest, ResultsAndCsvShowTheStoredAmountsInMinorUnits) {
  for (const auto& [currency, decimals] : {std::pair{"USD", 2}, std::pair{"JPY", 0}}) {
    SCOPED_TRACE(currency);
    const std::string db = PathOf(std::string(currency) + ".db");
    ASSERT_EQ(Pgksi({"demo", "--db", db, "--loans", "200", "--payroll-type", "QUI", "--currency",
                     currency})
                  .code,
              0);
    const std::string csv = PathOf("run.csv"), exact_csv = PathOf("exact.csv");
    const Exit run = Pgksi({"run", "--db", db, "--period", "Q2025-01-1", "--csv", csv});
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_EQ(Pgksi({"run", "--db", db, "--period", "Q2025-01-1", "--dry-run", "--csv", exact_csv,
                     "--exact"})
                  .code,
              0);
    const Exit results = Pgksi({"export", "--db", db, "results"});
    ASSERT_EQ(results.code, 0) << results.err;
    const Exit exact_results = Pgksi({"export", "--db", db, "results", "--exact"});
    ASSERT_EQ(exact_results.code, 0) << exact_results.err;
    const Exit table = Pgksi({"export", "--db", db, "RESULT"});
    ASSERT_EQ(table.code, 0) << table.err;

    const std::vector<std::string> exact = TableValues(table.out);
    ASSERT_GT(exact.size(), 100u);
    std::size_t finer = 0;  // stored amounts finer than the minor units
    for (const std::string& e : exact) finer += Decimals(e) > decimals;
    EXPECT_GT(finer, 0u) << "the demo holds no amount that needs rounding to show";

    for (const std::string& file : {results.out, ReadFile(csv)}) {
      const std::vector<std::string> shown = LastFields(file);
      ASSERT_EQ(shown.size(), exact.size());
      for (std::size_t i = 0; i < shown.size(); ++i) {
        double stored = 0;
        ASSERT_TRUE(ParseReal(exact[i], stored)) << exact[i];
        EXPECT_EQ(Decimals(shown[i]), decimals) << shown[i];
        EXPECT_EQ(shown[i], FormatMoney(stored, decimals)) << exact[i];
      }
    }
    EXPECT_EQ(LastFields(exact_results.out), exact);
    EXPECT_EQ(LastFields(ReadFile(exact_csv)), exact);

    // Each concept's total in the summary is the sum of its amounts as
    // `export results` shows them, with the currency.
    std::map<std::string, double> sums;
    {
      std::istringstream in(results.out);
      std::string line;
      std::getline(in, line);
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t last = line.rfind(','), before = line.rfind(',', last - 1);
        double v = 0;
        ASSERT_TRUE(ParseReal(line.substr(last + 1), v)) << line;
        sums[line.substr(before + 1, last - before - 1)] += v;
      }
    }
    ASSERT_FALSE(sums.empty());
    for (const auto& [code, sum] : sums) {
      const std::regex total("\n    " + code + " +[0-9]+  total ([0-9.]+) " + currency + "\n");
      std::smatch m;
      ASSERT_TRUE(std::regex_search(run.out, m, total)) << code << "\n" << run.out;
      EXPECT_EQ(m[1].str(), FormatMoney(sum, decimals)) << code;
    }
  }
  EXPECT_EQ(Pgksi({"export", "--db", PathOf("USD.db"), "MSP", "--exact"}).code, 2);
  EXPECT_EQ(Pgksi({"run", "--db", PathOf("USD.db"), "--period", "Q2025-01-2", "--exact"}).code, 2);
}

// The texts of `export results` and `run --csv` (a period, an employee, a
// loan, a concept) are written as every CSV of the engine writes texts: one
// that a spreadsheet would run as a formula with an apostrophe in front
// (exchange/csv.h). The amounts are written in the currency's minor units,
// unguarded.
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
  const std::string line = "'@P1,'+E1,'=AN-1,'-KAN," + FormatMoney(amount, 2) + "\r\n";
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
