// A post and a reopen carry a page of rows at a time (posting/carry.h):
// whatever the size of a page, they leave the same balances, dates, change
// log and summary. A page of one row reads each loan's state afresh from the
// table, as one loan at a time did; larger pages keep it in memory between
// the calls of a loan, across the pages a loan's rows span, and for the
// loans that come twice in a run (here by hand, one of them by a text with
// a trailing blank).
#include <string>
#include <vector>

#include "posting/carry.h"
#include "store/change_log.h"
#include "store/database.h"
#include "tests/unit/payroll/engine_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::Exec;
using testing::Rows;

class PostPagesTest : public testing::EngineTest {
 protected:
  // What a post or reopen leaves that it may change.
  std::vector<std::string> State(const std::string& db) const {
    std::vector<std::string> out;
    for (const char* sql :
         {"SELECT N_PRESTAMO || ' ' || CONCEPTO || ' ' || printf('%.17g', SALDO) FROM SLD "
          "ORDER BY N_PRESTAMO, CONCEPTO",
          "SELECT N_PRESTAMO || ' ' || coalesce(F_ULT_DSCTO, '-') || ' ' || "
          "coalesce(F_ULT_INT, '-') FROM MSP ORDER BY N_PRESTAMO",
          "SELECT SEQ || ' ' || KIND || ' ' || TABLA || ' ' || N_PRESTAMO || ' ' || CONCEPTO || "
          "' ' || COLUMNA || ' ' || coalesce(ANTES, '-') || ' ' || coalesce(DESPUES, '-') "
          "FROM CHANGE_LOG ORDER BY SEQ"}) {
      for (std::string& row : Rows(db, sql)) out.push_back(std::move(row));
    }
    return out;
  }

  static std::string Summary(const PostSummary& s, std::int64_t first, std::int64_t last) {
    std::string out = std::to_string(s.balances_lowered) + " " + std::to_string(s.capital_total) +
                      " " + std::to_string(s.last_deduction_set) + " " +
                      std::to_string(s.last_interest_set) + " " + std::to_string(first) + "-" +
                      std::to_string(last);
    for (const auto& n : s.small_balance_loans) out += " small " + n.n_prestamo + " " + n.note;
    for (const auto& n : s.below_zero_loans) out += " below " + n.n_prestamo + " " + n.note;
    return out;
  }
};

TEST_F(PostPagesTest, AnyPageSizeCarriesAndPutsBackTheSame) {
  const std::string fixture = NewFixture("fixture.db");
  ASSERT_EQ(Pgksi({"run", "--db", fixture, "--period", "P1"}).code, 0);
  // Later calls of loans already called, appended to the run: PR-1 again
  // (one of them named with a trailing blank) with several capital rows,
  // AN-1 between, and a capital row that takes PR-4 below 0.
  Exec(fixture,
       "INSERT INTO RESULT (RUN, PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR, SEQ, ROL) "
       "VALUES (1, 'P1', 'E-1', 'PR-1', 'CAP', 10.25, 100, 'capital'),"
       "(1, 'P1', 'E-1', 'AN-1', 'KAN', 0.5, 101, 'capital'),"
       "(1, 'P1', 'E-1', 'PR-1 ', 'INT', 3, 102, 'interest'),"
       "(1, 'P1', 'E-1', 'PR-1 ', 'CAP', 1.005, 103, 'capital'),"
       "(1, 'P1', 'E-1', 'PR-1 ', 'CAP', 2, 104, 'capital'),"
       "(1, 'P1', 'E-1', 'PR-1 ', 'CAP', 9000, 105, 'capital'),"
       "(1, 'P1', 'JOSÉ', 'PR-4', 'CAP', 6000, 106, 'capital')");

  std::vector<std::string> carried, put_back;
  std::string carried_summary;
  for (std::int64_t page : {1, 2, 3, 5, 1000}) {
    SCOPED_TRACE("rows a page: " + std::to_string(page));
    const std::string name = "page" + std::to_string(page) + ".db";
    Exec(fixture, "VACUUM INTO '" + PathOf(name) + "'");
    Database db = Database::Open(PathOf(name));
    std::int64_t first = 0, last = 0;
    {
      Transaction transaction(db);
      PostSummary summary;
      summary.run_id = 1;
      summary.f_fin = "2025-03-15";
      summary.interest_method = 'D';
      summary.money_decimals = 2;
      ChangeLog log(db, "post", "P1", 1);
      CarryRun(db, summary, log, first, last, page);
      transaction.Commit();
      const std::string s = Summary(summary, first, last);
      if (carried.empty()) {
        carried = State(PathOf(name));
        carried_summary = s;
        ASSERT_NE(first, 0);
      } else {
        EXPECT_EQ(State(PathOf(name)), carried);
        EXPECT_EQ(s, carried_summary);
      }
    }
    Transaction transaction(db);
    ChangeLog log(db, "reopen", "P1", 1);
    ReopenSummary summary;
    PutBack(db, "P1", "'P1'", first, last, log, summary, page);
    transaction.Commit();
    EXPECT_EQ(summary.values_restored, last - first + 1);
    if (put_back.empty()) {
      put_back = State(PathOf(name));
    } else {
      EXPECT_EQ(State(PathOf(name)), put_back);
    }
  }
  // Put back, the balances and dates are the fixture's again.
  const std::vector<std::string> before = State(fixture);
  const std::size_t values =
      Rows(fixture, "SELECT 1 FROM SLD").size() + Rows(fixture, "SELECT 1 FROM MSP").size();
  ASSERT_GE(put_back.size(), values);
  EXPECT_EQ(std::vector<std::string>(put_back.begin(), put_back.begin() + values),
            std::vector<std::string>(before.begin(), before.begin() + values));
  EXPECT_NE(carried_summary.find("below PR-4"), std::string::npos) << carried_summary;
}

}  // namespace
}  // namespace pgksi::payroll
