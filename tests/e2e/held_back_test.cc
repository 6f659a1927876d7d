// Who was not deducted, and why: a run stores the loans that the
// payment-due control held back, and every place an officer looks lists or
// counts them; the due date shown is the diagnostic plug-in's own.
#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <vector>

#include "run/run_store.h"
#include "tests/e2e/backends.h"

namespace pgksi::payroll {
namespace {

using testing::Contains;
using testing::Exit;
using testing::Rows;
using Json = nlohmann::json;

class HeldBackTest : public testing::BackendsTest {};

// The fixture's PR-2 (amortized every 30 days, last deducted 2025-02-28) is
// held back in P1 and due in P2.
TEST_F(HeldBackTest, ARunStoresItsHeldBackLoansAndEveryListingShowsThem) {
  const std::string db = NewFixture();
  const Exit run = Pgksi({"run", "--db", db, "--period", "P1", "--json"});
  ASSERT_EQ(run.code, 0) << run.err;
  const Json summary = Json::parse(run.out);
  EXPECT_EQ(summary["held_back"], 1);
  EXPECT_EQ(summary["held_back_loans"],
            Json::parse(R"([{"n_prestamo": "PR-2", "empleado": "E-2", "note": ")" +
                        std::string(kHeldBackNote) + "\"}]"));
  const std::string id = Rows(db, "SELECT max(ID) FROM RUN").at(0);
  EXPECT_EQ(Rows(db, "SELECT RUN, PERIODO, N_PRESTAMO, EMPLEADO, NOTA FROM HELD_BACK"),
            std::vector<std::string>{id + "|P1|PR-2|E-2|" + kHeldBackNote});

  // A rerun replaces the list; the next period's run, where PR-2 is due,
  // lists none and leaves P1's.
  ASSERT_EQ(Pgksi({"run", "--db", db, "--period", "P1"}).code, 0);
  ASSERT_EQ(Pgksi({"run", "--db", db, "--period", "P2"}).code, 0);
  EXPECT_EQ(Rows(db, "SELECT R.PERIODO, H.N_PRESTAMO FROM HELD_BACK H JOIN RUN R ON R.ID = H.RUN"),
            std::vector<std::string>{"P1|PR-2"});

  const Exit exported = Pgksi({"export", "--db", db, "held-back", "--period", "P1"});
  ASSERT_EQ(exported.code, 0) << exported.err;
  EXPECT_EQ(exported.out, std::string("PERIODO,N_PRESTAMO,EMPLEADO,NOTA\r\nP1,PR-2,E-2,") +
                              kHeldBackNote + "\r\n");
  const Exit none = Pgksi({"export", "--db", db, "held-back", "--period", "P2"});
  EXPECT_EQ(none.out, "PERIODO,N_PRESTAMO,EMPLEADO,NOTA\r\n");

  const Json periods = Json::parse(Pgksi({"periods", "--db", db, "--type", "QUI", "--json"}).out);
  EXPECT_EQ(periods["periods"][0]["run"]["held_back"], 1);
  EXPECT_EQ(periods["periods"][1]["run"]["held_back"], 0);

  // The report names the loan, its employee and why, and the due date that
  // the plug-in compared: the one explain shows of the same call.
  const std::string html = PathOf("r.html");
  const Exit report = Pgksi({"report", "--db", db, "--period", "P1", "--html", html});
  ASSERT_EQ(report.code, 0) << report.err;
  const Json explained = Json::parse(
      Pgksi({"explain", "--db", db, "--period", "P1", "--loan", "PR-2", "--json"}).out);
  const Json& due = explained["sections"][0]["figures"];
  ASSERT_TRUE(due["f_pagar"].is_string()) << explained.dump();
  const std::string page = ReadFile(html);
  EXPECT_TRUE(Contains(page, "<tr><td>PR-2</td><td>E-2</td><td class=\"date\">" +
                                 due["f_pagar"].get<std::string>() + "</td><td class=\"date\">" +
                                 due["f_ct_ctl"].get<std::string>() + "</td></tr>"))
      << page;
  EXPECT_TRUE(Contains(page, "<p id=\"held-back-why\">Why: installment not yet due by the "
                             "period&#39;s end (payment-due control)."))
      << page;
}

// A file of version 4, read as it is, has no list: export says so and the
// report counts the held-back loans without listing them; the first command
// that writes upgrades it, and its next run lists them.
TEST_F(HeldBackTest, AFileOfVersionFourHasNoListUntilItIsUpgraded) {
  const std::string db = NewFixture();
  ASSERT_EQ(Pgksi({"run", "--db", db, "--period", "P1"}).code, 0);
  testing::Exec(db,
                "DROP TABLE API_TOKEN; DROP TABLE AUDIT;"
                "ALTER TABLE RUN_SHARD DROP COLUMN RAN_BY;"
                "ALTER TABLE RUN_SHARD DROP COLUMN SERVER_ROLE;"
                "DELETE FROM META WHERE NOMBRE = 'four_eyes';"
                "DROP TABLE HELD_BACK; DROP TABLE COMMIT_LOG; DROP TABLE IMPORT_LOG;"
                "UPDATE META SET VALOR = '4' WHERE NOMBRE = 'version'");
  const Exit refused = Pgksi({"export", "--db", db, "held-back"});
  EXPECT_EQ(refused.code, 2);
  EXPECT_TRUE(Contains(refused.err, "is of schema version 4, whose runs keep no HELD_BACK"))
      << refused.err;
  const std::string html = PathOf("r.html");
  ASSERT_EQ(Pgksi({"report", "--db", db, "--period", "P1", "--html", html}).code, 0);
  EXPECT_TRUE(Contains(ReadFile(html), "Held back: 1 loan not charged in this period</h2>\n"
                                       "<p id=\"held-back\">Not listed: the database is of "
                                       "schema version 4"));

  ASSERT_EQ(Pgksi({"run", "--db", db, "--period", "P1"}).code, 0);
  EXPECT_EQ(Rows(db, "SELECT VALOR FROM META WHERE NOMBRE = 'version'"),
            std::vector<std::string>{std::to_string(kSchemaVersion)});
  EXPECT_EQ(Rows(db, "SELECT N_PRESTAMO FROM HELD_BACK"), std::vector<std::string>{"PR-2"});
}

// A database of version 4 on a server is upgraded as a file is: the first
// run after it lists its held-back loans.
TEST_F(HeldBackTest, OnPostgresqlAVersionFourDatabaseIsUpgraded) {
  PGKSI_SKIP_WITHOUT_POSTGRES();
#ifdef PGKSI_WITH_POSTGRES
  CopyPayroll(NewFixture(), server_db());
  testing::PostgresQuery(server_db(),
                         "DROP TABLE API_TOKEN; DROP TABLE AUDIT;"
                         "ALTER TABLE RUN_SHARD DROP COLUMN RAN_BY;"
                         "ALTER TABLE RUN_SHARD DROP COLUMN SERVER_ROLE;"
                         "DELETE FROM META WHERE NOMBRE = 'four_eyes';"
                         "DROP TABLE HELD_BACK; DROP TABLE COMMIT_LOG; DROP TABLE IMPORT_LOG;"
                         "UPDATE META SET VALOR = '4' WHERE NOMBRE = 'version'");
  EXPECT_EQ(Pgksi({"export", "--db", server_db(), "held-back"}).code, 2);
  Ok({"run", "--db", server_db(), "--period", "P1"});
  EXPECT_EQ(Rows(server_db(), "SELECT VALOR FROM META WHERE NOMBRE = 'version'"),
            std::vector<std::string>{std::to_string(kSchemaVersion)});
  EXPECT_EQ(Rows(server_db(), "SELECT N_PRESTAMO, EMPLEADO FROM HELD_BACK"),
            std::vector<std::string>{"PR-2|E-2"});
#endif
}

}  // namespace
}  // namespace pgksi::payroll
