// pgksi post: the close of a period carries its run into the loans, once.
#include <string>
#include <vector>

#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::Contains;
using testing::DumpTables;
using testing::Exec;
using testing::Exit;
using testing::Rows;

const char* const kLoans =
    "SELECT N_PRESTAMO || ' ' || coalesce(F_ULT_DSCTO, '-') || ' ' || coalesce(F_ULT_INT, '-') "
    "FROM MSP ORDER BY N_PRESTAMO";
const char* const kBalances =
    "SELECT N_PRESTAMO || ' ' || CONCEPTO || ' ' || printf('%.17g', SALDO) FROM SLD "
    "ORDER BY N_PRESTAMO";

class PostTest : public testing::EngineTest {};

TEST_F(PostTest, CarriesTheRunIntoBalancesAndLoanDates) {
  const std::string db = NewFixture();
  ASSERT_EQ(Pgksi({"run", "--db", db, "--period", "P1"}).code, 0);
  // The balances as the capital rows will leave them.
  const std::vector<std::string> lowered = Rows(
      db,
      "SELECT S.N_PRESTAMO || ' ' || S.CONCEPTO || ' ' || printf('%.17g', S.SALDO - coalesce("
      "(SELECT sum(VALOR) FROM RESULT R WHERE R.N_PRESTAMO = S.N_PRESTAMO AND R.ROL = 'capital'"
      " AND R.CONCEPTO = S.CONCEPTO), 0)) FROM SLD S ORDER BY S.N_PRESTAMO");

  Exit post = Pgksi({"post", "--db", db, "--period", "P1"});
  ASSERT_EQ(post.code, 0) << post.err;
  EXPECT_TRUE(Contains(post.out,
                       "pgksi post: period P1 posted (run 1, period end 2025-03-15, "
                       "interest method D)\n"));
  EXPECT_EQ(Rows(db, kBalances), lowered);
  EXPECT_NE(Rows(db, kBalances)[1], "PR-1 CAP 10000");
  // Last deduction: every loan with a row. Last interest: the loans whose
  // interest the day-count method charged (PR-1, PR-4), not the new loan
  // PR-3, which had no interest yet and keeps the date the plug-in filled.
  EXPECT_EQ(Rows(db, kLoans),
            (std::vector<std::string>{"AN-1 2025-03-15 -", "MM-1 2025-02-28 2025-02-28",
                                      "PR-1 2025-03-15 2025-03-15", "PR-2 2025-02-28 2025-02-28",
                                      "PR-3 2025-03-15 2025-03-01", "PR-4 2025-03-15 2025-03-15"}));
  EXPECT_EQ(Rows(db, "SELECT ESTADO FROM CPR WHERE CODIGO = 'P1'"),
            std::vector<std::string>{"posted"});

  // Posted is final: neither a run nor a second post changes anything.
  const std::string posted = DumpTables(db);
  Exit rerun = Pgksi({"run", "--db", db, "--period", "P1"});
  EXPECT_EQ(rerun.code, 2);
  EXPECT_TRUE(Contains(rerun.err, "period 'P1' is posted"));
  Exit repost = Pgksi({"post", "--db", db, "--period", "P1"});
  EXPECT_EQ(repost.code, 2);
  EXPECT_TRUE(Contains(repost.err, "period 'P1' is posted already"));
  EXPECT_EQ(DumpTables(db), posted);

  // The next period starts from the posted state: PR-2 falls due, and PR-1's
  // interest runs from the posted last interest date.
  Exit next = Pgksi({"run", "--db", db, "--period", "P2"});
  ASSERT_EQ(next.code, 0) << next.err;
  EXPECT_TRUE(Contains(next.out, "held back                0"));
  EXPECT_EQ(Rows(db, "SELECT count(*) FROM RESULT WHERE PERIODO = 'P2' AND N_PRESTAMO = 'PR-2'"),
            std::vector<std::string>{"2"});
}

// The interest method is the one the run used, whatever the variable says
// by the time the period is posted.
TEST_F(PostTest, NormalMethodOfTheRunLeavesLastInterestDates) {
  const std::string db = NewFixture();
  Exec(db, "UPDATE VSV SET VALOR = 'n '");
  ASSERT_EQ(Pgksi({"run", "--db", db, "--period", "P1"}).code, 0);
  Exec(db, "UPDATE VSV SET VALOR = 'D'");
  Exit post = Pgksi({"post", "--db", db, "--period", "P1"});
  ASSERT_EQ(post.code, 0) << post.err;
  EXPECT_TRUE(Contains(post.out, "interest method N"));
  EXPECT_EQ(Rows(db, kLoans),
            (std::vector<std::string>{"AN-1 2025-03-15 -", "MM-1 2025-02-28 2025-02-28",
                                      "PR-1 2025-03-15 2025-02-28", "PR-2 2025-02-28 2025-02-28",
                                      "PR-3 2025-03-15 -", "PR-4 2025-03-15 2025-02-28"}));
}

TEST_F(PostTest, RefusesAndChangesNothing) {
  const std::string db = NewFixture();
  struct Refusal {
    const char* period;
    const char* message;
  };
  const std::string before = DumpTables(db);
  for (const Refusal& r :
       {Refusal{"P9", "no period 'P9' in CPR"}, Refusal{"P1", "period 'P1' was never run"}}) {
    Exit post = Pgksi({"post", "--db", db, "--period", r.period});
    EXPECT_EQ(post.code, 2);
    EXPECT_TRUE(Contains(post.err, r.message));
  }
  EXPECT_EQ(DumpTables(db), before);

  // A capital row whose balance is gone by the time of the post.
  ASSERT_EQ(Pgksi({"run", "--db", db, "--period", "P1"}).code, 0);
  Exec(db, "DELETE FROM SLD WHERE N_PRESTAMO = 'PR-4'");
  const std::string run = DumpTables(db);
  Exit post = Pgksi({"post", "--db", db, "--period", "P1"});
  EXPECT_EQ(post.code, 2);
  EXPECT_TRUE(Contains(post.err, "SLD has no balance of loan 'PR-4' for concept 'CAP'"));
  EXPECT_EQ(DumpTables(db), run);
}

}  // namespace
}  // namespace pgksi::payroll
