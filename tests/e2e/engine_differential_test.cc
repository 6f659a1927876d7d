// One host, two front ends: every loan that `pgksi run` calculates gives the
// same rows, trace lines and loan fields as `pgksi eval` of the loan's case
// taken from the database before the run.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/eval_command.h"
#include "commands/eval_outcome.h"
#include "store/database.h"
#include "input/loan_reader.h"
#include "exchange/case_writer.h"
#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::BinaryPath;
using testing::Exit;
using Json = nlohmann::json;

// What a call did for one loan, as `pgksi eval` prints it or as a run
// stores it.
struct Calculated {
  std::vector<std::pair<std::string, double>> rows;
  std::vector<std::string> trace;
  Json loan;  // {"F_Ult_Int": ..., "Per_I": ...} after the call

  bool operator==(const Calculated&) const = default;
};

void PrintTo(const Calculated& c, std::ostream* os) {
  *os << "rows";
  for (const auto& [code, amount] : c.rows) *os << " " << code << "=" << amount;
  *os << "; trace " << c.trace.size() << " lines; loan " << c.loan.dump();
}

Calculated FromEval(const std::string& output) {
  const Json j = Json::parse(output);
  Calculated c;
  for (const Json& row : j["rows"])
    c.rows.emplace_back(row["concept"], row["amount"].get<double>());
  for (const Json& line : j["trace"]) c.trace.push_back(line);
  c.loan = j["loan"];
  return c;
}

// What the latest run of `period` stored for `loan`, and the loan's fields now.
Calculated FromRun(Database& db, const std::string& period, const std::string& loan) {
  Calculated c;
  Statement rows(db,
                 "SELECT R.CONCEPTO, R.VALOR FROM RESULT R JOIN RUN ON RUN.ID = R.RUN "
                 "WHERE RUN.PERIODO = ?1 AND R.N_PRESTAMO = ?2 ORDER BY R.SEQ");
  rows.BindText(1, period).BindText(2, loan);
  while (rows.Step()) c.rows.emplace_back(std::string(rows.Text(0)), rows.Real(1));
  Statement trace(db,
                  "SELECT T.TEXTO FROM TRACE T JOIN RUN ON RUN.ID = T.RUN "
                  "WHERE RUN.PERIODO = ?1 AND T.N_PRESTAMO = ?2 ORDER BY T.SEQ");
  trace.BindText(1, period).BindText(2, loan);
  while (trace.Step()) c.trace.emplace_back(trace.Text(0));
  Statement fields(db, "SELECT F_ULT_INT, PER_I FROM MSP WHERE N_PRESTAMO = ?1");
  fields.BindText(1, loan);
  fields.Step();
  c.loan = {{"F_Ult_Int", fields.IsNull(0) ? Json(nullptr) : Json(std::string(fields.Text(0)))},
            {"Per_I", fields.Int(1)}};
  return c;
}

// The case of every loan of `period`, as `pgksi case` prints it.
std::vector<std::pair<std::string, std::string>> AllCases(const std::string& path,
                                                          const std::string& period) {
  Database db = Database::Open(path, {.mode = OpenMode::kRead});
  Transaction transaction(db, Transaction::Kind::kRead);
  LoanCaseReader reader(db);
  const PeriodCase p = reader.ReadPeriod(period);
  std::vector<std::pair<std::string, std::string>> cases;
  std::vector<LoanCase> batch;
  for (reader.NextLoans(p, true, 100, batch); !batch.empty();
       reader.NextLoans(p, true, 100, batch)) {
    for (const LoanCase& loan : batch) {
      EXPECT_TRUE(loan.problems.empty()) << loan.problems.front().Message();
      cases.emplace_back(loan.n_prestamo, CaseJson(loan.host));
    }
  }
  return cases;
}

// `pgksi eval` of `case_json`, in this process.
std::string EvalInProcess(const std::string& case_json) {
  const EvalResult result =
      EvalCommand({.case_json = case_json, .plugin_path = BinaryPath("libpgksi.so")});
  EXPECT_EQ(result.status, CommandStatus::kDone) << case_json;
  return eval::FormatOutcome(result.outcome);
}

class EngineDifferentialTest : public testing::EngineTest {};

// The fixture through both programs, over a period, its posting and the
// next period: pgksi case of each loan before the run, pgksi run of the
// period, pgksi eval of each case.
TEST_F(EngineDifferentialTest, FixtureLoansAgreeWithEvalOfTheirCases) {
  const std::string db_path = NewFixture();
  std::size_t with_rows = 0;
  for (const char* period : {"P1", "P2"}) {
    SCOPED_TRACE(period);
    std::vector<std::pair<std::string, std::string>> cases;
    for (const std::string& loan : testing::kFixtureLoans) {
      Exit c = Pgksi({"case", "--db", db_path, "--period", period, "--loan", loan});
      ASSERT_EQ(c.code, 0) << c.err;
      cases.emplace_back(loan, c.out);
    }
    Exit run = Pgksi({"run", "--db", db_path, "--period", period});
    ASSERT_EQ(run.code, 0) << run.err;
    {
      Database db = Database::Open(db_path, {.mode = OpenMode::kRead});
      for (const auto& [loan, case_json] : cases) {
        Exit eval = Pgksi({"eval", "-"}, case_json);
        ASSERT_EQ(eval.code, 0) << eval.err;
        const Calculated stored = FromRun(db, period, loan);
        EXPECT_EQ(FromEval(eval.out), stored) << loan;
        if (!stored.rows.empty()) ++with_rows;
      }
      if (std::string(period) == "P1") {
        EXPECT_EQ(FromRun(db, period, "PR-3").loan,
                  (Json{{"F_Ult_Int", "2025-03-01"}, {"Per_I", 15}}));
      }
    }
    ASSERT_EQ(Pgksi({"post", "--db", db_path, "--period", period}).code, 0);
  }
  // All but PR-2, held back in P1: the comparison is not one of empty runs.
  EXPECT_EQ(with_rows, 2 * testing::kFixtureLoans.size() - 1);
}

// Every loan of a demo payroll, by either interest method, over a period,
// its posting and the next period.
TEST_F(EngineDifferentialTest, DemoLoansAgreeWithEvalOverTwoPeriods) {
  for (const char* method : {"N", "D"}) {
    SCOPED_TRACE(std::string("interest method ") + method);
    const std::string db_path = PathOf(std::string("demo-") + method + ".db");
    Exit demo = Pgksi({"demo", "--db", db_path, "--loans", "1500", "--interest-method", method});
    ASSERT_EQ(demo.code, 0) << demo.err;
    std::size_t rows = 0;
    for (const char* period : {"Q2025-01-1", "Q2025-01-2"}) {
      SCOPED_TRACE(period);
      const auto cases = AllCases(db_path, period);
      ASSERT_GT(cases.size(), 400u);
      Exit run = Pgksi({"run", "--db", db_path, "--period", period});
      ASSERT_EQ(run.code, 0) << run.err;
      Database db = Database::Open(db_path, {.mode = OpenMode::kRead});
      for (const auto& [loan, case_json] : cases) {
        const Calculated stored = FromRun(db, period, loan);
        ASSERT_EQ(FromEval(EvalInProcess(case_json)), stored) << loan << "\n" << case_json;
        rows += stored.rows.size();
      }
      Exit post = Pgksi({"post", "--db", db_path, "--period", period});
      ASSERT_EQ(post.code, 0) << post.err;
    }
    EXPECT_GT(rows, 1000u);
  }
}

}  // namespace
}  // namespace pgksi::payroll
