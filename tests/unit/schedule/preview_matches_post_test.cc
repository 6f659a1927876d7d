// Preview equals actual: for the periods in the database, a schedule holds
// what `pgksi run` and then `pgksi post` of each period in turn store for the
// loan, row for row and balance for balance, exactly.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "call/plugin.h"
#include "schedule/schedule.h"
#include "store/database.h"
#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll::testing {
namespace {

constexpr int kPeriods = 12;

// One row as both sides give it: concept, exact amount, rule.
using Row = std::tuple<std::string, double, std::string>;

struct Actual {
  std::vector<Row> rows;
  double balance = 0;  // the capital concept's SLD.SALDO after the post
};

class PreviewMatchesPostTest : public EngineTest,
                               public ::testing::WithParamInterface<const char*> {};

TEST_P(PreviewMatchesPostTest, EveryLoanOfEachPayrollType) {
  const std::string method = GetParam();
  const std::string path = PathOf("demo.db");
  ASSERT_EQ(Pgksi({"demo", "--db", path, "--loans", "200", "--interest-method", method}).code, 0);
  const std::string actual_path = PathOf("actual.db");
  ASSERT_EQ(Pgksi({"demo", "--db", actual_path, "--loans", "200", "--interest-method", method})
                .code,
            0);

  // Every loan, with its payroll type and installment mode.
  std::map<std::string, std::pair<std::string, std::string>> loans;
  for (const std::string& row : Rows(path, "SELECT N_PRESTAMO, TIPO_NOMINA, TP_CUOTA FROM MSP")) {
    const std::size_t a = row.find('|'), b = row.rfind('|');
    loans[row.substr(0, a)] = {row.substr(a + 1, b - a - 1), row.substr(b + 1)};
  }

  // The preview, on the untouched copy, before anything is run.
  std::map<std::string, LoanSchedule> previews;
  {
    Database db = Database::Open(path, {.mode = OpenMode::kRead});
    const EntryPoint pgksi = LoadPlugin(BinaryPath("libpgksi.so"));
    for (const auto& [loan, kind] : loans) {
      previews[loan] = ScheduleDatabaseLoan(db, pgksi, loan, std::nullopt, {.periods = kPeriods});
    }
  }

  // The actual: the first 12 periods of each payroll type run and posted in
  // turn, with each loan's rows and capital balance read after each post.
  std::map<std::string, std::vector<std::string>> periods_of;  // payroll type → codes
  for (const std::string& row :
       Rows(actual_path, "SELECT TIPO_NOMINA, CODIGO FROM CPR ORDER BY F_INI, CODIGO")) {
    const std::size_t bar = row.find('|');
    std::vector<std::string>& codes = periods_of[row.substr(0, bar)];
    if (codes.size() < kPeriods) codes.push_back(row.substr(bar + 1));
  }
  std::map<std::pair<std::string, std::string>, Actual> actual;  // (period, loan)
  for (const auto& [type, codes] : periods_of) {
    ASSERT_EQ(codes.size(), static_cast<std::size_t>(kPeriods)) << type;
    for (const std::string& code : codes) {
      const Exit run = Pgksi({"run", "--db", actual_path, "--period", code});
      ASSERT_EQ(run.code, 0) << code << ": " << run.err;
      const Exit post = Pgksi({"post", "--db", actual_path, "--period", code});
      ASSERT_EQ(post.code, 0) << code << ": " << post.err;
      Database db = Database::Open(actual_path, {.mode = OpenMode::kRead});
      Statement rows(db,
                     "SELECT N_PRESTAMO, CONCEPTO, VALOR, ROL FROM RESULT WHERE PERIODO = ?1 "
                     "ORDER BY SEQ");
      rows.BindText(1, code);
      while (rows.Step()) {
        actual[{code, std::string(rows.Text(0))}].rows.emplace_back(
            std::string(rows.Text(1)), rows.Real(2), std::string(rows.Text(3)));
      }
      Statement balances(db,
                         "SELECT M.N_PRESTAMO, coalesce(S.SALDO, 0) FROM MSP M "
                         "JOIN CMP C ON C.CODIGO = M.CONCEPTO LEFT JOIN SLD S ON "
                         "S.N_PRESTAMO = M.N_PRESTAMO AND S.CONCEPTO = C.CPT_CAPITAL "
                         "WHERE M.TIPO_NOMINA = ?1");
      balances.BindText(1, type);
      while (balances.Step()) {
        actual[{code, std::string(balances.Text(0))}].balance = balances.Real(1);
      }
    }
  }

  // Compared period by period; after a payoff the payroll charges nothing.
  std::set<std::pair<std::string, std::string>> kinds;  // (payroll type, mode) compared
  int held_back = 0, generated_rows = 0;
  for (const auto& [loan, kind] : loans) {
    SCOPED_TRACE("loan " + loan);
    const Schedule& s = previews[loan].schedule;
    const std::vector<std::string>& codes = periods_of[kind.first];
    ASSERT_LE(s.periods.size(), codes.size());
    if (s.end != ScheduleEnd::kAlreadyPaidOff) kinds.insert(kind);
    for (std::size_t i = 0; i < codes.size(); ++i) {
      SCOPED_TRACE("period " + codes[i]);
      const Actual& a = actual[{codes[i], loan}];
      if (i >= s.periods.size()) {
        EXPECT_TRUE(a.rows.empty());
        EXPECT_LE(a.balance, 0);
        continue;
      }
      const ProjectedPeriod& p = s.periods[i];
      EXPECT_EQ(p.period.code, codes[i]);
      std::vector<Row> rows;
      for (const CallResult::Row& row : p.rows) {
        rows.emplace_back(row.concept_code, row.amount, RoleName(row.role));
      }
      EXPECT_EQ(rows, a.rows);
      EXPECT_EQ(p.balance_after, a.balance);
      if (p.held_back) ++held_back;
      generated_rows += static_cast<int>(p.rows.size());
    }
  }
  // The comparison reached every payroll type in both installment modes,
  // and periods that the payment-due control held back.
  for (const char* type : {"SEM", "CAT", "QUI", "MEN"}) {
    EXPECT_TRUE(kinds.count({type, "A"})) << type << " A";
    EXPECT_TRUE(kinds.count({type, "V"})) << type << " V";
  }
  EXPECT_GT(held_back, 0);
  EXPECT_GT(generated_rows, 1000);
}

INSTANTIATE_TEST_SUITE_P(InterestMethods, PreviewMatchesPostTest, ::testing::Values("N", "D"));

}  // namespace
}  // namespace pgksi::payroll::testing
