// Reading commands while a run writes, `pgksi periods`, and `export results`
// of a period never run.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/fault_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::Contains;
using testing::Exit;
using testing::StartPgksi;

class PeriodsTest : public testing::EngineTest {};

// The readers start while the run has written, uncommitted, more than its
// cache holds: they read what was committed before it, and do not wait for
// it (waiting would fail after the busy timeout, exit 1).
TEST_F(PeriodsTest, ReadersSeeTheCommittedStateWhileARunWrites) {
  const std::string db = PathOf("demo.db");
  ASSERT_EQ(Pgksi({"demo", "--db", db, "--loans", "400000", "--interest-method", "D"}).code, 0);
  ASSERT_EQ(Pgksi({"run", "--db", db, "--period", "Q2025-03-1"}).code, 0);
  const std::vector<std::vector<std::string>> readers = {
      {"export", "--db", db, "results"},
      {"export", "--db", db, "MSP"},
      {"periods", "--db", db, "--type", "QUI"},
  };
  std::vector<std::string> committed;
  for (const auto& reader : readers) committed.push_back(Pgksi(reader).out);

  const std::string err = PathOf("run-err.txt");
  // In the slowest ledger mode (the plug-in's statement written out for
  // each loan), so that the run writes for long enough for several reads.
  const pid_t run = StartPgksi(
      {"run", "--db", db, "--period", "Q2025-03-2", "--ledger", "plain"}, "/dev/null", err);
  ASSERT_GT(run, 0);
  // Once its WAL holds pages it writes, more than its cache holds; the
  // readers go on reading, again and again, until it has stored its run.
  // Those that began and ended while its WAL held pages and its run was
  // not committed count.
  bool writing = false;
  for (int i = 0; i < 20000 && !writing; ++i) {
    writing = testing::WalHoldsPages(db);
    if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ASSERT_TRUE(writing) << "the run never began to write: " << ReadFile(err);
  auto uncommitted = [&] {
    return testing::WalHoldsPages(db) &&
           testing::Rows(db, "SELECT count(*) FROM RUN WHERE PERIODO = 'Q2025-03-2'") ==
               std::vector<std::string>{"0"};
  };
  int during = 0;
  int status = 0;
  while (waitpid(run, &status, WNOHANG) == 0) {
    for (std::size_t i = 0; i < readers.size(); ++i) {
      SCOPED_TRACE(readers[i][0] + " " + readers[i][3]);
      const bool began_during = uncommitted();
      const Exit read = Pgksi(readers[i]);
      EXPECT_EQ(read.code, 0) << read.err;
      if (!began_during || !uncommitted()) continue;
      EXPECT_EQ(read.out, committed[i]);
      ++during;
    }
  }
  EXPECT_GE(during, 3) << "too few reads while the run wrote";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(err);
  EXPECT_NE(Pgksi(readers[0]).out, committed[0]) << "the run stored nothing";
}

// After run P1, post P1, run P2 of the fixture: P1 posted with its run,
// P2 run and open, M1 (another type) never run.
TEST_F(PeriodsTest, ListsEachPeriodWithItsLatestRunAndPost) {
  const std::string db = NewFixture();
  ASSERT_EQ(Pgksi({"run", "--db", db, "--period", "P1"}).code, 0);
  ASSERT_EQ(Pgksi({"post", "--db", db, "--period", "P1"}).code, 0);
  const Exit p2 = Pgksi({"run", "--db", db, "--period", "P2"});
  ASSERT_EQ(p2.code, 0) << p2.err;

  const std::vector<std::string> table =
      testing::Rows(db, "SELECT ID, coalesce(FINISHED, STARTED), LOANS, ROWS, HELD, REJECTED, "
                        "WARNINGS FROM RUN ORDER BY ID");
  ASSERT_EQ(table.size(), 2u);
  const std::string posted = testing::Rows(db, "SELECT POSTED FROM POST WHERE PERIODO = 'P1'")[0];
  auto fields = [](const std::string& row) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t at; (at = row.find('|', from)) != std::string::npos; from = at + 1) {
      out.push_back(row.substr(from, at - from));
    }
    out.push_back(row.substr(from));
    return out;
  };
  const std::vector<std::string> r1 = fields(table[0]), r2 = fields(table[1]);

  const Exit all = Pgksi({"periods", "--db", db});
  ASSERT_EQ(all.code, 0) << all.err;
  // Columns split on runs of blanks.
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(all.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> cells;
    for (std::string w; words >> w;) cells.push_back(w);
    lines.push_back(cells);
  }
  auto words = [](std::initializer_list<std::string> parts) {
    std::vector<std::string> out;
    for (const std::string& p : parts) {
      std::istringstream s(p);
      for (std::string w; s >> w;) out.push_back(w);
    }
    return out;
  };
  ASSERT_EQ(lines.size(), 4u) << all.out;
  EXPECT_EQ(lines[0], words({"PERIOD TYPE FROM TO STATE RUN RUN AT LOANS ROWS HELD REJECTED "
                             "WARNINGS POSTED AT POSTED RUN SHARDS"}));
  // MEN sorts before QUI.
  EXPECT_EQ(lines[1], words({"M1 MEN 2025-03-01 2025-03-31 open - - - - - - - - - -"}));
  EXPECT_EQ(lines[2], words({"P1 QUI 2025-03-01 2025-03-15 posted", r1[0], r1[1], r1[2], r1[3],
                             r1[4], r1[5], r1[6], posted, r1[0], "1/1"}));
  EXPECT_EQ(lines[3], words({"P2 QUI 2025-03-16 2025-03-31 open", r2[0], r2[1], r2[2], r2[3],
                             r2[4], r2[5], r2[6], "- -", "1/1"}));
  EXPECT_EQ(r1[2], "5") << "the five loans of QUI";
  EXPECT_EQ(r1[4], "1") << "PR-2, held back in P1";
  // Aligned: every line has its RUN column ending at the same place.
  const std::size_t header_end = all.out.find("RUN ") + 3;
  std::istringstream again(all.out);
  for (std::string line; std::getline(again, line);) {
    EXPECT_EQ(line[header_end - 1] != ' ', true) << line;
  }

  const Exit qui = Pgksi({"periods", "--db", db, "--type", "QUI"});
  EXPECT_EQ(qui.code, 0);
  EXPECT_FALSE(Contains(qui.out, "M1"));
  const Exit unknown = Pgksi({"periods", "--db", db, "--type", "XXX"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_TRUE(Contains(unknown.err, "no payroll type 'XXX' in TNM"));
}

TEST_F(PeriodsTest, ExportResultsOfAPeriodNeverRunIsRefused) {
  const std::string db = NewFixture();
  const Exit never = Pgksi({"export", "--db", db, "results", "--period", "P2"});
  EXPECT_EQ(never.code, 2);
  EXPECT_EQ(never.out, "");
  EXPECT_TRUE(Contains(never.err, "period 'P2' was never run")) << never.err;
  ASSERT_EQ(Pgksi({"run", "--db", db, "--period", "P2"}).code, 0);
  const Exit run = Pgksi({"export", "--db", db, "results", "--period", "P2"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "P2,"));
}

}  // namespace
}  // namespace pgksi::payroll
