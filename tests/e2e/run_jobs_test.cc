// pgksi run --jobs N stores the same run as one process: the same RESULT
// rows in the same order, TRACE records, MSP fields, REJECTED rows and RUN
// counts; it refuses and stops as one process does, writing nothing, and
// leaves the database in its own journal mode, or has the next write command
// restore it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <string>
#include <vector>

#include "store/schema.h"
#include "tests/e2e/fault_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::Contains;
using testing::DumpTables;
using testing::Exit;
using testing::Rows;

std::vector<std::string> Stored(const std::string& db) {
  std::vector<std::string> out;
  for (const char* sql :
       {"SELECT PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR, SEQ, ROL FROM RESULT ORDER BY SEQ",
        "SELECT PERIODO, SEQ, N_PRESTAMO, TEXTO FROM TRACE ORDER BY SEQ",
        "SELECT N_PRESTAMO, F_ULT_INT, PER_I FROM MSP ORDER BY N_PRESTAMO",
        "SELECT PERIODO, N_PRESTAMO, TABLA, CLAVE, COLUMNA, PROBLEMA FROM REJECTED "
        "ORDER BY rowid",
        "SELECT PERIODO, N_PRESTAMO, EMPLEADO, NOTA FROM HELD_BACK ORDER BY N_PRESTAMO",
        "SELECT LOANS, ROWS, HELD, REJECTED, TRACES FROM RUN"}) {
    for (std::string& row : Rows(db, sql)) out.push_back(std::move(row));
  }
  return out;
}

class RunJobsTest : public testing::EngineTest {
 protected:
  // A demo payroll whose every loan is in the 14-day payroll type: enough
  // loans for several chunks a worker. One loan has a date that is no
  // calendar day.
  std::string Demo() {
    const std::string db = PathOf("demo.db");
    const Exit demo = Pgksi({"demo", "--db", db, "--loans", "3000", "--payroll-type", "CAT"});
    EXPECT_EQ(demo.code, 0) << demo.err;
    return db;
  }

  // Runs a copy of `source` with each number of jobs; returns the outcome of
  // each and what each stored.
  struct Outcome {
    Exit run;
    std::vector<std::string> stored;
    std::string dump;
  };
  std::vector<Outcome> RunEach(const std::string& source, const std::vector<std::string>& args,
                               const std::vector<int>& jobs) {
    std::vector<Outcome> out;
    for (int n : jobs) {
      const std::string db = PathOf("jobs-" + std::to_string(copies_++) + ".db");
      testing::Exec(source, "VACUUM INTO '" + db + "'");
      std::vector<std::string> all{"run", "--db", db, "--jobs", std::to_string(n)};
      all.insert(all.end(), args.begin(), args.end());
      Outcome o;
      o.run = Pgksi(all);
      o.stored = Stored(db);
      o.dump = DumpTables(db);
      EXPECT_EQ(Rows(db, "PRAGMA journal_mode"), std::vector<std::string>{"delete"})
          << "--jobs " << n;
      out.push_back(std::move(o));
    }
    return out;
  }

  int copies_ = 0;
};

TEST_F(RunJobsTest, AnyNumberOfJobsStoresTheSameRun) {
  const std::string db = Demo();
  const std::vector<Outcome> runs =
      RunEach(db, {"--period", "B2025-05", "--on-query-error", "stop"}, {1, 2, 3, 5, 12});
  ASSERT_EQ(runs[0].run.code, 0) << runs[0].run.err;
  ASSERT_GT(runs[0].stored.size(), 3000u);
  for (std::size_t i = 1; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].run.code, 0) << runs[i].run.err;
    EXPECT_EQ(runs[i].stored, runs[0].stored) << "run " << i;
    EXPECT_EQ(runs[i].run.err, runs[0].run.err);
  }
}

TEST_F(RunJobsTest, BadLoansAreSkippedOrRefuseTheRunAsInOneProcess) {
  const std::string db = Demo();
  testing::Exec(db,
                "UPDATE MSP SET F_INICIO = '2024-02-30' WHERE N_PRESTAMO IN "
                "('PR0001200', 'PR0002900')");
  const std::string before = DumpTables(db);

  // Skipped: the same rejected loans and the same results.
  const std::vector<Outcome> skipped =
      RunEach(db, {"--period", "B2025-05", "--on-query-error", "stop", "--skip-invalid"}, {1, 3});
  ASSERT_EQ(skipped[0].run.code, 0) << skipped[0].run.err;
  EXPECT_TRUE(Contains(skipped[0].stored.back(), "|2|")) << skipped[0].stored.back();
  EXPECT_EQ(skipped[1].run.code, 0) << skipped[1].run.err;
  EXPECT_EQ(skipped[1].stored, skipped[0].stored);
  EXPECT_EQ(skipped[1].run.err, skipped[0].run.err);

  // Refused: both problems told, nothing written.
  const std::vector<Outcome> refused =
      RunEach(db, {"--period", "B2025-05", "--on-query-error", "stop"}, {1, 3});
  for (const Outcome& o : refused) {
    EXPECT_EQ(o.run.code, 2);
    EXPECT_EQ(o.run.err, refused[0].run.err);
    EXPECT_TRUE(Contains(o.run.err, "'PR0002900' F_INICIO")) << o.run.err;
    EXPECT_EQ(o.dump, before);
  }
}

TEST_F(RunJobsTest, AFailedLedgerQueryStopsTheRunWithNothingStored) {
  // The rows of one loan in the second half cannot be read whole.
  const std::string db = Demo();
  testing::Exec(db,
                "ALTER TABLE LIB ADD COLUMN BROKEN ANY AS (CASE WHEN N_PRESTAMO = 'PR0002500' "
                "THEN json_extract('not json', '$') END)");
  const std::string before = DumpTables(db);
  const std::vector<Outcome> runs =
      RunEach(db, {"--period", "B2025-05", "--on-query-error", "stop"}, {1, 2});
  for (const Outcome& o : runs) {
    EXPECT_EQ(o.run.code, 3);
    EXPECT_TRUE(Contains(o.run.err, "stopped at the stop message of loan 'PR0002500'"))
        << o.run.err;
    EXPECT_EQ(o.run.err, runs[0].run.err);
    EXPECT_EQ(o.dump, before);
  }
}

// A file left in WAL mode by a killed run with workers holds the note of its
// own mode: the next write command puts it back, but only once no other
// connection has the file open; until then a run with workers returns to
// the noted mode, not to WAL, and says why it could not.
TEST_F(RunJobsTest, TheNextWriteCommandRestoresTheModeOfAKilledRun) {
  const std::string db = Demo();
  const std::string control = PathOf("control.db");
  testing::Exec(db, "VACUUM INTO '" + control + "'");
  ASSERT_EQ(Pgksi({"run", "--db", control, "--period", "B2025-05", "--skip-invalid"}).code, 0);
  const std::string note = std::string("'") + kMetaJournalModeToRestore + "'";
  const std::string meta = "SELECT NOMBRE FROM META ORDER BY NOMBRE";
  const std::vector<std::string> own_meta = Rows(db, meta);
  // As a run killed while its workers read leaves it.
  testing::Exec(db, "INSERT INTO META (NOMBRE, VALOR) VALUES (" + note + ", 'delete')");
  testing::Exec(db, "PRAGMA journal_mode = WAL");

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "SELECT count(*) FROM MSP", nullptr, nullptr, nullptr), SQLITE_OK);
  const Exit busy =
      Pgksi({"run", "--db", db, "--period", "B2025-05", "--skip-invalid", "--jobs", "3"});
  EXPECT_EQ(busy.code, 0) << busy.err;
  EXPECT_TRUE(Contains(busy.err, "pgksi run: warning: the run is stored, but " + db +
                                     " stays in WAL mode (the run's rows are in " + db +
                                     "-wal) instead of its journal mode 'delete', because "
                                     "another connection has it open"))
      << busy.err;
  EXPECT_EQ(Rows(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(Rows(db, "SELECT VALOR FROM META WHERE NOMBRE = " + note),
            std::vector<std::string>{"delete"});
  sqlite3_close(other);

  // Alone with the file, the next write command (here a rerun in one
  // process) restores it and removes the note.
  const Exit alone = Pgksi({"run", "--db", db, "--period", "B2025-05", "--skip-invalid"});
  EXPECT_EQ(alone.code, 0) << alone.err;
  EXPECT_EQ(alone.err.find("warning"), std::string::npos) << alone.err;
  EXPECT_EQ(Rows(db, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
  EXPECT_EQ(Rows(db, meta), own_meta);
  EXPECT_EQ(Stored(db), Stored(control));

  // A file in WAL mode of its own (no note) stays so.
  testing::Exec(db, "PRAGMA journal_mode = WAL");
  const Exit own =
      Pgksi({"run", "--db", db, "--period", "B2025-05", "--skip-invalid", "--jobs", "3"});
  EXPECT_EQ(own.code, 0) << own.err;
  EXPECT_EQ(Rows(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(Rows(db, meta), own_meta);
  EXPECT_EQ(Stored(db), Stored(control));
}

// A file-size limit (ulimit -f) that the run's writes pass, with and
// without workers: the write fails (SIGXFSZ is ignored) instead of ending
// pgksi, wherever it comes. Before the commit the run fails and stores
// nothing; after it, the run is stored and exits 0, with a warning when
// the file could not leave WAL mode. Never a stored run told as failed.
TEST_F(RunJobsTest, FileSizeLimitNeverReportsAStoredRunAsFailed) {
  const std::string base = PathOf("base.db");
  ASSERT_EQ(Pgksi({"demo", "--db", base, "--loans", "3000"}).code, 0);
  const std::string control = PathOf("control.db");
  std::filesystem::copy_file(base, control);
  ASSERT_EQ(Pgksi({"run", "--db", control, "--period", "Q2025-01-1"}).code, 0);
  const std::string stored = testing::StateOf(control);
  const std::string before = testing::StateOf(base);
  int failed = 0, stored_runs = 0;
  for (const char* jobs : {"1", "4"}) {
    for (rlim_t kib : {64, 1000, 2000, 2600, 4000}) {
      SCOPED_TRACE(std::string("--jobs ") + jobs + ", limit " + std::to_string(kib) + " KiB");
      const std::string db = PathOf(std::string("limit-") + jobs + "-" + std::to_string(kib));
      std::filesystem::copy_file(base, db);
      const pid_t pid = fork();
      if (pid == 0) {
        const rlimit limit{kib * 1024, kib * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int err = open((db + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        const int out = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        const std::string program = testing::BinaryPath("pgksi");
        execl(program.c_str(), program.c_str(), "run", "--db", db.c_str(), "--period",
              "Q2025-01-1", "--jobs", jobs, static_cast<char*>(nullptr));
        _exit(127);
      }
      const int code = testing::WaitExit(pid);
      const std::string err = ReadFile(db + ".err");
      ASSERT_TRUE(code == 0 || code == 1) << "exit " << code << ": " << err;
      // The next write command, without the limit, puts it back in its mode.
      Database::Open(db).Close();
      EXPECT_TRUE(testing::InItsOwnMode(db));
      const std::string state = testing::StateOf(db);
      if (code == 1) {
        ++failed;
        EXPECT_TRUE(testing::SameState(state, before)) << err;
      } else {
        ++stored_runs;
        EXPECT_TRUE(testing::SameState(state, stored)) << err;
      }
    }
  }
  EXPECT_GT(failed, 0);
  EXPECT_GT(stored_runs, 0);
}

}  // namespace
}  // namespace pgksi::payroll

namespace pgksi::payroll {
namespace {

// The worker processes of `parent`, from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                   "/children");
  for (pid_t pid; in >> pid;) children.push_back(pid);
  return children;
}

// Workers stopped by SIGSTOP stop answering: the run notices, ends them and
// fails with nothing stored instead of waiting for ever.
TEST_F(RunJobsTest, StoppedWorkersFailTheRunInsteadOfHangingIt) {
  const std::string db = PathOf("stopped.db");
  ASSERT_EQ(Pgksi({"demo", "--db", db, "--loans", "200000", "--payroll-type", "CAT"}).code, 0);
  const std::string before = testing::StateOf(db);
  const std::string err = PathOf("stopped.err");
  const pid_t pid = testing::StartPgksi(
      {"run", "--db", db, "--period", "B2025-01", "--jobs", "2"}, "/dev/null", err);
  ASSERT_GT(pid, 0);
  std::vector<pid_t> workers;
  for (int tries = 0; tries < 2000 && workers.size() < 2; ++tries) {
    workers = ChildrenOf(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(workers.size(), 2u) << "the workers did not start";
  for (pid_t w : workers) kill(w, SIGSTOP);
  EXPECT_EQ(testing::WaitExit(pid), 1) << ReadFile(err);
  EXPECT_TRUE(Contains(ReadFile(err), "was stopped (SIGSTOP or SIGTSTP) and no longer answers"))
      << ReadFile(err);
  for (pid_t w : workers) EXPECT_NE(kill(w, 0), 0) << "worker " << w << " left behind";
  EXPECT_TRUE(testing::SameState(testing::StateOf(db), before));
}

}  // namespace
}  // namespace pgksi::payroll
