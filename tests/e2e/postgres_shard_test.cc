// The shards of a period's run on a PostgreSQL database, where they write
// at the same time: two shards at once store what one whole run stores on
// SQLite; the same shard run by two engines at once is stored once, the
// other told so; an incomplete run is not posted, and a shard of a changed
// payroll begins a new run.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/backends.h"
#include "tests/e2e/fault_fixture.h"

namespace pgksi::payroll::testing {
namespace {

#ifdef PGKSI_WITH_POSTGRES

class PostgresShardTest : public BackendsTest {
 protected:
  void SetUp() override {
    BackendsTest::SetUp();
    PGKSI_SKIP_WITHOUT_POSTGRES();
  }

  // What the period's run stored, as both databases show it (amounts as
  // export writes them; rows in the order of the run).
  std::vector<std::string> Stored(const std::string& db) const {
    std::vector<std::string> out{Ok({"export", "--db", db, "results"}).out};
    for (const char* sql :
         {"SELECT N_PRESTAMO, TEXTO FROM TRACE ORDER BY SEQ",
          "SELECT N_PRESTAMO, F_ULT_INT, PER_I FROM MSP ORDER BY N_PRESTAMO",
          "SELECT N_PRESTAMO, COLUMNA, ANTES, DESPUES FROM CHANGE_LOG ORDER BY N_PRESTAMO, COLUMNA",
          "SELECT LOANS, ROWS, HELD, REJECTED, TRACES FROM RUN"}) {
      for (std::string& row : Rows(db, sql)) out.push_back(std::move(row));
    }
    return out;
  }

  pid_t StartShard(const std::string& shard, const std::string& name) const {
    return StartPgksi({"run", "--db", server_db(), "--period", "P1", "--shard", shard},
                      PathOf(name + ".out"), PathOf(name + ".err"));
  }

  // Waits until `n` connections of pgksi wait for a lock on the server.
  void AwaitWaiting(PGconn* conn, int n) const {
    std::string waiting;
    for (int i = 0; i < 400 && waiting != std::to_string(n); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      // The activity view stays as first read inside a transaction (the
      // lock holder's): it is read afresh at each look.
      waiting = PostgresQuery(conn,
                              "SELECT pg_stat_clear_snapshot(); "
                              "SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                              "'pgksi' AND wait_event_type = 'Lock' AND "
                              "datname = current_database()");
    }
    ASSERT_EQ(waiting, std::to_string(n)) << "pgksi never waited for the locked row";
  }
};

// Shard 2 (PR-2, PR-3, PR-4) is held up on PR-3's row, which another
// connection keeps locked; shard 1 runs (through a worker process) and is
// stored meanwhile. Released,
// shard 2 completes the run: the rows of one whole run on SQLite.
TEST_F(PostgresShardTest, TwoShardsAtOnceStoreWhatOneWholeRunStores) {
  const std::string sqlite = NewFixture();
  CopyPayroll(sqlite, server_db());
  Ok({"run", "--db", sqlite, "--period", "P1"});

  PgConnection holder = ConnectPostgres(server_db());
  PostgresQuery(holder.get(), "BEGIN; SELECT 1 FROM MSP WHERE N_PRESTAMO = 'PR-3' FOR UPDATE");
  const pid_t second = StartShard("2/2", "second");
  ASSERT_GT(second, 0);
  AwaitWaiting(holder.get(), 1);
  const Exit first =
      Ok({"run", "--db", server_db(), "--period", "P1", "--shard", "1/2", "--jobs", "2"});
  EXPECT_TRUE(Contains(first.out, "missing 2:")) << first.out;
  PostgresQuery(holder.get(), "ROLLBACK");
  EXPECT_EQ(WaitExit(second), 0) << ReadFile(PathOf("second.err"));
  EXPECT_TRUE(Contains(ReadFile(PathOf("second.out")), "the run is complete"));

  EXPECT_EQ(Stored(server_db()), Stored(sqlite));
  EXPECT_EQ(Rows(server_db(), "SELECT RUN, SHARD FROM RUN_SHARD ORDER BY SHARD"),
            (std::vector<std::string>{"1|1", "1|2"}));
  Ok({"post", "--db", server_db(), "--period", "P1"});
  Ok({"post", "--db", sqlite, "--period", "P1"});
  EXPECT_EQ(Ok({"export", "--db", server_db(), "SLD"}).out,
            Ok({"export", "--db", sqlite, "SLD"}).out);
}

// Two engines begin the same shard of a new run at once and both wait on
// PR-3's row; released, one stores the shard and the other is refused,
// storing nothing. The other shard then completes the run.
TEST_F(PostgresShardTest, TheSameShardAtOnceIsStoredOnce) {
  const std::string sqlite = NewFixture();
  CopyPayroll(sqlite, server_db());
  Ok({"run", "--db", sqlite, "--period", "P1"});

  PgConnection holder = ConnectPostgres(server_db());
  PostgresQuery(holder.get(), "BEGIN; SELECT 1 FROM MSP WHERE N_PRESTAMO = 'PR-3' FOR UPDATE");
  const pid_t pids[] = {StartShard("2/2", "a"), StartShard("2/2", "b")};
  ASSERT_GT(pids[0], 0);
  ASSERT_GT(pids[1], 0);
  AwaitWaiting(holder.get(), 2);
  PostgresQuery(holder.get(), "ROLLBACK");
  const int codes[] = {WaitExit(pids[0]), WaitExit(pids[1])};
  const int winner = codes[0] == 0 ? 0 : 1;
  const std::string loser_err = ReadFile(PathOf(winner == 0 ? "b.err" : "a.err"));
  EXPECT_EQ(codes[winner], 0);
  EXPECT_EQ(codes[1 - winner], 2) << loser_err;
  EXPECT_TRUE(Contains(loser_err, "shard 2/2 of run 1 of period 'P1' is committed already"))
      << loser_err;
  EXPECT_EQ(Rows(server_db(), "SELECT ID, SHARDS FROM RUN"), std::vector<std::string>{"1|2"});
  EXPECT_EQ(Rows(server_db(), "SELECT RUN, SHARD FROM RUN_SHARD"),
            std::vector<std::string>{"1|2"});

  Ok({"run", "--db", server_db(), "--period", "P1", "--shard", "1/2"});
  EXPECT_EQ(Stored(server_db()), Stored(sqlite));
}

// Post waits for every shard; an import between shards makes the next one
// begin a new run, which the earlier shard must join again.
TEST_F(PostgresShardTest, IncompleteRunsAreNotPostedAndStaleShardsNotMixed) {
  const std::string sqlite = NewFixture();
  CopyPayroll(sqlite, server_db());
  Ok({"run", "--db", server_db(), "--period", "P1", "--shard", "1/2"});
  const Exit post = Pgksi({"post", "--db", server_db(), "--period", "P1"});
  EXPECT_EQ(post.code, 2);
  EXPECT_TRUE(Contains(post.err, "is incomplete: 1 of its 2 shards is not stored yet: 2"))
      << post.err;

  const std::string lib = WriteFile("lib.csv",
                                    "EMPLEADO,N_PRESTAMO,FECHA,VALOR,APLICADO,MARCA\n"
                                    "E-3,PR-3,2025-02-10,900,0,X\n");
  for (const std::string& db : {sqlite, server_db()}) Ok({"import", "--db", db, "LIB", lib});
  const Exit second = Ok({"run", "--db", server_db(), "--period", "P1", "--shard", "2/2"});
  EXPECT_TRUE(Contains(second.out, "stored as shard 2 of 2 of run 2\n")) << second.out;
  EXPECT_EQ(Rows(server_db(), "SELECT ID, SHARDS FROM RUN"), std::vector<std::string>{"2|2"});
  Ok({"run", "--db", server_db(), "--period", "P1", "--shard", "1/2"});
  Ok({"run", "--db", sqlite, "--period", "P1"});
  EXPECT_EQ(Stored(server_db()), Stored(sqlite));
  Ok({"post", "--db", server_db(), "--period", "P1"});
}

// Shards started at the same moment join one run: N engines are held at
// the database's write lock until all of them wait there (or a while has
// passed), then let go at once, on a fresh period and after a run of the
// whole period that an import made stale. Each round, every shard is
// stored, into one run of N shards. Then a stray shard of another N is
// refused, naming the complete run, which stays.
TEST_F(PostgresShardTest, ShardsStartedTogetherJoinOneRun) {
  const std::string& db = server_db();
  const std::string period = "Q2025-01-1";
  const std::string lib = PathOf("lib.csv");
  PgConnection holder = ConnectPostgres(db);
  // The waits of the engines held at the write lock, on the server.
  const std::string waiting_sql =
      "SELECT pg_stat_clear_snapshot(); "
      "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'pgksi' AND "
      "wait_event_type = 'Lock' AND datname = current_database()";
  int round = 0;
  for (const int n : {4, 8}) {
    for (int i = 0; i < 30; ++i, ++round) {
      const bool fresh = i % 2 == 0;
      SCOPED_TRACE(std::to_string(n) + " shards, round " + std::to_string(i + 1) +
                   (fresh ? ", a fresh period" : ", after a stale whole run"));
      if (fresh) {
        Ok({"demo", "--db", db, "--force", "--loans", "40", "--payroll-type", "QUI"});
      } else {
        Ok({"run", "--db", db, "--period", period});
        WriteFile("lib.csv", "EMPLEADO,N_PRESTAMO,FECHA,VALOR,APLICADO,MARCA\n"
                             "E0000001,PR0000001,2025-02-" +
                                 std::to_string(10 + round % 18) + "," +
                                 std::to_string(100 + round) + ",0,X\n");
        Ok({"import", "--db", db, "LIB", lib});
      }
      // The database's write lock, as a writer of the whole database takes
      // it (store/postgres/connection.cc): every shard waits for it first.
      PostgresQuery(holder.get(), "SELECT pg_advisory_lock(112103107115105)");
      std::vector<pid_t> pids;
      for (int shard = 1; shard <= n; ++shard) {
        const std::string name = "shard" + std::to_string(shard);
        pids.push_back(StartPgksi({"run", "--db", db, "--period", period, "--shard",
                                   std::to_string(shard) + "/" + std::to_string(n)},
                                  PathOf(name + ".out"), PathOf(name + ".err")));
        ASSERT_GT(pids.back(), 0);
      }
      // Let go well within the engines' busy timeout (5 s), whether all of
      // them wait yet or not: on a busy machine the last may start late.
      const auto held = std::chrono::steady_clock::now();
      while (PostgresQuery(holder.get(), waiting_sql) != std::to_string(n) &&
             std::chrono::steady_clock::now() - held < std::chrono::seconds(2)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      PostgresQuery(holder.get(), "SELECT pg_advisory_unlock(112103107115105)");
      for (int shard = 1; shard <= n; ++shard) {
        EXPECT_EQ(WaitExit(pids[shard - 1]), 0)
            << "shard " << shard << ": " << ReadFile(PathOf("shard" + std::to_string(shard) +
                                                            ".err"));
      }
      EXPECT_EQ(Rows(db, "SELECT count(*), min(R.SHARDS), sum(S.LOANS) = min(R.LOANS) FROM "
                         "RUN R JOIN RUN_SHARD S ON S.RUN = R.ID"),
                std::vector<std::string>{std::to_string(n) + "|" + std::to_string(n) + "|t"});
      EXPECT_EQ(Rows(db, "SELECT count(*) FROM RUN"), std::vector<std::string>{"1"});
      if (::testing::Test::HasFailure()) return;
    }
  }

  const std::vector<std::string> runs = Rows(db, "SELECT ID, SHARDS FROM RUN");
  const Exit stray = Pgksi({"run", "--db", db, "--period", period, "--shard", "2/2"});
  EXPECT_EQ(stray.code, 2);
  EXPECT_TRUE(Contains(stray.err, "shard 2/2 of period 'Q2025-01-1': run " +
                                      runs[0].substr(0, runs[0].find('|')) +
                                      " of period 'Q2025-01-1' is complete (all 8 of its "
                                      "shards stored, at "))
      << stray.err;
  EXPECT_EQ(Rows(db, "SELECT ID, SHARDS FROM RUN"), runs);
  EXPECT_EQ(Rows(db, "SELECT count(*) FROM RUN_SHARD"), std::vector<std::string>{"8"});
}

#else

TEST(PostgresShardTest, BuiltWithoutLibpq) { GTEST_SKIP() << NoTestPostgresReason(); }

#endif  // PGKSI_WITH_POSTGRES

}  // namespace
}  // namespace pgksi::payroll::testing
