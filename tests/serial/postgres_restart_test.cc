// A server restarted while a run writes: the run fails with the lost
// connection and nothing of it is stored; run again, it stores what an
// uninterrupted run on SQLite stores. The restart ends every connection to
// the server, so this program runs alone (RUN_SERIAL, tests/CMakeLists.txt).
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/e2e/backends.h"
#include "tests/e2e/fault_fixture.h"

namespace pgksi::payroll::testing {
namespace {

#ifdef PGKSI_WITH_POSTGRES

TEST_F(BackendsTest, ServerRestartedMidRunStoresNothing) {
  PGKSI_SKIP_WITHOUT_POSTGRES();
  const char* ctl = std::getenv("PGKSI_TEST_POSTGRES_CTL");
  if (ctl == nullptr || *ctl == '\0') {
    GTEST_SKIP() << "no PGKSI_TEST_POSTGRES_CTL to restart the server";
  }
  const std::string sqlite = NewFixture();
  CopyPayroll(sqlite, server_db());
  const std::string before = Seen(server_db());

  // The run is held on the row of the new loan whose fields it fills, after
  // it has sent the rows of the loans before it.
  PgConnection holder = ConnectPostgres(server_db());
  PostgresQuery(holder.get(), "BEGIN; SELECT 1 FROM MSP WHERE N_PRESTAMO = 'PR-3' FOR UPDATE");
  const pid_t pid = StartPgksi({"run", "--db", server_db(), "--period", "P1"}, PathOf("run.out"),
                               PathOf("run.err"));
  ASSERT_GT(pid, 0);
  std::string waiting;
  for (int i = 0; i < 400 && waiting != "1"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    waiting = PostgresQuery(holder.get(),
                            "SELECT pg_stat_clear_snapshot(); SELECT count(*) FROM "
                            "pg_stat_activity WHERE application_name = 'pgksi' AND "
                            "wait_event_type = 'Lock' AND datname = current_database()");
  }
  ASSERT_EQ(waiting, "1") << "the run never waited for the locked row";
  ASSERT_EQ(std::system((std::string(ctl) + " restart -m fast >/dev/null 2>&1").c_str()), 0);

  EXPECT_EQ(WaitExit(pid), 1);
  const std::string err = ReadFile(PathOf("run.err"));
  EXPECT_TRUE(Contains(err, "the connection to the server was lost")) << err;
  EXPECT_TRUE(Contains(err, "nothing of the transaction was stored")) << err;
  EXPECT_TRUE(SameState(Seen(server_db()), before));

  Ok({"run", "--db", server_db(), "--period", "P1"});
  Ok({"run", "--db", sqlite, "--period", "P1"});
  EXPECT_TRUE(SameState(Seen(server_db()), Seen(sqlite)));
}

#else

TEST(BackendsTest, BuiltWithoutLibpq) { GTEST_SKIP() << NoTestPostgresReason(); }

#endif

}  // namespace
}  // namespace pgksi::payroll::testing
