// pgksi run --shard I/N: the shards of a period's run, run in any order, with
// or without workers, store what one run of the whole period stores; the run
// is posted only once every shard is stored; a shard that fails or is killed
// stores nothing and is run again alone; a shard commits once; a shard of a
// changed payroll begins a new run; bad shard values are refused.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/fault_fixture.h"

namespace pgksi::payroll {
namespace {

using nlohmann::json;
using testing::Contains;
using testing::DumpTables;
using testing::Exit;
using testing::Rows;

// What a run stores, without run IDs, times and the numbering of rows:
// RESULT and TRACE in the order of the run, the rest in a fixed order (the
// shards commit their rejected loans and loan fields in the order they
// commit).
std::vector<std::string> Stored(const std::string& db) {
  std::vector<std::string> out;
  for (const char* sql : {
           "SELECT 'RESULT', PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, printf('%.17g', VALOR), "
           "ROL FROM RESULT ORDER BY SEQ",
           "SELECT 'TRACE', PERIODO, N_PRESTAMO, TEXTO FROM TRACE ORDER BY SEQ",
           "SELECT 'REJECTED', PERIODO, N_PRESTAMO, TABLA, CLAVE, COLUMNA, PROBLEMA FROM REJECTED "
           "ORDER BY 2, 3, 4, 5, 6, 7",
           "SELECT 'WARNING', PERIODO, TABLA, CLAVE, COLUMNA, PROBLEMA FROM WARNING "
           "ORDER BY 2, 3, 4, 5, 6",
           "SELECT 'HELD_BACK', PERIODO, N_PRESTAMO, EMPLEADO, NOTA FROM HELD_BACK ORDER BY 2, 3",
           "SELECT 'MSP', N_PRESTAMO, F_ULT_INT, PER_I FROM MSP ORDER BY 2",
           "SELECT 'LOG', KIND, PERIODO, TABLA, N_PRESTAMO, CONCEPTO, COLUMNA, ANTES, DESPUES "
           "FROM CHANGE_LOG ORDER BY 5, 7, 2",
           "SELECT 'RUN', PERIODO, LOANS, ROWS, HELD, REJECTED, TRACES, WARNINGS, TP_CALC_INT "
           "FROM RUN",
       }) {
    for (std::string& row : Rows(db, sql)) out.push_back(std::move(row));
  }
  return out;
}

class RunShardTest : public testing::EngineTest {
 protected:
  Exit Run(const std::string& db, const std::string& period, const std::vector<std::string>& more) {
    std::vector<std::string> args{"run", "--db", db, "--period", period};
    args.insert(args.end(), more.begin(), more.end());
    return Pgksi(args);
  }
  Exit Shard(const std::string& db, const std::string& shard,
             const std::vector<std::string>& more = {}, const std::string& period = "P1") {
    std::vector<std::string> args{"--shard", shard};
    args.insert(args.end(), more.begin(), more.end());
    return Run(db, period, args);
  }
  // A copy of the database at `source` under `name`.
  std::string Copy(const std::string& source, const std::string& name) const {
    const std::string db = PathOf(name);
    testing::Exec(source, "VACUUM INTO '" + db + "'");
    return db;
  }
};

// Shards in any order, with workers within a shard, and more shards than
// loans (some with none): the same rows as one whole run, the same post and
// the same export, and each loan's case as that run read it.
TEST_F(RunShardTest, ShardsInAnyOrderStoreWhatOneWholeRunStores) {
  // A demo payroll of one payroll type, with one loan that --skip-invalid
  // leaves out (REJECTED rows) in the middle shard.
  const std::string demo = PathOf("demo.db");
  ASSERT_EQ(Pgksi({"demo", "--db", demo, "--loans", "3000", "--payroll-type", "CAT"}).code, 0);
  testing::Exec(demo, "UPDATE MSP SET F_INICIO = '2024-02-30' WHERE N_PRESTAMO = 'PR0001500'");
  const std::string fixture = NewFixture("fixture.db");
  struct Case {
    const char* what;
    std::string source;
    std::string period;
    std::string loan;                 // whose case is compared
    std::vector<std::string> shards;  // in the order they run
    std::vector<std::string> more;
  };
  const Case cases[] = {
      {"2 shards, the second first", demo, "B2025-01", "PR0002999", {"2/2", "1/2"},
       {"--skip-invalid"}},
      {"3 shards of 3 workers each", demo, "B2025-01", "PR0001501", {"3/3", "1/3", "2/3"},
       {"--skip-invalid", "--jobs", "3"}},
      {"7 shards of 5 loans", fixture, "P1", "PR-3", {"7/7", "1/7", "3/7", "2/7", "5/7", "4/7",
       "6/7"}, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string whole = Copy(c.source, "whole-" + std::to_string(n) + ".db");
    const std::string sharded = Copy(c.source, "sharded-" + std::to_string(n++) + ".db");
    const Exit run = Run(whole, c.period, c.more);
    ASSERT_EQ(run.code, 0) << run.err;
    for (const std::string& shard : c.shards) {
      std::vector<std::string> more = c.more;
      more.insert(more.end(), {"--shard", shard});
      const Exit s = Run(sharded, c.period, more);
      ASSERT_EQ(s.code, 0) << shard << ": " << s.err;
    }
    ASSERT_GT(Stored(whole).size(), 10u);
    EXPECT_EQ(Stored(sharded), Stored(whole));
    // One run, its counts the sums of its shards'.
    EXPECT_EQ(Rows(sharded, "SELECT count(*), min(SHARDS) FROM RUN"),
              std::vector<std::string>{"1|" + std::to_string(c.shards.size())});
    EXPECT_EQ(Rows(sharded,
                   "SELECT sum(S.LOANS) = min(R.LOANS) AND sum(S.ROWS) = min(R.ROWS) AND "
                   "sum(S.REJECTED) = min(R.REJECTED) AND count(*) = min(R.SHARDS) "
                   "FROM RUN_SHARD S JOIN RUN R ON R.ID = S.RUN"),
              std::vector<std::string>{"1"});

    const Exit whole_export = Pgksi({"export", "--db", whole, "results", "--period", c.period});
    const Exit sharded_export =
        Pgksi({"export", "--db", sharded, "results", "--period", c.period});
    EXPECT_EQ(sharded_export.code, 0) << sharded_export.err;
    EXPECT_EQ(sharded_export.out, whole_export.out);

    std::vector<std::string> post{"--period", c.period};
    if (c.more.size() > 0) post.push_back("--accept-rejected");
    auto post_of = [&](const std::string& db) {
      std::vector<std::string> args{"post", "--db", db};
      args.insert(args.end(), post.begin(), post.end());
      return Pgksi(args);
    };
    const Exit whole_post = post_of(whole);
    ASSERT_EQ(whole_post.code, 0) << whole_post.err;
    const Exit sharded_post = post_of(sharded);
    ASSERT_EQ(sharded_post.code, 0) << sharded_post.err;
    EXPECT_EQ(Rows(sharded, "SELECT * FROM SLD ORDER BY 1, 2"),
              Rows(whole, "SELECT * FROM SLD ORDER BY 1, 2"));
    EXPECT_EQ(Rows(sharded, "SELECT * FROM MSP ORDER BY 1"),
              Rows(whole, "SELECT * FROM MSP ORDER BY 1"));
    // The loan as the run read it, its post and the run's own loan fields
    // undone.
    const Exit whole_case =
        Pgksi({"case", "--db", whole, "--period", c.period, "--loan", c.loan});
    const Exit sharded_case =
        Pgksi({"case", "--db", sharded, "--period", c.period, "--loan", c.loan});
    EXPECT_EQ(sharded_case.code, 0) << sharded_case.err;
    EXPECT_EQ(sharded_case.out, whole_case.out);
  }
}

// Until every shard is stored, post refuses the run, naming the missing
// shards, and periods and the run's summary show them.
TEST_F(RunShardTest, PostWaitsForEveryShardThatPeriodsAndTheSummaryName) {
  const std::string db = NewFixture();
  const Exit second = Shard(db, "2/3", {"--json"});
  ASSERT_EQ(second.code, 0) << second.err;
  const json summary = json::parse(second.out);
  EXPECT_EQ(summary["run_id"], 1);
  EXPECT_EQ(summary["shard"],
            json::parse(R"({"index": 2, "count": 3, "committed": [2], "missing": [1, 3],
                            "run_complete": false})"));
  EXPECT_EQ(summary["loans_seen"], 2) << "PR-1 and PR-2 of AN-1, PR-1, PR-2, PR-3, PR-4";

  const std::string before = DumpTables(db);
  const Exit post = Pgksi({"post", "--db", db, "--period", "P1"});
  EXPECT_EQ(post.code, 2);
  EXPECT_TRUE(Contains(post.err,
                       "pgksi post: run 1 of period 'P1' is incomplete: 2 of its 3 shards are not "
                       "stored yet: 1, 3 (pgksi run --period P1 --shard 1/3 runs the first of "
                       "them)"))
      << post.err;
  EXPECT_EQ(DumpTables(db), before) << "nothing was posted";

  const Exit periods = Pgksi({"periods", "--db", db, "--type", "QUI"});
  EXPECT_TRUE(Contains(periods.out, "  1/3 missing 1,3\n")) << periods.out;
  const json listed = json::parse(Pgksi({"periods", "--db", db, "--json"}).out);
  const json& p1 = listed["periods"][1];
  ASSERT_EQ(p1["code"], "P1");
  EXPECT_EQ(p1["run"]["shards"], 3);
  EXPECT_EQ(p1["run"]["shards_committed"], json::parse("[2]"));
  EXPECT_EQ(p1["run"]["shards_missing"], json::parse("[1, 3]"));
  EXPECT_EQ(p1["run"]["complete"], false);
  const std::string html = PathOf("report.html");
  ASSERT_EQ(Pgksi({"report", "--db", db, "--period", "P1", "--html", html}).code, 0);
  EXPECT_TRUE(Contains(ReadFile(html), "Incomplete: shard(s) 1, 3 of the run's 3 are not stored"));

  // The case of a loan of a shard not stored yet says so; of a stored one,
  // not.
  const Exit missing_case = Pgksi({"case", "--db", db, "--period", "P1", "--loan", "AN-1"});
  EXPECT_EQ(missing_case.code, 0) << missing_case.err;
  EXPECT_TRUE(Contains(missing_case.err, "pgksi case: note: loan 'AN-1' is in shard 1/3 of the "
                                         "period's run, which is not stored yet"))
      << missing_case.err;
  const Exit explained = Pgksi({"explain", "--db", db, "--period", "P1", "--loan", "PR-4"});
  EXPECT_TRUE(Contains(explained.err, "loan 'PR-4' is in shard 3/3")) << explained.err;
  EXPECT_EQ(Pgksi({"case", "--db", db, "--period", "P1", "--loan", "PR-2"}).err, "");

  // A dry run of a shard stores nothing and joins nothing.
  const Exit dry = Shard(db, "1/3", {"--dry-run"});
  EXPECT_EQ(dry.code, 0) << dry.err;
  EXPECT_TRUE(Contains(dry.out, "): shard 1 of 3: dry run, nothing stored\n")) << dry.out;
  EXPECT_EQ(DumpTables(db), before);

  const Exit first = Shard(db, "1/3");
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_TRUE(Contains(first.out, "stored as shard 1 of 3 of run 1\n")) << first.out;
  EXPECT_TRUE(Contains(first.out, "  shards stored            2  of 3; missing 3: the run is "
                                  "complete, and can be posted, once they are stored\n"))
      << first.out;
  const Exit third = Shard(db, "3/3");
  EXPECT_TRUE(Contains(third.out, "  shards stored            3  of 3; the run is complete\n"))
      << third.out;
  EXPECT_TRUE(Contains(Pgksi({"periods", "--db", db, "--type", "QUI"}).out, "  3/3\n"));
  const Exit posted = Pgksi({"post", "--db", db, "--period", "P1"});
  EXPECT_EQ(posted.code, 0) << posted.err;
}

// A shard that stops at a failed ledger query, or is killed, stores none of
// its rows; run again alone, it completes the run as if nothing had
// happened.
TEST_F(RunShardTest, AFailedOrKilledShardStoresNothingAndIsRunAgainAlone) {
  const std::string expected = NewFixture("expected.db");
  ASSERT_EQ(Shard(expected, "1/2").code, 0);
  ASSERT_EQ(Shard(expected, "2/2").code, 0);

  // The ledger rows of PR-4, the last loan of shard 2 (PR-2, PR-3, PR-4),
  // cannot be read whole: the plug-in's statement fails after PR-3 has
  // stored its rows and loan fields in the shard's transaction.
  const std::string db = NewFixture();
  testing::Exec(db,
                "ALTER TABLE LIB ADD COLUMN BROKEN ANY AS (CASE WHEN N_PRESTAMO = 'PR-4' "
                "THEN json_extract('not json', '$') END)");
  ASSERT_EQ(Shard(db, "1/2").code, 0);
  const std::string after_first = DumpTables(db);
  const Exit stopped = Shard(db, "2/2", {"--on-query-error", "stop"});
  EXPECT_EQ(stopped.code, 3);
  EXPECT_TRUE(Contains(stopped.err, "stopped at the stop message of loan 'PR-4'; nothing was "
                                    "stored"))
      << stopped.err;
  EXPECT_EQ(DumpTables(db), after_first);
  testing::Exec(db, "ALTER TABLE LIB DROP COLUMN BROKEN");
  const Exit again = Shard(db, "2/2");
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(Contains(again.out, "stored as shard 2 of 2 of run 1\n")) << again.out;
  EXPECT_EQ(Stored(db), Stored(expected));

  // Killed at moments through the shard's run, on a payroll large enough to
  // take a while: the file is as before the shard or as after it.
  const std::string demo = PathOf("demo.db");
  ASSERT_EQ(Pgksi({"demo", "--db", demo, "--loans", "4000", "--payroll-type", "CAT"}).code, 0);
  const std::string whole = Copy(demo, "demo-whole.db");
  ASSERT_EQ(Run(whole, "B2025-01", {}).code, 0);
  const std::string killed = Copy(demo, "demo-killed.db");
  ASSERT_EQ(Shard(killed, "1/2", {}, "B2025-01").code, 0);
  const std::string before = testing::StateOf(killed);
  const std::string probe = Copy(killed, "demo-probe.db");
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(Shard(probe, "2/2", {}, "B2025-01").code, 0);
  const auto took = std::chrono::steady_clock::now() - began;
  const std::string after = testing::StateOf(probe);
  int as_before = 0;
  for (int eighth = 1; eighth <= 7; ++eighth) {
    SCOPED_TRACE("killed at " + std::to_string(eighth) + "/8 of its time");
    const pid_t pid = testing::StartPgksi(
        {"run", "--db", killed, "--period", "B2025-01", "--shard", "2/2"}, "/dev/null",
        "/dev/null");
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(took * eighth / 8);
    kill(pid, SIGKILL);
    testing::WaitExit(pid);
    // The next writer gives the file its own journal mode back, which the
    // killed run noted in META.
    { Database reopened = Database::Open(killed); }
    const std::string state = testing::StateOf(killed);
    if (state == before) {
      ++as_before;
      continue;
    }
    ASSERT_TRUE(testing::SameState(state, after));
    break;  // the shard is stored: nothing is left to kill
  }
  EXPECT_GT(as_before, 0);
  const Exit rerun = Shard(killed, "2/2", {}, "B2025-01");
  EXPECT_TRUE(rerun.code == 0 || Contains(rerun.err, "is committed already")) << rerun.err;
  EXPECT_EQ(Stored(killed), Stored(whole));
}

// A shard commits once: run again after it is stored, or by two engines at
// once, one stores it and the other is refused, storing nothing.
TEST_F(RunShardTest, TheSameShardCommitsOnce) {
  const std::string db = NewFixture();
  ASSERT_EQ(Shard(db, "1/2").code, 0);
  const std::string stored = DumpTables(db);
  const Exit twice = Shard(db, "1/2");
  EXPECT_EQ(twice.code, 2);
  EXPECT_TRUE(Contains(twice.err,
                       "pgksi run: shard 1/2 of run 1 of period 'P1' is committed already (at "))
      << twice.err;
  EXPECT_EQ(DumpTables(db), stored);

  // Two engines at once on shard 2 of the same run.
  const std::string out[] = {PathOf("a.out"), PathOf("b.out")};
  const std::string err[] = {PathOf("a.err"), PathOf("b.err")};
  pid_t pids[2];
  for (int i = 0; i < 2; ++i) {
    pids[i] = testing::StartPgksi({"run", "--db", db, "--period", "P1", "--shard", "2/2"}, out[i],
                                  err[i]);
    ASSERT_GT(pids[i], 0);
  }
  const int codes[] = {testing::WaitExit(pids[0]), testing::WaitExit(pids[1])};
  const int winner = codes[0] == 0 ? 0 : 1;
  EXPECT_EQ(codes[winner], 0) << ReadFile(err[winner]);
  EXPECT_EQ(codes[1 - winner], 2) << ReadFile(err[1 - winner]);
  EXPECT_TRUE(Contains(ReadFile(err[1 - winner]),
                       "shard 2/2 of run 1 of period 'P1' is committed already"))
      << ReadFile(err[1 - winner]);
  EXPECT_EQ(Rows(db, "SELECT RUN, SHARD FROM RUN_SHARD ORDER BY SHARD"),
            (std::vector<std::string>{"1|1", "1|2"}));
  const std::string whole = NewFixture("whole.db");
  ASSERT_EQ(Run(whole, "P1", {}).code, 0);
  EXPECT_EQ(Stored(db), Stored(whole));
}

// A shard joins only a run of the same number of shards and of the payroll
// as it is: after an import, it begins a new run, which replaces the earlier
// one once stored. Another number of shards begins a new run too (over a
// complete run, with --new-run only), a run of the whole period replaces a
// run of shards, and --new-run begins one of shards over a complete run.
TEST_F(RunShardTest, AShardOfAChangedPayrollBeginsANewRun) {
  const std::string db = NewFixture();
  ASSERT_EQ(Shard(db, "1/2").code, 0);
  const std::string lib = WriteFile("lib.csv",
                                    "EMPLEADO,N_PRESTAMO,FECHA,VALOR,APLICADO,MARCA\n"
                                    "E-3,PR-3,2025-02-10,900,0,X\n");
  ASSERT_EQ(Pgksi({"import", "--db", db, "LIB", lib}).code, 0);
  const Exit second = Shard(db, "2/2");
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_TRUE(Contains(second.out, "stored as shard 2 of 2 of run 2\n")) << second.out;
  EXPECT_TRUE(Contains(second.out, "missing 1:")) << second.out;
  EXPECT_EQ(Rows(db, "SELECT DISTINCT RUN FROM RESULT"), std::vector<std::string>{"2"});
  EXPECT_EQ(Rows(db, "SELECT ID, SHARDS FROM RUN"), std::vector<std::string>{"2|2"});
  const Exit post = Pgksi({"post", "--db", db, "--period", "P1"});
  EXPECT_EQ(post.code, 2);
  EXPECT_TRUE(Contains(post.err, "not stored yet: 1 ")) << post.err;
  ASSERT_EQ(Shard(db, "1/2").code, 0);
  // As one run of the payroll with the imported row.
  const std::string whole = NewFixture("whole.db");
  ASSERT_EQ(Pgksi({"import", "--db", whole, "LIB", lib}).code, 0);
  ASSERT_EQ(Run(whole, "P1", {}).code, 0);
  EXPECT_EQ(Stored(db), Stored(whole));

  // Another number of shards begins a new run too; a whole run replaces it.
  const Exit three = Shard(db, "3/3", {"--new-run"});
  EXPECT_TRUE(Contains(three.out, "stored as shard 3 of 3 of run 3\n")) << three.out;
  EXPECT_EQ(Rows(db, "SELECT ID, SHARDS FROM RUN"), std::vector<std::string>{"3|3"});
  ASSERT_EQ(Run(db, "P1", {}).code, 0);
  EXPECT_EQ(Rows(db, "SELECT ID, SHARDS FROM RUN"), std::vector<std::string>{"4|1"});
  EXPECT_EQ(Rows(db, "SELECT RUN, SHARD FROM RUN_SHARD"), std::vector<std::string>{"4|1"});
  EXPECT_EQ(Stored(db), Stored(whole));

  // The run is complete: its shard again is refused, unless it asks for a
  // new run.
  EXPECT_EQ(Shard(db, "1/1").code, 2);
  const Exit rerun = Shard(db, "1/1", {"--new-run"});
  EXPECT_TRUE(Contains(rerun.out, "stored as shard 1 of 1 of run 5\n")) << rerun.out;
  EXPECT_EQ(Rows(db, "SELECT RUN, SHARD FROM RUN_SHARD"), std::vector<std::string>{"5|1"});
  EXPECT_EQ(Stored(db), Stored(whole));
}

// A shard of another number of shards does not replace the period's latest
// run when that run is complete and read the payroll as it is: it is
// refused, naming the run, and nothing changes. It begins a new run (as
// ever) when the run is incomplete or stale, or with --new-run; a run of
// the whole period replaces the complete run too.
TEST_F(RunShardTest, AStrayShardOfAnotherNDoesNotReplaceACompleteRun) {
  const std::string lib = WriteFile("lib.csv",
                                    "EMPLEADO,N_PRESTAMO,FECHA,VALOR,APLICADO,MARCA\n"
                                    "E-3,PR-3,2025-02-10,900,0,X\n");
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> before;  // the runs before the stray shard
    bool stale;                                    // an import after them
    std::vector<std::string> stray;                // its options after --period
    const char* refusal;                           // empty: it runs
    std::vector<std::string> runs_after;           // RUN: ID|SHARDS
  };
  const Case cases[] = {
      {"complete 3/3, shard 2/2", {{"--shard", "1/3"}, {"--shard", "2/3"}, {"--shard", "3/3"}},
       false, {"--shard", "2/2"},
       "pgksi run: shard 2/2 of period 'P1': run 1 of period 'P1' is complete (all 3 of its "
       "shards stored, at ",
       {"1|3"}},
      {"complete whole run, shard 1/2", {{}}, false, {"--shard", "1/2"},
       "pgksi run: shard 1/2 of period 'P1': run 1 of period 'P1' is complete (a run of the "
       "whole period, at ",
       {"1|1"}},
      {"complete 3/3, shard 2/2 --new-run",
       {{"--shard", "1/3"}, {"--shard", "2/3"}, {"--shard", "3/3"}}, false,
       {"--shard", "2/2", "--new-run"}, "", {"2|2"}},
      {"complete 3/3, a whole run", {{"--shard", "1/3"}, {"--shard", "2/3"}, {"--shard", "3/3"}},
       false, {}, "", {"2|1"}},
      {"incomplete 3/3, shard 2/2", {{"--shard", "1/3"}, {"--shard", "3/3"}}, false,
       {"--shard", "2/2"}, "", {"2|2"}},
      {"complete 3/3 made stale by an import, shard 2/2",
       {{"--shard", "1/3"}, {"--shard", "2/3"}, {"--shard", "3/3"}}, true, {"--shard", "2/2"},
       "", {"2|2"}},
      {"complete 3/3, a dry run of shard 2/2",
       {{"--shard", "1/3"}, {"--shard", "2/3"}, {"--shard", "3/3"}}, false,
       {"--shard", "2/2", "--dry-run"}, "", {"1|3"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string db = NewFixture("stray-" + std::to_string(n++) + ".db");
    for (const std::vector<std::string>& run : c.before) ASSERT_EQ(Run(db, "P1", run).code, 0);
    if (c.stale) {
      ASSERT_EQ(Pgksi({"import", "--db", db, "LIB", lib}).code, 0);
    }
    const std::string before = DumpTables(db);
    const Exit stray = Run(db, "P1", c.stray);
    if (*c.refusal != '\0') {
      EXPECT_EQ(stray.code, 2);
      EXPECT_TRUE(Contains(stray.err, c.refusal)) << stray.err;
      EXPECT_TRUE(Contains(stray.err, "payroll as it is now; this shard, of 2, would begin a "
                                      "new run and delete run 1, so nothing was run (to replace "
                                      "run 1 on purpose: pgksi run --period P1 --shard " +
                                          c.stray[1] + " --new-run, or pgksi run --period P1 "
                                                       "without --shard)"))
          << stray.err;
      EXPECT_EQ(DumpTables(db), before) << "nothing changed";
    } else {
      EXPECT_EQ(stray.code, 0) << stray.err;
    }
    EXPECT_EQ(Rows(db, "SELECT ID, SHARDS FROM RUN"), c.runs_after);
  }
}

TEST_F(RunShardTest, BadShardValuesAreRefused) {
  const std::string db = NewFixture();
  const std::string before = DumpTables(db);
  const std::pair<const char*, const char*> cases[] = {
      {"0/2", "--shard: '0/2': the shard must be from 1 to 2"},
      {"3/2", "--shard: '3/2': the shard must be from 1 to 2"},
      {"1/0", "--shard: '1/0': the number of shards must be from 1 to 1000"},
      {"1/1001", "--shard: '1/1001': the number of shards must be from 1 to 1000"},
      {"x", "--shard: 'x' is not a shard I/N (two whole numbers, as in 2/4"},
      {"2", "--shard: '2' is not a shard I/N"},
      {"1/2/3", "--shard: '1/2/3' is not a shard I/N"},
      {"-1/2", "--shard: '-1/2' is not a shard I/N"},
  };
  for (const auto& [value, message] : cases) {
    SCOPED_TRACE(value);
    const Exit e = Shard(db, value);
    EXPECT_EQ(e.code, 2);
    EXPECT_TRUE(Contains(e.err, std::string("pgksi run: ") + message)) << e.err;
  }
  EXPECT_EQ(DumpTables(db), before);
}

// A file of schema version 2 reads its runs as complete runs of one shard,
// and is upgraded by the first command that writes, which can post them.
TEST_F(RunShardTest, RunsOfAVersionTwoFileAreCompleteRuns) {
  const std::string db = NewFixture();
  ASSERT_EQ(Run(db, "P1", {}).code, 0);
  testing::Exec(db,
                "DROP TABLE API_TOKEN; DROP TABLE AUDIT; DELETE FROM META WHERE NOMBRE = "
                "'four_eyes';"
                "DROP TABLE COMMIT_LOG; DROP TABLE IMPORT_LOG; DROP TABLE HELD_BACK;"
                "DROP TABLE RUN_SHARD; ALTER TABLE RUN DROP COLUMN SHARDS;"
                "UPDATE META SET VALOR = '2' WHERE NOMBRE = 'version'");
  const Exit periods = Pgksi({"periods", "--db", db, "--type", "QUI", "--json"});
  ASSERT_EQ(periods.code, 0) << periods.err;
  EXPECT_EQ(json::parse(periods.out)["periods"][0]["run"]["complete"], true);
  EXPECT_EQ(Rows(db, "SELECT VALOR FROM META WHERE NOMBRE = 'version'"),
            std::vector<std::string>{"2"});
  const Exit post = Pgksi({"post", "--db", db, "--period", "P1"});
  EXPECT_EQ(post.code, 0) << post.err;
  EXPECT_EQ(Rows(db, "SELECT RUN, SHARD FROM RUN_SHARD"), std::vector<std::string>{"1|1"});
}

}  // namespace
}  // namespace pgksi::payroll
