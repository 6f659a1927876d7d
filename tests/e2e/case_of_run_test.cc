// pgksi case of a stored run: after the run's own writes, its post and the
// runs and posts of later periods, the case still gives pgksi eval the loan
// as the run read it; what cannot be rebuilt is refused.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/values.h"
#include "store/database.h"
#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::Contains;
using testing::Exit;
using Json = nlohmann::json;

constexpr const char* kPeriods[] = {"Q2025-01-1", "Q2025-01-2", "Q2025-02-1"};

// Rows as "CONCEPT=amount", amounts in the shortest text that reads back.
std::vector<std::string> StoredRows(Database& db, std::int64_t run, const std::string& loan) {
  Statement s(db, "SELECT CONCEPTO, VALOR FROM RESULT WHERE RUN = ?1 AND N_PRESTAMO = ?2 "
                  "ORDER BY SEQ");
  s.BindInt(1, run).BindText(2, loan);
  std::vector<std::string> rows;
  while (s.Step()) rows.push_back(std::string(s.Text(0)) + "=" + FormatReal(s.Real(1)));
  return rows;
}

std::vector<std::string> StoredTrace(Database& db, std::int64_t run, const std::string& loan) {
  Statement s(db, "SELECT TEXTO FROM TRACE WHERE RUN = ?1 AND N_PRESTAMO = ?2 ORDER BY SEQ");
  s.BindInt(1, run).BindText(2, loan);
  std::vector<std::string> lines;
  while (s.Step()) lines.emplace_back(s.Text(0));
  return lines;
}

std::vector<std::string> Column(Database& db, const std::string& sql, std::int64_t run) {
  Statement s(db, sql);
  s.BindInt(1, run);
  std::vector<std::string> values;
  while (s.Step()) values.emplace_back(s.Text(0));
  return values;
}

class CaseOfRunTest : public testing::EngineTest {
 protected:
  // pgksi case | pgksi eval - of `loan` in `period`; the eval output.
  Json EvalOfCase(const std::string& db, const std::string& period, const std::string& loan) {
    Exit c = Pgksi({"case", "--db", db, "--period", period, "--loan", loan});
    EXPECT_EQ(c.code, 0) << c.err;
    Exit eval = Pgksi({"eval", "-"}, c.out);
    EXPECT_EQ(eval.code, 0) << eval.err;
    return Json::parse(eval.out);
  }
};

// Three periods run and posted in order, by either interest method; then each
// period's loans of every kind through case and eval.
TEST_F(CaseOfRunTest, EvalOfTheCaseGivesTheStoredRowsAfterLaterPosts) {
  for (const char* method : {"N", "D"}) {
    SCOPED_TRACE(std::string("interest method ") + method);
    const std::string db_path = PathOf(std::string("demo-") + method + ".db");
    ASSERT_EQ(Pgksi({"demo", "--db", db_path, "--loans", "200", "--interest-method", method,
                     "--payroll-type", "QUI"})
                  .code,
              0);
    for (const char* period : kPeriods) {
      ASSERT_EQ(Pgksi({"run", "--db", db_path, "--period", period}).code, 0) << period;
      ASSERT_EQ(Pgksi({"post", "--db", db_path, "--period", period}).code, 0) << period;
    }
    std::size_t filled = 0, charged = 0, without_capital = 0;
    for (const char* period : kPeriods) {
      SCOPED_TRACE(period);
      Database db = Database::Open(db_path, {.mode = OpenMode::kRead});
      Statement run(db, "SELECT ID FROM RUN WHERE PERIODO = ?1");
      run.BindText(1, period);
      ASSERT_TRUE(run.Step());
      const std::int64_t id = run.Int(0);
      // A few loans of each kind: charged a capital row; without one (held
      // back, or nothing due); new, whose F_ULT_INT or PER_I the run filled
      // (eval of the case must fill in what the run wrote).
      const auto capital = Column(db,
                                  "SELECT DISTINCT N_PRESTAMO FROM RESULT WHERE RUN = ?1 AND "
                                  "ROL = 'capital' ORDER BY N_PRESTAMO LIMIT 3",
                                  id);
      const auto none = Column(db,
                               "SELECT N_PRESTAMO FROM MSP WHERE N_PRESTAMO NOT IN (SELECT "
                               "N_PRESTAMO FROM RESULT WHERE RUN = ?1 AND ROL = 'capital') "
                               "ORDER BY N_PRESTAMO LIMIT 3",
                               id);
      struct Fill {
        std::string loan, field, value;
      };
      Statement fills(db,
                      "SELECT N_PRESTAMO, COLUMNA, DESPUES FROM CHANGE_LOG WHERE KIND = 'run' "
                      "AND RUN = ?1 ORDER BY SEQ LIMIT 4");
      fills.BindInt(1, id);
      std::vector<Fill> new_loans;
      while (fills.Step()) {
        new_loans.push_back({std::string(fills.Text(0)),
                             fills.Text(1) == "PER_I" ? "Per_I" : "F_Ult_Int",
                             std::string(fills.Text(2))});
      }

      std::vector<std::string> loans = capital;
      loans.insert(loans.end(), none.begin(), none.end());
      for (const Fill& fill : new_loans) loans.push_back(fill.loan);
      for (const std::string& loan : loans) {
        const Json out = EvalOfCase(db_path, period, loan);
        std::vector<std::string> rows, trace;
        for (const Json& row : out["rows"]) {
          rows.push_back(row["concept"].get<std::string>() + "=" +
                         FormatReal(row["amount"].get<double>()));
        }
        for (const Json& line : out["trace"]) trace.push_back(line);
        EXPECT_EQ(rows, StoredRows(db, id, loan)) << loan;
        EXPECT_EQ(trace, StoredTrace(db, id, loan)) << loan;
      }
      for (const Fill& fill : new_loans) {
        const Json value = EvalOfCase(db_path, period, fill.loan)["loan"][fill.field];
        EXPECT_EQ(value.is_string() ? value.get<std::string>() : value.dump(), fill.value)
            << fill.loan << " " << fill.field;
      }
      charged += capital.size();
      without_capital += none.size();
      filled += new_loans.size();
    }
    // Not a comparison of empty sets: every kind was there (the normal
    // method leaves F_ULT_INT and PER_I to posting).
    EXPECT_EQ(charged, 9u);
    EXPECT_GT(without_capital, 0u);
    EXPECT_TRUE(std::string(method) == "N" || filled > 0);
  }
}

// A run whose inputs are gone is refused with the reason, and nothing is
// printed: one replaced by a later run of its period, one of another
// period, and every run once an import came after it.
TEST_F(CaseOfRunTest, RefusesRunsItCannotRebuild) {
  const std::string db = NewFixture();
  for (const char* period : {"P1", "P2", "P1"}) {
    ASSERT_EQ(Pgksi({"run", "--db", db, "--period", period}).code, 0) << period;
  }
  // Runs 1 (P1, replaced), 2 (P2) and 3 (P1).
  struct Refusal {
    std::vector<std::string> args;
    const char* message;
  };
  const std::string vsv = WriteFile("vsv.csv", "NOMBRE,VALOR\nX:NUEVA,1\n");
  const std::vector<Refusal> refusals = {
      {{"--period", "P1", "--run", "1"},
       "pgksi case: run 1 is not stored: period 'P1' was run again as run 3"},
      {{"--period", "P1", "--run", "2"},
       "pgksi case: run 2 is a run of period 'P2', not of 'P1'"},
  };
  for (const Refusal& r : refusals) {
    std::vector<std::string> args = {"case", "--db", db, "--loan", "PR-1"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    Exit c = Pgksi(args);
    EXPECT_EQ(c.code, 2) << c.err;
    EXPECT_TRUE(Contains(c.err, r.message)) << c.err;
    EXPECT_EQ(c.out, "");
  }
  ASSERT_EQ(Pgksi({"case", "--db", db, "--period", "P2", "--loan", "PR-1"}).code, 0);
  ASSERT_EQ(Pgksi({"import", "--db", db, "VSV", vsv}).code, 0);
  for (const char* period : {"P1", "P2"}) {
    Exit c = Pgksi({"case", "--db", db, "--period", period, "--loan", "PR-1"});
    EXPECT_EQ(c.code, 2) << period;
    EXPECT_TRUE(Contains(c.err, "cannot be rebuilt: the payroll was imported into after it"))
        << c.err;
    EXPECT_EQ(c.out, "");
  }
  // A period with no stored run still gives the loan as the database holds it.
  EXPECT_EQ(Pgksi({"case", "--db", db, "--period", "M1", "--loan", "MM-1"}).code, 0);
}

}  // namespace
}  // namespace pgksi::payroll
