// The engine on a PostgreSQL database gives what it gives on SQLite: the
// same rows for the demo payroll and the test payroll through every command
// of a period's life, the same stop and continue at a failed ledger query,
// nothing stored by a run that is killed or loses its server, and clear
// refusals of what cannot be used, with no password ever shown.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "exchange/case_writer.h"
#include "input/loan_reader.h"
#include "input/read_ahead.h"
#include "posting/post.h"
#include "posting/reopen.h"
#include "store/round_trips.h"
#include "tests/e2e/backends.h"
#include "tests/e2e/fault_fixture.h"

namespace pgksi::payroll::testing {
namespace {

#ifdef PGKSI_WITH_POSTGRES

// The first `n` periods of the payroll type `type`, in their order.
std::vector<std::string> Periods(const BackendsTest& t, const Exit& listing, std::size_t n) {
  std::vector<std::string> periods;
  std::size_t at = listing.out.find('\n');  // past the heading
  while (at != std::string::npos && periods.size() < n) {
    const std::size_t end = listing.out.find(' ', at + 1);
    if (end == std::string::npos) break;
    periods.push_back(listing.out.substr(at + 1, end - at - 1));
    at = listing.out.find('\n', at + 1);
    if (at + 1 >= listing.out.size()) break;
  }
  (void)t;
  return periods;
}

class PostgresEngineTest : public BackendsTest {
 protected:
  void SetUp() override {
    BackendsTest::SetUp();
    PGKSI_SKIP_WITHOUT_POSTGRES();
  }

  // The same commands on both databases; each must succeed on both.
  void OnBoth(const std::string& sqlite, const std::vector<std::string>& args) const {
    for (const std::string& db : {sqlite, server_db()}) {
      std::vector<std::string> with_db = args;
      with_db.insert(with_db.begin() + 1, {"--db", db});
      Ok(with_db);
    }
  }
};

// A run on a server reads its loans ahead on connections of their own, in
// the snapshot its transaction exported: they see what the run's reads saw
// as it began, though other connections commit changes to the loans and
// their balances meanwhile (read in the latest commits, they would differ).
TEST_F(PostgresEngineTest, LoansReadAheadSeeTheRunsSnapshotWhateverCommitsMeanwhile) {
  const std::string db = server_db();
  Ok({"demo", "--db", db, "--loans", "20", "--payroll-type", "CAT", "--force"});
  Database run = Database::Open(db);
  Transaction transaction(run, Transaction::Kind::kWrite);
  LoanCaseReader reader(run);
  const PeriodCase period = reader.ReadPeriod("B2025-01");
  const std::string snapshot = ExportSnapshot(run);
  ASSERT_FALSE(snapshot.empty());
  auto shown = [](const std::vector<LoanCase>& batch, std::vector<std::string>& out) {
    for (const LoanCase& loan : batch) out.push_back(loan.n_prestamo + "\n" + CaseJson(loan.host));
  };
  std::vector<std::string> want;
  std::vector<LoanCase> batch;
  for (reader.NextLoans(period, true, 8, batch); !batch.empty();
       reader.NextLoans(period, true, 8, batch)) {
    shown(batch, want);
  }
  ASSERT_EQ(want.size(), 20u);
  {
    Database other = Database::Open(db);
    other.Exec("UPDATE MSP SET CUOTA = CUOTA + 1");
    other.Exec("DELETE FROM SLD");
  }
  auto read_ahead = [&](const std::string& in_snapshot, std::size_t readers) {
    ReadAhead ahead(db, period, {LoanRange{}}, 8, readers, 1, in_snapshot);
    std::vector<std::string> got;
    for (ahead.Next(batch); !batch.empty(); ahead.Next(batch)) shown(batch, got);
    return got;
  };
  for (const std::size_t readers : {1, 2}) {
    SCOPED_TRACE(std::to_string(readers) + " reader(s)");
    EXPECT_EQ(read_ahead(snapshot, readers), want);
    const std::vector<std::string> latest = read_ahead("", readers);
    EXPECT_EQ(latest.size(), want.size());
    EXPECT_NE(latest, want) << "the changes committed meanwhile do not show: the test shows nothing";
  }
  EXPECT_THROW(ReadInSnapshot(run, "1'; DROP TABLE MSP; --"), Error);
}

// A period's life on the demo payroll under both interest methods: the two
// databases hold the same rows after every kind of run (each way of
// answering the ledger statement, with workers), post and reopen.
TEST_F(PostgresEngineTest, DemoPayrollGivesTheSameRowsAsSqlite) {
  for (const char* method : {"N", "D"}) {
    SCOPED_TRACE(method);
    const std::string sqlite = PathOf(std::string("demo-") + method + ".db");
    OnBoth(sqlite, {"demo", "--loans", "400", "--interest-method", method, "--force"});
    ASSERT_TRUE(SameState(Seen(server_db()), Seen(sqlite)));
    const std::vector<std::string> p =
        Periods(*this, Ok({"periods", "--db", sqlite, "--type", "QUI"}), 3);
    ASSERT_EQ(p.size(), 3u);
    OnBoth(sqlite, {"run", "--period", p[0], "--ledger", "plain"});
    OnBoth(sqlite, {"run", "--period", p[0], "--ledger", "prepared"});
    OnBoth(sqlite, {"post", "--period", p[0], "--accept-rejected"});
    OnBoth(sqlite, {"run", "--period", p[1], "--jobs", "3"});
    OnBoth(sqlite, {"post", "--period", p[1], "--accept-rejected"});
    OnBoth(sqlite, {"reopen", "--period", p[1]});
    OnBoth(sqlite, {"run", "--period", p[1]});
    OnBoth(sqlite, {"post", "--period", p[1], "--accept-rejected"});
    OnBoth(sqlite, {"run", "--period", p[2]});
    const std::string seen = Seen(sqlite);
    EXPECT_TRUE(SameState(Seen(server_db()), seen));
    EXPECT_NE(seen.find("capital"), std::string::npos) << "the runs stored rows";
  }
}

// The test payroll (Latin-1 codes, a new loan, an undated ledger row)
// moved into the server by export and import: every ledger mode gives the
// rows it gives on SQLite, and `pgksi case` rebuilds the same loan.
// The exact totals of a report are the stored amounts added in the order of
// the run, on either database: the same table on both, and each concept's
// total the one that the run's summary gives (a sum that the server adds in
// its own order would differ in the last digits). The period is run twice,
// so that its rows on the server are where the first run's were.
TEST_F(PostgresEngineTest, ExactReportTotalsAreTheSameAsSqlites) {
  const std::string sqlite = PathOf("demo.db");
  OnBoth(sqlite, {"demo", "--loans", "300", "--seed", "7", "--force"});
  OnBoth(sqlite, {"run", "--period", "Q2025-01-1", "--jobs", "3"});
  std::string page[2];
  nlohmann::json summary[2];
  const std::string dbs[2] = {sqlite, server_db()};
  for (int i = 0; i < 2; ++i) {
    summary[i] = nlohmann::json::parse(
        Ok({"run", "--db", dbs[i], "--period", "Q2025-01-1", "--json"}).out);
    const std::string html = PathOf("report" + std::to_string(i) + ".html");
    Ok({"report", "--db", dbs[i], "--period", "Q2025-01-1", "--html", html, "--exact"});
    const std::string whole = ReadFile(html);
    const std::size_t from = whole.find("<table id=\"concepts\"");
    ASSERT_NE(from, std::string::npos);
    page[i] = whole.substr(from, whole.find("</table>", from) - from);
  }
  EXPECT_EQ(page[1], page[0]);
  int seen = 0;
  for (const auto& [code, total] : summary[0]["concepts"].items()) {
    EXPECT_EQ(summary[1]["concepts"][code], total) << code;
    const std::string row = "<th scope=\"row\">" + code + "</th>";
    const std::size_t at = page[0].find(row);
    ASSERT_NE(at, std::string::npos) << code;
    // The row's last cell, the total as stored, reads back as the summary's.
    const std::size_t end = page[0].find("</td></tr>", at);
    const std::size_t cell = page[0].rfind('>', end) + 1;
    EXPECT_EQ(std::stod(page[0].substr(cell, end - cell)), total["total"].get<double>()) << code;
    ++seen;
  }
  EXPECT_GT(seen, 5);
}

TEST_F(PostgresEngineTest, TestPayrollMovedByCsvGivesTheSameRows) {
  const std::string sqlite = NewFixture();
  CopyPayroll(sqlite, server_db());
  ASSERT_TRUE(SameState(Seen(server_db()), Seen(sqlite)));
  for (const char* ledger : {"plain", "prepared", "batch"}) {
    SCOPED_TRACE(ledger);
    OnBoth(sqlite, {"run", "--period", "P1", "--ledger", ledger});
    EXPECT_TRUE(SameState(Seen(server_db()), Seen(sqlite)));
  }
  EXPECT_EQ(Ok({"case", "--db", server_db(), "--period", "P1", "--loan", "PR-4"}).out,
            Ok({"case", "--db", sqlite, "--period", "P1", "--loan", "PR-4"}).out);
  OnBoth(sqlite, {"post", "--period", "P1"});
  OnBoth(sqlite, {"run", "--period", "P2"});
  EXPECT_TRUE(SameState(Seen(server_db()), Seen(sqlite)));
}

// A post and a reopen of a period of 9,000 loans, a page of rows and more
// (posting/post.cc, posting/reopen.cc): the server holds what the SQLite file holds after
// each, the summaries are the same, and neither sends a statement a loan.
TEST_F(PostgresEngineTest, PostAndReopenInBulkGiveWhatSqliteGives) {
  constexpr std::int64_t kLoans = 9000;
  const std::string sqlite = PathOf("bulk.db");
  OnBoth(sqlite, {"demo", "--loans", std::to_string(kLoans), "--payroll-type", "QUI", "--force"});
  const std::vector<std::string> p =
      Periods(*this, Ok({"periods", "--db", sqlite, "--type", "QUI"}), 2);
  ASSERT_EQ(p.size(), 2u);
  OnBoth(sqlite, {"run", "--period", p[0], "--jobs", "2"});
  ASSERT_GT(std::stoll(Rows(sqlite, "SELECT count(*) FROM RESULT").front()), kPostRowsAPage);
  auto post = [&](const std::string& db, std::int64_t& trips) {
    const std::int64_t before = RoundTrips();
    Database d = Database::Open(db);
    const std::string out = FormatPostSummary(PostPeriod(d, p[0], {.accept_rejected = true}));
    trips = RoundTrips() - before;
    return out;
  };
  auto reopen = [&](const std::string& db, std::int64_t& trips) {
    const std::int64_t before = RoundTrips();
    Database d = Database::Open(db);
    const std::string out = FormatReopenSummary(ReopenPeriod(d, p[0]));
    trips = RoundTrips() - before;
    return out;
  };
  std::int64_t trips = 0, none = 0;
  EXPECT_EQ(post(server_db(), trips), post(sqlite, none));
  EXPECT_TRUE(SameState(Seen(server_db()), Seen(sqlite)));
  EXPECT_LT(trips, kLoans / 30) << "round trips of the post";
  EXPECT_EQ(reopen(server_db(), trips), reopen(sqlite, none));
  EXPECT_TRUE(SameState(Seen(server_db()), Seen(sqlite)));
  EXPECT_LT(trips, kLoans / 30) << "round trips of the reopen";
  EXPECT_EQ(none, 0);
  OnBoth(sqlite, {"run", "--period", p[0]});
  EXPECT_EQ(post(server_db(), trips), post(sqlite, none));
  OnBoth(sqlite, {"run", "--period", p[1]});
  EXPECT_TRUE(SameState(Seen(server_db()), Seen(sqlite)));
}

// A ledger statement the server refuses: the plug-in's "Select *" may not
// read a column of LIB, while the engine's own reads of the columns it
// needs go on. Stop stores nothing; continue goes on past each loan's alert
// in the same transaction, which the failed statements leave usable.
TEST_F(PostgresEngineTest, FailedLedgerQueryStopsOrContinues) {
  CopyPayroll(NewFixture(), server_db());
  PostgresQuery(server_db(),
                "ALTER TABLE LIB ADD COLUMN HIDDEN int; "
                "REVOKE SELECT ON LIB FROM CURRENT_USER; "
                "GRANT SELECT (EMPLEADO, N_PRESTAMO, FECHA, VALOR, APLICADO, MARCA, rowid) "
                "ON LIB TO CURRENT_USER");
  const std::string before = Seen(server_db());

  Exit stop = Pgksi({"run", "--db", server_db(), "--period", "P1", "--on-query-error", "stop"});
  EXPECT_EQ(stop.code, 3) << stop.err;
  EXPECT_TRUE(Contains(stop.err, "nothing was stored\n  alert: SQLSTATE 42501 LIB  permission denied for table lib"))
      << stop.err;
  EXPECT_TRUE(Contains(stop.err, "statement: Select * from LIB  WHERE")) << stop.err;
  EXPECT_TRUE(SameState(Seen(server_db()), before));

  Exit go_on =
      Pgksi({"run", "--db", server_db(), "--period", "P1", "--on-query-error", "continue"});
  ASSERT_EQ(go_on.code, 0) << go_on.err;
  EXPECT_TRUE(Contains(go_on.out, "  ledger alerts            4")) << go_on.out;
  EXPECT_EQ(Rows(server_db(), "SELECT count(DISTINCT N_PRESTAMO) FROM RESULT"),
            std::vector<std::string>{"4"});
}

// The run's transaction is held up on a row that another connection keeps
// locked (the new loan whose fields the run fills), after it has sent many
// of its rows; then the run is killed, or the server ends its connection.
// Neither leaves anything stored, and the run again gives the rows of an
// uninterrupted run on SQLite.
TEST_F(PostgresEngineTest, KilledRunOrLostConnectionStoresNothing) {
  const std::string sqlite = NewFixture();
  CopyPayroll(sqlite, server_db());
  const std::string before = Seen(server_db());
  for (const bool kill_client : {true, false}) {
    SCOPED_TRACE(kill_client ? "pgksi killed" : "connection ended by the server");
    PgConnection holder = ConnectPostgres(server_db());
    PostgresQuery(holder.get(), "BEGIN; SELECT 1 FROM MSP WHERE N_PRESTAMO = 'PR-3' FOR UPDATE");
    const pid_t pid = StartPgksi({"run", "--db", server_db(), "--period", "P1"},
                                 PathOf("run.out"), PathOf("run.err"));
    ASSERT_GT(pid, 0);
    std::string backend;
    for (int i = 0; i < 200 && backend.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      // Inside the holder's transaction the activity view stays as it was
      // first read, unless the snapshot is cleared.
      backend = PostgresQuery(holder.get(),
                              "SELECT pg_stat_clear_snapshot(); "
                              "SELECT pid FROM pg_stat_activity WHERE application_name = "
                              "'pgksi' AND wait_event_type = 'Lock' AND "
                              "datname = current_database()");
    }
    ASSERT_FALSE(backend.empty()) << "the run never waited for the locked row";
    if (kill_client) {
      kill(pid, SIGKILL);
      EXPECT_EQ(WaitExit(pid), -1);
      PostgresQuery(holder.get(), "ROLLBACK");
    } else {
      PostgresQuery(holder.get(), "SELECT pg_terminate_backend(" + backend + ")");
      EXPECT_EQ(WaitExit(pid), 1);
      EXPECT_TRUE(Contains(ReadFile(PathOf("run.err")), "nothing of the transaction was stored"))
          << ReadFile(PathOf("run.err"));
      PostgresQuery(holder.get(), "ROLLBACK");
    }
    for (int i = 0; i < 200; ++i) {
      if (PostgresQuery(holder.get(), "SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                                          backend) == "0") {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(SameState(Seen(server_db()), before));
  }
  OnBoth(sqlite, {"run", "--period", "P1"});
  EXPECT_TRUE(SameState(Seen(server_db()), Seen(sqlite)));
}

// What cannot be used is refused with what it is; a password is neither
// taken from the connection text nor shown.
TEST_F(PostgresEngineTest, RefusalsNameTheDatabaseAndNeverThePassword) {
  const std::string server = *TestPostgresUri();
  struct Case {
    std::string db;
    int code;
    std::string message;
  };
  const std::string no_such = WithDatabase(server, "pgksi_no_such_database");
  const std::string at = server.substr(server.find('@'));
  const std::string user = server.substr(0, server.find('@'));
  const std::vector<Case> cases = {
      {no_such, 2, "no such database on the server"},
      {server_db(), 2, "is not a payroll database: it has no META table"},
      {user + ":S3cretPw@" + at.substr(1), 2, "the connection text holds a password"},
      {"host=127.0.0.1 password=S3cretPw dbname=x", 2,
       "host=127.0.0.1 dbname=x: the connection text holds a password"},
      {"postgresql://127.0.0.1:1/x", 1, "cannot connect to the server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    Exit e = Pgksi({"periods", "--db", c.db});
    EXPECT_EQ(e.code, c.code) << e.err;
    EXPECT_TRUE(Contains(e.err, c.message)) << e.err;
    EXPECT_EQ(e.err.find("S3cretPw"), std::string::npos) << e.err;
  }

  // A wrong password from the environment is a refused login, not shown.
  setenv("PGPASSWORD", "Wr0ngPassw0rd", 1);
  const char* passfile = std::getenv("PGPASSFILE");
  const std::string kept = passfile != nullptr ? passfile : "";
  setenv("PGPASSFILE", "/nonexistent/pgpass", 1);
  Exit refused = Pgksi({"periods", "--db", server_db()});
  unsetenv("PGPASSWORD");
  if (kept.empty()) {
    unsetenv("PGPASSFILE");
  } else {
    setenv("PGPASSFILE", kept.c_str(), 1);
  }
  EXPECT_EQ(refused.code, 2) << refused.err;
  EXPECT_TRUE(Contains(refused.err, "the server refused the login")) << refused.err;
  EXPECT_EQ(refused.err.find("Wr0ngPassw0rd"), std::string::npos) << refused.err;

  // A database whose encoding cannot hold the payroll's texts.
  ScratchPostgresDatabase ascii(server);
  PostgresQuery(server, "DROP DATABASE " + ascii.name());
  PostgresQuery(server, "CREATE DATABASE " + ascii.name() +
                            " TEMPLATE template0 ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C'");
  Exit encoding = Pgksi({"demo", "--db", ascii.uri(), "--loans", "5"});
  EXPECT_EQ(encoding.code, 2) << encoding.err;
  EXPECT_TRUE(Contains(encoding.err, "the database's encoding is SQL_ASCII")) << encoding.err;
}

#else

TEST(PostgresEngineTest, BuiltWithoutLibpq) { GTEST_SKIP() << NoTestPostgresReason(); }

#endif

}  // namespace
}  // namespace pgksi::payroll::testing
