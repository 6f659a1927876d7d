// A period's state (CPR.ESTADO) is its lifecycle's: an import neither posts
// nor opens a period, and adds one as open; `pgksi check` names a payroll
// whose states and posts (POST) disagree, and the commands it names bring
// it back. On SQLite, and on PostgreSQL with the test server.
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/backends.h"

namespace pgksi::payroll::testing {
namespace {

class PeriodStateTest : public BackendsTest {
 protected:
  // The life of the fixture payroll in `db`, with `write` running SQL on it
  // behind the engine's back.
  void Scenario(const std::string& db, const std::function<void(const std::string&)>& write) {
    // What a refusal must leave as it was: the tables, runs and change log,
    // the posts in effect and the change count.
    auto state = [&] {
      std::string s = Seen(db) + "== POST\n";
      for (const std::string& row : Rows(db, "SELECT PERIODO, RUN, LOG_FIRST, LOG_LAST FROM POST "
                                             "ORDER BY PERIODO")) {
        s += row + "\n";
      }
      return s + Rows(db, "SELECT VALOR FROM META WHERE NOMBRE = 'change_count'").at(0);
    };
    auto with_db = [&](std::vector<std::string> args) {
      args.insert(args.begin() + 1, {"--db", db});
      return args;
    };
    auto refused = [&](const std::vector<std::string>& args, const std::string& message) {
      SCOPED_TRACE(args[0] + " " + args.back());
      const std::string before = state();
      const Exit e = Pgksi(with_db(args));
      EXPECT_EQ(e.code, 2) << e.err;
      EXPECT_TRUE(Contains(e.err, message));
      EXPECT_EQ(state(), before);
    };
    auto ok = [&](const std::vector<std::string>& args) { return Ok(with_db(args)); };
    // The lifecycle problems that `pgksi check` prints, one per line.
    auto state_problems = [&] {
      const Exit e = Pgksi(with_db({"check"}));
      std::string lines;
      for (std::size_t at = 0, end; at < e.out.size(); at = end + 1) {
        end = e.out.find('\n', at);
        const std::string line = e.out.substr(at, end - at);
        if (line.find(" ESTADO: ") != std::string::npos) lines += line + "\n";
      }
      if (!lines.empty()) {
        EXPECT_EQ(e.code, 1);
      }
      return lines;
    };
    const std::string balance_sql = "SELECT SALDO FROM SLD WHERE N_PRESTAMO = 'PR-1'";
    const std::vector<std::string> balance = Rows(db, balance_sql);

    ok({"run", "--period", "P1"});
    ok({"post", "--period", "P1"});
    const std::string cpr = "CODIGO,TIPO_NOMINA,F_INI,F_FIN,ESTADO\n";
    const std::string is_posted = "period 'P1' is posted, and an import does not change a "
                                  "period's state";
    const std::string added_posted = "period 'P3' would be added as posted, but an import adds a "
                                     "period as open";
    struct Refusal {
      bool replace;
      std::string csv;
      std::string message;  // after the file's name
    };
    const Refusal refusals[] = {
        {true, "CODIGO,ESTADO\nP2,open\nP1,open\n",
         " line 3, column ESTADO: " + is_posted + ": its post stays in effect (POST), and open "
         "it would carry its loans a second time. pgksi reopen undoes the post and opens it"},
        // An empty cell is the default, open.
        {true, cpr + "P1,QUI,2025-03-01,2025-03-15,\n", " line 2, column ESTADO: " + is_posted},
        {true, "CODIGO,ESTADO\nP2,posted\n",
         " line 2, column ESTADO: period 'P2' is open, and an import does not change a period's "
         "state: marked posted, its loans would never be carried. pgksi run and pgksi post post "
         "it"},
        {false, cpr + "P3,QUI,2025-04-01,2025-04-15,posted\n",
         " line 2, column ESTADO: " + added_posted},
        {true, cpr + "P3,QUI,2025-04-01,2025-04-15,posted\n",
         " line 2, column ESTADO: " + added_posted},
    };
    for (const Refusal& r : refusals) {
      const std::string file = WriteFile("cpr.csv", r.csv);
      std::vector<std::string> args = {"import", "CPR", file};
      if (r.replace) args.insert(args.begin() + 1, "--replace");
      refused(args, file + r.message);
    }
    // The same states, a new period open, balances and loan fields go in.
    ok({"import", "--replace", "CPR",
        WriteFile("same.csv", "CODIGO,ESTADO\nP1,posted\nP2,open\n")});
    ok({"import", "CPR",
        WriteFile("new.csv", "CODIGO,TIPO_NOMINA,F_INI,F_FIN\nP3,QUI,2025-04-01,2025-04-15\n")});
    EXPECT_EQ(Rows(db, "SELECT ESTADO FROM CPR WHERE CODIGO = 'P3'"),
              std::vector<std::string>{"open"});
    ok({"import", "--replace", "SLD",
        WriteFile("sld.csv", "N_PRESTAMO,CONCEPTO,SALDO\nMM-1,CAP,8000\n")});
    ok({"import", "--replace", "MSP", WriteFile("msp.csv", "N_PRESTAMO,CUOTA\nMM-1,700\n")});
    EXPECT_EQ(state_problems(), "");

    // Open with its post in effect, as an import of an older version left
    // it: a run goes on, a post is refused, and reopen undoes the post.
    write("UPDATE CPR SET ESTADO = 'open' WHERE CODIGO = 'P1'");
    EXPECT_TRUE(Contains(state_problems(),
                         "problem: CPR 'P1' ESTADO: period 'P1' is open, but POST holds its post "
                         "of run 1: its loans are as that post left them, and a run and a post of "
                         "it would carry them a second time; pgksi reopen --period 'P1' undoes the "
                         "post, then pgksi run and pgksi post post it again\n"));
    ok({"run", "--period", "P1"});
    refused({"post", "--period", "P1"},
            "period 'P1' is open, but POST holds its post of run 1, which carried its loans");
    refused({"reopen", "--period", "P1", "--mark-open"}, "period 'P1' is not posted");
    const Exit reopen = ok({"reopen", "--period", "P1"});
    EXPECT_TRUE(Contains(reopen.out, "CPR had marked the period open already"));
    EXPECT_EQ(Rows(db, balance_sql), balance);
    EXPECT_EQ(state_problems(), "");
    ok({"run", "--period", "P1"});
    ok({"post", "--period", "P1"});

    // Posted without a post ('posted ' is posted): reopen has nothing to
    // undo, and --mark-open marks it open.
    write("UPDATE CPR SET ESTADO = 'posted ' WHERE CODIGO = 'M1'");
    EXPECT_TRUE(Contains(state_problems(),
                         "problem: CPR 'M1' ESTADO: period 'M1' is posted, but POST holds no post "
                         "of it, so nothing records what a post of it changed: marked posted by an "
                         "import or by other means, its loans were never carried, and pgksi "
                         "reopen --period 'M1' --mark-open marks it open, then pgksi run and "
                         "pgksi post post it; posted by pgksi before it kept posts (schema "
                         "version 1), its loans were carried, and it is final as it is\n"));
    refused({"reopen", "--period", "M1"}, "period 'M1' is posted but has no post in POST");
    refused({"reopen", "--period", "P1", "--mark-open"},
            "period 'P1' has its post of run 3 in POST");
    const Exit mark = ok({"reopen", "--period", "M1", "--mark-open"});
    EXPECT_TRUE(Contains(mark.out, "period M1 marked open; nothing was put back"));
    EXPECT_EQ(state_problems(), "");
    ok({"run", "--period", "M1"});
    ok({"post", "--period", "M1"});
    EXPECT_EQ(state_problems(), "");
  }
};

TEST_F(PeriodStateTest, OnSqlite) {
  const std::string db = NewFixture();
  Scenario(db, [&](const std::string& sql) { Exec(db, sql); });
}

#ifdef PGKSI_WITH_POSTGRES
TEST_F(PeriodStateTest, OnPostgresql) {
  PGKSI_SKIP_WITHOUT_POSTGRES();
  CopyPayroll(NewFixture(), server_db());
  Scenario(server_db(), [&](const std::string& sql) { PostgresQuery(server_db(), sql); });
}
#else
TEST(PeriodStateTest, OnPostgresql) { GTEST_SKIP() << NoTestPostgresReason(); }
#endif

}  // namespace
}  // namespace pgksi::payroll::testing
