// A post and its reopen in one process, on a demo payroll whose period a
// run in this process stored: what the post writes, what its summary and
// its log say, and that the reopen undoes exactly that.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "calc/pgksi.h"
#include "demo/demo.h"
#include "posting/post.h"
#include "posting/reopen.h"
#include "run/run.h"
#include "store/database.h"

namespace pgksi::payroll {
namespace {

class PostReopenTest : public ::testing::Test {
 protected:
  PostReopenTest()
      : dir_(std::filesystem::temp_directory_path() /
             ("pgksi-post-reopen-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~PostReopenTest() override { std::filesystem::remove_all(dir_); }

  // A demo payroll of `loans` loans (all of payroll type `type`, when
  // given), open for writing.
  Database Demo(std::int64_t loans, const std::string& type = "") {
    const std::string path = (dir_ / "payroll.db").string();
    WriteDemoDatabase(path, {.loans = loans, .payroll_type = type}, /*replace=*/false);
    return Database::Open(path);
  }

  // Runs `period` with the plug-in linked in; returns the run's id.
  static std::int64_t Run(Database& db, const std::string& period) {
    std::FILE* messages = std::tmpfile();
    RunOptions o;
    o.period = period;
    o.pgksi = &PGKSI;
    o.plugin_path = "linked in";
    o.messages = messages;
    const RunOutcome outcome = RunPeriod(db, o);
    std::fclose(messages);
    EXPECT_FALSE(outcome.stopped);
    return outcome.summary.run_id;
  }

  // Every value that a post may change: SLD.SALDO by loan and concept,
  // MSP.F_ULT_DSCTO and F_ULT_INT by loan, as text.
  static std::map<std::string, std::string> Values(Database& db) {
    std::map<std::string, std::string> values;
    Statement sld(db, "SELECT N_PRESTAMO, CONCEPTO, SALDO FROM SLD");
    while (sld.Step()) {
      values["SLD " + std::string(sld.Text(0)) + " " + std::string(sld.Text(1))] =
          std::to_string(sld.Real(2));
    }
    Statement msp(db, "SELECT N_PRESTAMO, F_ULT_DSCTO, F_ULT_INT FROM MSP");
    while (msp.Step()) {
      const std::string loan(msp.Text(0));
      values["MSP " + loan + " F_ULT_DSCTO"] = msp.IsNull(1) ? "NULL" : std::string(msp.Text(1));
      values["MSP " + loan + " F_ULT_INT"] = msp.IsNull(2) ? "NULL" : std::string(msp.Text(2));
    }
    return values;
  }

  // The values that differ between `a` and `b`, counted by table.
  static std::map<std::string, std::int64_t> Changed(const std::map<std::string, std::string>& a,
                                                     const std::map<std::string, std::string>& b) {
    std::map<std::string, std::int64_t> changed;
    for (const auto& [key, value] : a) {
      if (b.at(key) != value) ++changed[key.substr(0, 3)];
    }
    return changed;
  }

  static std::int64_t Count(Database& db, const std::string& sql) {
    Statement s(db, sql);
    EXPECT_TRUE(s.Step()) << sql;
    return s.Int(0);
  }

  std::filesystem::path dir_;
};

// A payroll type without loans: its run stores no rows, its post changes
// nothing and logs nothing, and the reopen of that post still works.
TEST_F(PostReopenTest, APostThatChangedNothingIsReopened) {
  Database db = Demo(50, "QUI");
  const std::string period = "W2025-01";  // of SEM, which has no loans
  Run(db, period);
  const auto before = Values(db);
  const PostSummary post = PostPeriod(db, period);
  EXPECT_EQ(post.balances_lowered, 0);
  EXPECT_EQ(post.capital_total, 0);
  EXPECT_EQ(Values(db), before);

  const ReopenSummary reopen = ReopenPeriod(db, period);
  EXPECT_EQ(reopen.values_restored, 0);
  EXPECT_EQ(reopen.balances_restored, 0);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM CPR WHERE CODIGO = 'W2025-01' AND ESTADO = 'open'"), 1);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM POST"), 0);
  // Posted again after a run made since, it reopens again.
  Run(db, period);
  PostPeriod(db, period);
  EXPECT_EQ(ReopenPeriod(db, period).values_restored, 0);
}

// The summary's capital total is the sum of the run's capital rows alone;
// its interest and insurance rows lower no balance.
TEST_F(PostReopenTest, CapitalTotalSumsTheCapitalRowsOnly) {
  Database db = Demo(300);
  const std::string period = "Q2025-01-1";
  const std::int64_t run = Run(db, period);
  double capital = 0, other = 0;
  Statement rows(db, "SELECT VALOR, ROL FROM RESULT WHERE RUN = ?1 ORDER BY SEQ");
  rows.BindInt(1, run);
  while (rows.Step()) (rows.Text(1) == "capital" ? capital : other) += rows.Real(0);
  rows.Reset();
  ASSERT_GT(capital, 0);
  ASSERT_GT(other, 0) << "the fixture needs interest or insurance rows";

  const PostSummary post = PostPeriod(db, period);
  EXPECT_EQ(post.capital_total, capital);
  EXPECT_EQ(post.balances_lowered,
            Count(db, "SELECT count(*) FROM RESULT WHERE RUN = " + std::to_string(run) +
                          " AND ROL = 'capital'"));
}

// A post logs each value that it changes, and only those: a balance of a
// posted loan that its rows leave as it was (here a second concept's) gets
// no row of the log, and the reopen puts back what was logged, so its
// counts are the values that the post changed.
TEST_F(PostReopenTest, OnlyChangedValuesAreLoggedAndPutBack) {
  Database db = Demo(300, "QUI");
  // Every loan with a second balance, of a concept that none of its rows
  // lowers.
  db.Exec("INSERT INTO SLD (N_PRESTAMO, CONCEPTO, SALDO) "
          "SELECT N_PRESTAMO, 'KOTRO', 50 FROM MSP");
  const std::string period = "Q2025-01-1";
  Run(db, period);
  const auto before = Values(db);

  PostPeriod(db, period);
  const auto posted = Values(db);
  const auto changed = Changed(before, posted);
  ASSERT_GT(changed.at("SLD"), 0);
  ASSERT_GT(changed.at("MSP"), 0);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM CHANGE_LOG WHERE KIND = 'post' AND TABLA = 'SLD'"),
            changed.at("SLD"));
  EXPECT_EQ(Count(db, "SELECT count(*) FROM CHANGE_LOG WHERE KIND = 'post' AND TABLA = 'MSP'"),
            changed.at("MSP"));
  EXPECT_EQ(Count(db, "SELECT count(*) FROM CHANGE_LOG WHERE KIND = 'post' AND ANTES IS DESPUES"),
            0);

  const ReopenSummary reopen = ReopenPeriod(db, period);
  EXPECT_EQ(reopen.balances_restored, changed.at("SLD"));
  EXPECT_EQ(reopen.values_restored, changed.at("SLD") + changed.at("MSP"));
  EXPECT_EQ(Values(db), before);
}

}  // namespace
}  // namespace pgksi::payroll
