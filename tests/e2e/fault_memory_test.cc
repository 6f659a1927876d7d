// Memory running out at every allocation of a small run, post and eval.
//
// bin/alloc_fail_shim.so (tests/alloc_fail/) is preloaded into pgksi and
// fails its Nth allocation; N goes over every allocation that the command
// makes uninterrupted, from the start of main to its end. Each command must
// then either store (and, for eval, print) exactly what it does
// uninterrupted, with exit code 0, or store and print nothing and exit with
// 1 (or 2) and a message of pgksi's; it must never end by a signal. The counts of points are test properties.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/engine_fixture.h"
#include "tests/e2e/fault_fixture.h"

namespace pgksi::payroll::testing {
namespace {

struct Counts {
  int points = 0;
  int completed = 0;  // the uninterrupted result, exit code 0
  int refused = 0;    // nothing stored, exit code not 0
};

class FaultMemory : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
#ifdef PGKSI_SANITIZED
    // The sanitizers' runtime owns malloc and must come first: the shim
    // cannot go before it. The sweep runs in the plain build.
    GTEST_SKIP() << "the allocation-failure shim does not run under the sanitizers";
#endif
    setenv("LD_PRELOAD", BinaryPath("alloc_fail_shim.so").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("LD_PRELOAD");
    unsetenv("PGKSI_FAIL_ALLOC");
    unsetenv("PGKSI_COUNT_ALLOC");
    EngineTest::TearDown();
  }

  // How many allocations `args` makes uninterrupted, with its output.
  int CountAllocations(const std::vector<std::string>& args, Exit& uninterrupted) {
    const std::string count = PathOf("count.txt");
    setenv("PGKSI_COUNT_ALLOC", count.c_str(), 1);
    uninterrupted = Pgksi(args);
    unsetenv("PGKSI_COUNT_ALLOC");
    EXPECT_EQ(uninterrupted.code, 0) << uninterrupted.err;
    return std::atoi(ReadFile(count).c_str());
  }

  // Fails each allocation of `args` in turn on a fresh copy of `start` (none
  // for eval) at `db`, and checks each outcome.
  Counts EveryPoint(const std::vector<std::string>& args, const std::string& start,
                    const std::string& db) {
    const std::string before = start.empty() ? "" : ReadFile(start);
    if (!start.empty()) WriteFile("payroll.db", before);
    Exit uninterrupted;
    const int points = CountAllocations(args, uninterrupted);
    const std::string stored = start.empty() ? "" : StateOf(db);
    const std::string unchanged = start.empty() ? "" : StateOfBytes(before);
    EXPECT_GT(points, 100);
    Counts c;
    for (int n = 1; n <= points; ++n) {
      if (!start.empty()) WriteFile("payroll.db", before);
      setenv("PGKSI_FAIL_ALLOC", std::to_string(n).c_str(), 1);
      const Exit e = Pgksi(args);
      unsetenv("PGKSI_FAIL_ALLOC");
      ++c.points;
      SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(points));
      if (e.code < 0) {
        ADD_FAILURE() << "ended by a signal: " << e.err;
        break;
      }
      if (!start.empty()) {
        // The next command that writes gives a file that the command left
        // in WAL mode (a failed allocation kept it from giving the mode
        // back) its own mode again, and takes away the note of it.
        Database::Open(db).Close();
        EXPECT_TRUE(testing::InItsOwnMode(db));
      }
      if (e.code == 0) {
        ++c.completed;
        // A run or post stored is success even when its summary could not
        // be printed (a warning says so); the stored rows are what count.
        if (start.empty()) {
          EXPECT_EQ(e.out, uninterrupted.out);
        } else {
          EXPECT_TRUE(SameState(StateOf(db), stored));
        }
      } else {
        ++c.refused;
        // 1, or 2 where a read of the input failed for want of memory; the
        // message is pgksi's (the words are the system's where it failed).
        EXPECT_TRUE(e.code == 1 || e.code == 2) << e.code << ": " << e.err;
        EXPECT_EQ(e.err.rfind("pgksi", 0), 0u) << e.err;
        EXPECT_EQ(e.out, "");
        if (!start.empty() && ReadFile(db) != before) {
          EXPECT_TRUE(SameState(StateOf(db), unchanged));
        }
      }
    }
    RecordProperty("points", c.points);
    RecordProperty("completed", c.completed);
    RecordProperty("refused", c.refused);
    return c;
  }

  // The state of a database file holding `bytes`.
  std::string StateOfBytes(const std::string& bytes) const {
    return StateOf(WriteFile("unchanged.db", bytes));
  }
};

TEST_F(FaultMemory, RunStoresTheWholeRunOrNothing) {
  const std::string db = NewFixture("start.db");
  const Counts c = EveryPoint({"run", "--db", PathOf("payroll.db"), "--period", "P1"}, db,
                              PathOf("payroll.db"));
  EXPECT_GT(c.completed, 0);
  EXPECT_GT(c.refused, 0);
}

TEST_F(FaultMemory, PostStoresTheWholePostOrNothing) {
  const std::string db = NewFixture("start.db");
  ASSERT_EQ(Pgksi({"run", "--db", db, "--period", "P1"}).code, 0);
  const Counts c = EveryPoint({"post", "--db", PathOf("payroll.db"), "--period", "P1"}, db,
                              PathOf("payroll.db"));
  EXPECT_GT(c.completed, 0);
  EXPECT_GT(c.refused, 0);
}

TEST_F(FaultMemory, EvalPrintsTheWholeOutcomeOrNothing) {
  const Counts c = EveryPoint(
      {"eval", std::string(PGKSI_SOURCE_DIR) + "/examples/sample-loan.json"}, "", "");
  EXPECT_GT(c.completed, 0);
  EXPECT_GT(c.refused, 0);
}

}  // namespace
}  // namespace pgksi::payroll::testing
