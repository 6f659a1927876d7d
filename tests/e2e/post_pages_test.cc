// A post and a reopen carry a page of rows at a time (posting/post.cc,
// posting/reopen.cc):
// whatever the size of a page, they leave the same balances, dates, change
// log and summary. A page of one row reads each loan's state afresh from the
// table, as one loan at a time did; larger pages keep it in memory between
// the calls of a loan, across the pages a loan's rows span, and for the
// loans that come twice in a run (here by hand, one of them by a text with
// a trailing blank).
#include <string>
#include <vector>

#include "base/text.h"
#include "base/values.h"
#include "posting/post.h"
#include "posting/reopen.h"
#include "store/database.h"
#include "tests/e2e/backends.h"
#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::Exec;
using testing::Rows;
#ifdef PGKSI_WITH_POSTGRES
using testing::PostgresQuery;
#endif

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
    const std::string s = FormatPostSummary(
        PostPeriod(db, "P1", {.accept_rejected = true, .rows_a_page = page}));
    if (carried.empty()) {
      carried = State(PathOf(name));
      carried_summary = s;
      ASSERT_FALSE(Rows(PathOf(name), "SELECT 1 FROM CHANGE_LOG").empty());
    } else {
      EXPECT_EQ(State(PathOf(name)), carried);
      EXPECT_EQ(s, carried_summary);
    }
    const ReopenSummary summary = ReopenPeriod(db, "P1", nullptr, page);
    EXPECT_EQ(summary.values_restored,
              static_cast<std::int64_t>(Rows(PathOf(name), "SELECT 1 FROM CHANGE_LOG WHERE "
                                                           "KIND = 'post'").size()));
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
  EXPECT_NE(carried_summary.find("PR-4"), std::string::npos) << carried_summary;
}

#ifdef PGKSI_WITH_POSTGRES

// The same on a server, where the changes of a page go by COPY and one
// UPDATE ... FROM and the loans' state is read by a range of their keys: a
// post of any page size leaves the balances, dates, logged changes and
// summary that a post of the same rows on SQLite leaves, and its reopen puts
// the balances and dates back.
class PostgresPostPagesTest : public testing::BackendsTest {};

TEST_F(PostgresPostPagesTest, AnyPageSizeCarriesAndPutsBackAsOnSqlite) {
  PGKSI_SKIP_WITHOUT_POSTGRES();
  const std::string fixture = NewFixture("fixture.db");
  const char* more_rows =
      "INSERT INTO RESULT (RUN, PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR, SEQ, ROL) "
      "VALUES (1, 'P1', 'E-1', 'PR-1', 'CAP', 10.25, 100, 'capital'),"
      "(1, 'P1', 'E-1', 'AN-1', 'KAN', 0.5, 101, 'capital'),"
      "(1, 'P1', 'E-1', 'PR-1 ', 'INT', 3, 102, 'interest'),"
      "(1, 'P1', 'E-1', 'PR-1 ', 'CAP', 1.005, 103, 'capital'),"
      "(1, 'P1', 'E-1', 'PR-1 ', 'CAP', 2, 104, 'capital'),"
      "(1, 'P1', 'E-1', 'PR-1 ', 'CAP', 9000, 105, 'capital'),"
      "(1, 'P1', 'JOSÉ', 'PR-4', 'CAP', 6000, 106, 'capital')";
  // What a post leaves, as text both databases give alike: the amounts as
  // the shortest text that reads back the same (the engine's own form).
  auto state = [](Database& db) {
    std::vector<std::string> out;
    Statement sld(db, "SELECT N_PRESTAMO, CONCEPTO, SALDO FROM SLD ORDER BY N_PRESTAMO, CONCEPTO");
    while (sld.Step()) {
      out.push_back(std::string(sld.Text(0)) + " " + std::string(sld.Text(1)) + " " +
                    FormatReal(sld.Real(2)));
    }
    Statement msp(db, "SELECT N_PRESTAMO, coalesce(F_ULT_DSCTO, '-'), coalesce(F_ULT_INT, '-') "
                      "FROM MSP ORDER BY N_PRESTAMO");
    while (msp.Step()) {
      out.push_back(std::string(msp.Text(0)) + " " + std::string(msp.Text(1)) + " " +
                    std::string(msp.Text(2)));
    }
    return out;
  };
  auto logged = [](Database& db, const char* kind) {
    std::vector<std::string> out;
    Statement log(db, "SELECT TABLA, N_PRESTAMO, CONCEPTO, COLUMNA, coalesce(ANTES, '-'), "
                      "coalesce(DESPUES, '-') FROM CHANGE_LOG WHERE KIND = ?1 AND SEQ > ?2 "
                      "ORDER BY SEQ");
    log.BindText(1, kind).BindInt(2, 0);
    while (log.Step()) {
      std::string row;
      for (int c = 0; c < 6; ++c) row += std::string(TrimTrailingBlanks(log.Text(c))) + " ";
      out.push_back(row);
    }
    return out;
  };
  // Each page size on a payroll of its own, copied before its run.
  std::vector<std::unique_ptr<testing::ScratchPostgresDatabase>> servers;
  for (int i = 0; i < 3; ++i) {
    const std::string& uri =
        servers.emplace_back(std::make_unique<testing::ScratchPostgresDatabase>(
                                 *testing::TestPostgresUri()))->uri();
    CopyPayroll(fixture, uri);
    ASSERT_EQ(Pgksi({"run", "--db", uri, "--period", "P1"}).code, 0);
    PostgresQuery(uri, more_rows);
  }
  ASSERT_EQ(Pgksi({"run", "--db", fixture, "--period", "P1"}).code, 0);
  Exec(fixture, more_rows);
  Database sqlite = Database::Open(fixture);
  const std::vector<std::string> open = state(sqlite);
  const std::string summary =
      FormatPostSummary(PostPeriod(sqlite, "P1", {.accept_rejected = true, .rows_a_page = 1}));
  const std::vector<std::string> posted = state(sqlite);
  const std::vector<std::string> log = logged(sqlite, "post");
  ASSERT_FALSE(log.empty());
  ASSERT_NE(posted, open);

  const std::int64_t pages[] = {1, 3, 1000};
  for (std::size_t i = 0; i < servers.size(); ++i) {
    SCOPED_TRACE("rows a page: " + std::to_string(pages[i]));
    Database server = Database::Open(servers[i]->uri());
    ASSERT_EQ(state(server), open);
    const std::string s = FormatPostSummary(
        PostPeriod(server, "P1", {.accept_rejected = true, .rows_a_page = pages[i]}));
    EXPECT_EQ(state(server), posted);
    EXPECT_EQ(s, summary);
    EXPECT_EQ(logged(server, "post"), log);
    ReopenPeriod(server, "P1", nullptr, pages[i]);
    EXPECT_EQ(state(server), open);
  }
}

#endif  // PGKSI_WITH_POSTGRES

}  // namespace
}  // namespace pgksi::payroll
