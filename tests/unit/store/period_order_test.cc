// The order of a payroll type's periods and the latest run of a period, as
// the store states them once for every command (store/period_order.h,
// store/latest_run.h).
#include "store/period_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "store/database.h"
#include "store/latest_run.h"
#include "store/schema.h"

namespace pgksi::payroll {
namespace {

// Each test fills a fresh in-memory database with the payroll types QUI and MEN, adds its own
// periods or runs, and compares what the store's queries return with hand-worked answers. The
// helpers write periods straight into CPR and read a type's order back as a list of short strings,
// so one comparison covers both the order and the posted state.
class PeriodOrderTest : public ::testing::Test {
 protected:
  PeriodOrderTest() : db_(Database::CreateInMemory()) {
    CreateSchema(db_);
    db_.Exec("INSERT INTO TNM (CODIGO) VALUES ('QUI'), ('MEN')");
  }

  // F_FIN is bound to the same parameter as F_INI, so every period here lasts one day.
  void Period(const char* code, const char* type, const char* f_ini, const char* estado) {
    Statement s(db_, "INSERT INTO CPR (CODIGO, TIPO_NOMINA, F_INI, F_FIN, ESTADO) "
                     "VALUES (?1, ?2, ?3, ?3, ?4)");
    s.BindText(1, code).BindText(2, type).BindText(3, f_ini).BindText(4, estado);
    s.Step();
  }

  // A posted period's code gets a trailing asterisk: Q1 posted reads "Q1*".
  std::vector<std::string> Codes(const char* type) {
    std::vector<std::string> codes;
    for (const PeriodRow& p : PeriodsOfType(db_, type)) {
      codes.push_back(p.code + (p.posted ? "*" : ""));
    }
    return codes;
  }

  Database db_;
};

TEST_F(PeriodOrderTest, PeriodsFollowTheirFirstDaysThenTheirCodes) {
  // Rows go in out of order, so insertion order cannot pass for the sorted one.
  Period("Q3", "QUI", "2025-02-01", "open");
  Period("Q1", "QUI", "2025-01-01", "posted ");  // posted, with a trailing blank
  Period("Q2b", "QUI", "2025-01-16", "open");
  Period("Q2a", "QUI", "2025-01-16", "posted");
  Period("M1", "MEN", "2024-12-01", "open");
  EXPECT_EQ(Codes("QUI"), (std::vector<std::string>{"Q1*", "Q2a*", "Q2b", "Q3"}));
  EXPECT_EQ(Codes("MEN"), (std::vector<std::string>{"M1"}));

  // Post and reopen stand on the same order and the same posted test.
  const std::optional<BlockingPeriod> earlier =
      EarlierOpenPeriod(db_, ReadPeriodRow(db_, "Q3"));
  // Before Q3 come Q1 and Q2a, both posted, and Q2b, open: one blocker.
  ASSERT_TRUE(earlier);
  EXPECT_EQ(earlier->code, "Q2b");
  EXPECT_EQ(earlier->count, 1);
  EXPECT_FALSE(EarlierOpenPeriod(db_, ReadPeriodRow(db_, "Q2b")));
  const std::optional<BlockingPeriod> later = LaterPostedPeriod(db_, ReadPeriodRow(db_, "Q1"));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->code, "Q2a");
  // After Q2a come only Q2b and Q3, both open.
  EXPECT_FALSE(LaterPostedPeriod(db_, ReadPeriodRow(db_, "Q2a")));
  EXPECT_TRUE(ReadPeriodRow(db_, "Q1").posted);
  EXPECT_THROW(ReadPeriodRow(db_, "Q9"), Error);
}

TEST_F(PeriodOrderTest, ThePeriodsRunIsItsLatest) {
  Period("Q1", "QUI", "2025-01-01", "open");
  Period("Q2", "QUI", "2025-01-16", "open");
  EXPECT_FALSE(LatestRun(db_, "Q1"));
  db_.Exec("INSERT INTO RUN (ID, PERIODO, STARTED) VALUES "
           "(3, 'Q1', '2025-01-20T00:00:00Z'), (7, 'Q1', '2025-01-21T00:00:00Z'), "
           "(5, 'Q2', '2025-01-22T00:00:00Z')");
  EXPECT_EQ(LatestRun(db_, "Q1"), 7);
  EXPECT_EQ(LatestRun(db_, "Q1 "), 7);  // texts compare with trailing blanks ignored
  // The shared SQL serves as a subquery of run IDs. Each result joins period and ID, so "Q25" is
  // Q2 with run 5; run 3 drops out because Q1 has run 7.
  Statement all(db_, std::string("SELECT PERIODO, ID FROM RUN WHERE ID IN (") + kLatestRunsSql +
                         ") ORDER BY ID");
  std::vector<std::string> latest;
  while (all.Step()) latest.push_back(std::string(all.Text(0)) + std::to_string(all.Int(1)));
  EXPECT_EQ(latest, (std::vector<std::string>{"Q25", "Q17"}));
}

}  // namespace
}  // namespace pgksi::payroll
