// The period lifecycle of posting: periods of a payroll type posted in date
// order, each from a run that read the payroll as it is; reopen undoing the
// latest post exactly; balances kept in minor units and what a post lists.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/fault_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::Contains;
using testing::DumpTables;
using testing::Exec;
using testing::Exit;
using testing::Rows;

// The tables of the payroll itself, which a post changes and a reopen puts
// back; the engine's own tables (RUN, RESULT, CHANGE_LOG...) keep history.
const char* const kPayrollTables[] = {"TNM", "CPR", "CMP", "MSP", "LIB", "VSV", "VCP", "SLD"};

std::map<std::string, std::string> PayrollTables(const std::string& db) {
  std::map<std::string, std::string> all = testing::TableStates(db), payroll;
  for (const char* table : kPayrollTables) payroll[table] = all[table];
  return payroll;
}

// SLD.SALDO of `loan` (its one balance), exactly.
double Balance(const std::string& path, const std::string& loan) {
  Database db = Database::Open(path, {.mode = OpenMode::kRead});
  Statement s(db, "SELECT SALDO FROM SLD WHERE N_PRESTAMO = ?1");
  s.BindText(1, loan);
  EXPECT_TRUE(s.Step()) << loan;
  return s.Real(0);
}

// The loans that a post summary names under `heading` ("balances below 0").
std::set<std::string> Listed(const std::string& summary, const std::string& heading) {
  std::set<std::string> loans;
  std::istringstream in(summary);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("  " + heading, 0) == 0) {
      inside = true;
    } else if (inside && line.rfind("    ", 0) == 0) {
      loans.insert(line.substr(4, line.find(':') - 4));
    } else {
      inside = false;
    }
  }
  return loans;
}

class LifecycleTest : public testing::EngineTest {
 protected:
  Exit Run(const std::string& db, const std::string& period) const {
    return Pgksi({"run", "--db", db, "--period", period});
  }
  Exit Post(const std::string& db, const std::string& period) const {
    return Pgksi({"post", "--db", db, "--period", period});
  }
  Exit Reopen(const std::string& db, const std::string& period) const {
    return Pgksi({"reopen", "--db", db, "--period", period});
  }
  // `command` is refused with `message` and changes nothing.
  void ExpectRefused(const std::string& db, const std::vector<std::string>& command,
                     const std::string& message) const {
    const std::string before = DumpTables(db);
    const Exit e = Pgksi(command);
    EXPECT_EQ(e.code, 2) << e.err;
    EXPECT_TRUE(Contains(e.err, message));
    EXPECT_EQ(DumpTables(db), before);
  }
};

// A run calculated from loans as they were before a later import, post or
// reopen would carry them from a state they no longer have: the second
// post of `run P1; run P2; post P1; post P2` would lower PR-1's balance by
// capital that P1's post has taken already.
TEST_F(LifecycleTest, APostOfARunMadeBeforeALaterChangeIsRefused) {
  struct Scenario {
    const char* what;
    std::vector<std::vector<std::string>> before;  // commands, each to succeed
    const char* period;                            // then posted: refused
    const char* message;
  };
  const std::string lib = WriteFile("lib.csv",
                                    "EMPLEADO,N_PRESTAMO,FECHA,VALOR,APLICADO,MARCA\n"
                                    "E-9,MM-1,2025-01-10,10,0,X\n");
  const Scenario scenarios[] = {
      {"both runs, then both posts",
       {{"run", "P1"}, {"run", "P2"}, {"post", "P1"}},
       "P2",
       "run 2 of period 'P2' is stale: it read the payroll at change 0, and the payroll "
       "changed since (now change 1: post of period 'P1')"},
      {"an import after the run",
       {{"run", "P1"}, {"import", "LIB"}},
       "P1",
       "(now change 1: an import, or a post or reopen that changed no loan)"},
      {"a post of another payroll type",
       {{"run", "P1"}, {"run", "M1"}, {"post", "M1"}},
       "P1",
       "now change 1: post of period 'M1'"},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    const std::string db = NewFixture(std::string("stale-") + s.period + s.before[1][0] + ".db");
    for (const std::vector<std::string>& c : s.before) {
      const Exit e = c[0] == "import" ? Pgksi({"import", "--db", db, c[1], lib})
                                      : Pgksi({c[0], "--db", db, "--period", c[1]});
      ASSERT_EQ(e.code, 0) << c[0] << " " << c[1] << ": " << e.err;
    }
    ExpectRefused(db, {"post", "--db", db, "--period", s.period}, s.message);
    // Run again, the period posts.
    ASSERT_EQ(Run(db, s.period).code, 0);
    const Exit post = Post(db, s.period);
    EXPECT_EQ(post.code, 0) << post.err;
  }
}

TEST_F(LifecycleTest, PeriodsArePostedAndRunInDateOrder) {
  const std::string db = NewFixture();
  ASSERT_EQ(Run(db, "P2").code, 0);
  ExpectRefused(db, {"post", "--db", db, "--period", "P2"},
                "period 'P2' of payroll type 'QUI' comes after 1 open period(s) of its type, "
                "the first 'P1' (from 2025-03-01)");
  // The order is that of each payroll type: MEN's period posts meanwhile.
  ASSERT_EQ(Run(db, "M1").code, 0);
  ASSERT_EQ(Post(db, "M1").code, 0);

  ASSERT_EQ(Run(db, "P1").code, 0);
  ASSERT_EQ(Post(db, "P1").code, 0);
  ASSERT_EQ(Run(db, "P2").code, 0);
  ASSERT_EQ(Post(db, "P2").code, 0);
  // A period added later, before the posted ones: the loans are carried
  // past it, so it is neither run nor does it let a later period post.
  Exec(db, "INSERT INTO CPR (CODIGO, TIPO_NOMINA, F_INI, F_FIN) "
           "VALUES ('P0', 'QUI', '2025-02-16', '2025-02-28')");
  ExpectRefused(db, {"run", "--db", db, "--period", "P0"},
                "period 'P0' comes before 'P2', a posted period of payroll type 'QUI'");
}

// CPR.ESTADO compares as its column does, with trailing blanks ignored.
TEST_F(LifecycleTest, APostedStateWithTrailingBlanksIsPosted) {
  const std::string db = NewFixture();
  Exec(db, "UPDATE CPR SET ESTADO = 'posted ' WHERE CODIGO = 'P1'");
  ExpectRefused(db, {"run", "--db", db, "--period", "P1"}, "period 'P1' is posted");
  ExpectRefused(db, {"post", "--db", db, "--period", "P1"}, "period 'P1' is posted already");
  // And it is no open period before P2.
  ASSERT_EQ(Run(db, "P2").code, 0);
  const Exit post = Post(db, "P2");
  EXPECT_EQ(post.code, 0) << post.err;
}

TEST_F(LifecycleTest, ReopenPutsBackEveryPayrollTableAsBeforeThePost) {
  const std::string db = NewFixture();
  ASSERT_EQ(Run(db, "P1").code, 0);
  const auto before = PayrollTables(db);
  ASSERT_EQ(Post(db, "P1").code, 0);
  const auto posted = PayrollTables(db);
  ASSERT_NE(posted.at("SLD"), before.at("SLD"));
  ASSERT_NE(posted.at("MSP"), before.at("MSP"));

  ExpectRefused(db, {"reopen", "--db", db, "--period", "P2"},
                "period 'P2' is not posted; there is nothing to reopen");
  ExpectRefused(db, {"reopen", "--db", db, "--period", "P9"}, "no period 'P9' in CPR");
  const Exit reopen = Reopen(db, "P1");
  ASSERT_EQ(reopen.code, 0) << reopen.err;
  EXPECT_TRUE(Contains(reopen.out, "pgksi reopen: period P1 open again (the post of run 1"));
  const auto reopened = PayrollTables(db);
  for (const char* table : kPayrollTables) {
    EXPECT_TRUE(testing::SameState(reopened.at(table), before.at(table))) << table;
  }
  // Each value put back is logged as the post's row undone, and the period
  // has no post in effect.
  EXPECT_EQ(Rows(db, "SELECT count(*) FROM CHANGE_LOG WHERE KIND = 'post'"),
            Rows(db, "SELECT count(*) FROM CHANGE_LOG WHERE KIND = 'reopen'"));
  EXPECT_EQ(Rows(db,
                 "SELECT count(*) FROM CHANGE_LOG P JOIN CHANGE_LOG R ON R.KIND = 'reopen' AND "
                 "P.KIND = 'post' AND R.TABLA = P.TABLA AND R.N_PRESTAMO = P.N_PRESTAMO AND "
                 "R.CONCEPTO = P.CONCEPTO AND R.COLUMNA = P.COLUMNA AND "
                 "R.ANTES IS P.DESPUES AND R.DESPUES IS P.ANTES"),
            Rows(db, "SELECT count(*) FROM CHANGE_LOG WHERE KIND = 'post'"));
  EXPECT_EQ(Rows(db, "SELECT count(*) FROM POST"), std::vector<std::string>{"0"});
  EXPECT_EQ(Rows(db, "SELECT VALOR FROM META WHERE NOMBRE = 'change_count'"),
            std::vector<std::string>{"2"});

  // The run predates the reopen; run again, the period posts as before.
  ExpectRefused(db, {"post", "--db", db, "--period", "P1"}, "is stale");
  ASSERT_EQ(Run(db, "P1").code, 0);
  ASSERT_EQ(Post(db, "P1").code, 0);
  EXPECT_EQ(PayrollTables(db), posted);

  // Only the latest post of a payroll type is undone.
  ASSERT_EQ(Run(db, "P2").code, 0);
  ASSERT_EQ(Post(db, "P2").code, 0);
  ExpectRefused(db, {"reopen", "--db", db, "--period", "P1"},
                "period 'P1' is not the latest posted period of payroll type 'QUI': 1 later "
                "period(s) are posted, the latest 'P2'");
  ASSERT_EQ(Reopen(db, "P2").code, 0);
  ASSERT_EQ(Reopen(db, "P1").code, 0);
}

TEST_F(LifecycleTest, ReopenRefusesWhatItCannotUndoExactly) {
  const std::string db = NewFixture();
  ASSERT_EQ(Run(db, "P1").code, 0);
  ASSERT_EQ(Post(db, "P1").code, 0);
  // A balance the post wrote, changed since behind the engine's back: put
  // back, the change would be lost.
  Exec(db, "UPDATE SLD SET SALDO = 7 WHERE N_PRESTAMO = 'PR-1'");
  ExpectRefused(db, {"reopen", "--db", db, "--period", "P1"},
                "SLD 'PR-1' 'CAP' SALDO is '7', not '9500' as the post of 'P1' left it");
  // A period marked posted without a post: nothing to undo from.
  Exec(db, "UPDATE CPR SET ESTADO = 'posted' WHERE CODIGO = 'M1'");
  ExpectRefused(db, {"reopen", "--db", db, "--period", "M1"},
                "period 'M1' is posted but has no post in POST");
}

TEST_F(LifecycleTest, ARunWithRejectedLoansIsPostedOnlyWhenAccepted) {
  const std::string db = NewFixture();
  Exec(db, "UPDATE MSP SET CONCEPTO = 'XYZ' WHERE N_PRESTAMO = 'AN-1'");
  ASSERT_EQ(Pgksi({"run", "--db", db, "--period", "P1", "--skip-invalid"}).code, 0);
  ExpectRefused(db, {"post", "--db", db, "--period", "P1"},
                "run 1 of period 'P1' left 1 loan(s) out for bad input (REJECTED); correct them "
                "and run the period again, or post it without them with --accept-rejected");
  const Exit post = Pgksi({"post", "--db", db, "--period", "P1", "--accept-rejected"});
  ASSERT_EQ(post.code, 0) << post.err;
  EXPECT_TRUE(Contains(post.out, "  rejected loans                1  left out of the run"));
  EXPECT_TRUE(Contains(post.out, "    AN-1: MSP 'AN-1' CONCEPTO: 'XYZ' is not a concept of CMP\n"));
  // The rejected loan is as it was; the others are posted.
  EXPECT_EQ(Rows(db, "SELECT SALDO || ' ' || F_ULT_DSCTO FROM SLD JOIN MSP USING (N_PRESTAMO) "
                     "WHERE N_PRESTAMO IN ('AN-1', 'PR-1') ORDER BY N_PRESTAMO"),
            (std::vector<std::string>{"1500.0 2025-02-28", "9500.0 2025-03-15"}));
}

// Each balance a capital row lowers is kept in whole cents: 500.4 - 500 is
// 0.39999999999997726 in binary, and stays 0.4; a loan paid off holds 0.
TEST_F(LifecycleTest, BalancesAreKeptInMinorUnitsAndTheDoubtfulOnesListed) {
  const std::string db = NewFixture();
  Exec(db,
       "DELETE FROM LIB WHERE N_PRESTAMO IN ('AN-1', 'PR-4');"
       "UPDATE SLD SET SALDO = 500.4 WHERE N_PRESTAMO = 'AN-1';"  // installment 500
       "UPDATE SLD SET SALDO = 0.6 WHERE N_PRESTAMO = 'PR-3';"    // paid off by the period
       "UPDATE SLD SET SALDO = 1.5 WHERE N_PRESTAMO = 'PR-4';");
  ASSERT_EQ(Run(db, "P1").code, 0);
  // Capital beyond the balance, as rows calculated from another balance
  // are: PR-1's balance edited after the run, outside the engine.
  Exec(db, "UPDATE SLD SET SALDO = 120.25 WHERE N_PRESTAMO = 'PR-1'");
  const std::vector<std::string> results = Rows(db, "SELECT * FROM RESULT ORDER BY SEQ");

  const Exit post = Post(db, "P1");
  ASSERT_EQ(post.code, 0) << post.err;
  EXPECT_EQ(Balance(db, "AN-1"), 0.4);
  EXPECT_EQ(Balance(db, "PR-1"), -379.75);
  for (const char* paid : {"PR-3", "PR-4"}) {
    EXPECT_EQ(Balance(db, paid), 0) << paid;
    EXPECT_FALSE(std::signbit(Balance(db, paid))) << paid;
  }
  EXPECT_TRUE(Contains(post.out, "  balances under 1              1  left between 0 and 1"));
  EXPECT_TRUE(Contains(post.out, "    AN-1: KAN 0.4\n"));
  EXPECT_TRUE(Contains(post.out, "  balances below 0              1  taken below 0"));
  EXPECT_TRUE(Contains(post.out, "    PR-1: CAP -379.75 (was 120.25)\n"));
  EXPECT_TRUE(Contains(post.out, "posted as they are"));
  EXPECT_EQ(Rows(db, "SELECT * FROM RESULT ORDER BY SEQ"), results);
}

TEST_F(LifecycleTest, AListNamesTwentyAndCountsAll) {
  const std::string db = PathOf("demo.db");
  ASSERT_EQ(Pgksi({"demo", "--db", db, "--loans", "300"}).code, 0);
  ASSERT_EQ(Run(db, "Q2025-01-1").code, 0);
  // Every balance the run lowers set to its capital less 0.5.
  const std::string capital =
      "(SELECT sum(VALOR) FROM RESULT R WHERE R.ROL = 'capital' AND "
      "R.N_PRESTAMO = SLD.N_PRESTAMO AND R.CONCEPTO = SLD.CONCEPTO)";
  const std::vector<std::string> lowered =
      Rows(db, "SELECT count(*) FROM SLD WHERE " + capital + " IS NOT NULL");
  Exec(db, "UPDATE SLD SET SALDO = " + capital + " - 0.5 WHERE " + capital + " IS NOT NULL");
  ASSERT_GT(std::atoi(lowered[0].c_str()), 20);
  const Exit post = Post(db, "Q2025-01-1");
  ASSERT_EQ(post.code, 0) << post.err;
  char line[160];
  std::snprintf(line, sizeof line, "  balances below 0     %10d  ", std::atoi(lowered[0].c_str()));
  EXPECT_TRUE(Contains(post.out, line));
  EXPECT_TRUE(Contains(post.out, "(the first 20 named):\n"));
  EXPECT_EQ(Listed(post.out, "balances below 0").size(), 20u);
}

// A year of a small demo payroll, every period of every payroll type run
// and posted in date order: the balances stay in cents, and each one below
// 0 or between 0 and 1 was named by a post.
TEST_F(LifecycleTest, AYearPostedInOrderKeepsBalancesInCents) {
  const std::string db = PathOf("demo.db");
  ASSERT_EQ(Pgksi({"demo", "--db", db, "--loans", "300"}).code, 0);
  std::set<std::string> below_zero, under_one;
  const std::vector<std::string> periods =
      Rows(db, "SELECT CODIGO FROM CPR ORDER BY TIPO_NOMINA, F_INI");
  for (const std::string& period : periods) {
    const Exit run = Run(db, period);
    ASSERT_EQ(run.code, 0) << period << ": " << run.err;
    const Exit post = Post(db, period);
    ASSERT_EQ(post.code, 0) << period << ": " << post.err;
    ASSERT_FALSE(Contains(post.out, "named)")) << period << ": a list was cut short";
    for (const std::string& loan : Listed(post.out, "balances below 0")) below_zero.insert(loan);
    for (const std::string& loan : Listed(post.out, "balances under 1")) under_one.insert(loan);
  }
  EXPECT_EQ(Rows(db, "SELECT count(*) FROM CPR WHERE ESTADO <> 'posted'"),
            std::vector<std::string>{"0"});
  Database read = Database::Open(db, {.mode = OpenMode::kRead});
  Statement sld(read, "SELECT N_PRESTAMO, SALDO FROM SLD");
  int small = 0;
  while (sld.Step()) {
    const std::string loan(sld.Text(0));
    const double saldo = sld.Real(1);
    char cents[64];
    std::snprintf(cents, sizeof cents, "%.2f", saldo);
    EXPECT_EQ(std::strtod(cents, nullptr), saldo) << loan << " holds more than 2 decimals";
    if (saldo < 0) {
      EXPECT_TRUE(below_zero.count(loan)) << loan << " went below 0 unreported";
    }
    if (saldo > 0 && saldo < 1) {
      ++small;
      EXPECT_TRUE(under_one.count(loan)) << loan << " left under 1 unreported";
    }
  }
  RecordProperty("balances_under_1", small);
  RecordProperty("balances_below_0", static_cast<int>(below_zero.size()));
}

}  // namespace
}  // namespace pgksi::payroll
