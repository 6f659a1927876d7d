// A run killed part-way leaves the database as it was, and running it again
// gives the rows of a run that was never interrupted.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "store/database.h"
#include "tests/e2e/fault_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::BinaryPath;
using testing::Exit;
using testing::Rows;
using Clock = std::chrono::steady_clock;

// Everything a run stores, without its ID and times.
const char* const kStored =
    "SELECT 'RESULT', PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, printf('%.17g', VALOR), SEQ, ROL "
    "FROM RESULT UNION ALL "
    "SELECT 'TRACE', PERIODO, SEQ, N_PRESTAMO, TEXTO, '', '', '' FROM TRACE UNION ALL "
    "SELECT 'RUN', PERIODO, LOANS, ROWS, HELD, REJECTED, TRACES, TP_CALC_INT FROM RUN "
    "UNION ALL SELECT 'MSP', N_PRESTAMO, F_ULT_INT, PER_I, '', '', '', '' FROM MSP "
    "ORDER BY 1, 2, 3, 4, 5";

class RunKillTest : public testing::EngineTest {};

TEST_F(RunKillTest, KilledRunLeavesTheDatabaseAsItWas) {
  const std::string base = PathOf("base.db");
  // Large enough that a run of one semi-monthly period takes a while.
  Exit demo = Pgksi({"demo", "--db", base, "--loans", "100000", "--interest-method", "D"});
  ASSERT_EQ(demo.code, 0) << demo.err;
  const std::string whole = PathOf("whole.db");
  const std::string killed = PathOf("killed.db");
  std::filesystem::copy_file(base, whole);
  std::filesystem::copy_file(base, killed);
  const std::vector<std::string> run_args = {"run", "--period", "Q2025-03-1", "--db"};

  // The run that is not interrupted, and how long it takes.
  const Clock::time_point whole_start = Clock::now();
  std::vector<std::string> args = run_args;
  args.push_back(whole);
  Exit uninterrupted = Pgksi(args);
  ASSERT_EQ(uninterrupted.code, 0) << uninterrupted.err;
  const Clock::duration whole_time = Clock::now() - whole_start;

  // The same run, killed halfway through, once its transaction has begun
  // (it writes in WAL mode, and its WAL holds pages of the transaction).
  const std::string program = BinaryPath("pgksi");
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : run_args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(const_cast<char*>(killed.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&quiet);
  int status = 0;
  bool ended = false;
  while (!testing::WalHoldsPages(killed) || Clock::now() - start < whole_time / 2) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(ended) << "the run ended before it could be killed";
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(testing::WalHoldsPages(killed)) << "killed outside its transaction";

  // The next user of the database that writes finds it as it was, in its
  // own journal mode, with no journal or WAL beside it. (Its bytes differ
  // in the header and the page of META, where the run noted the mode to
  // give back.)
  { Database db = Database::Open(killed); }
  EXPECT_TRUE(testing::InItsOwnMode(killed)) << "left in WAL mode";
  EXPECT_FALSE(std::filesystem::exists(killed + "-journal"));
  EXPECT_FALSE(std::filesystem::exists(killed + "-shm"));
  EXPECT_TRUE(testing::SameState(testing::StateOf(killed), testing::StateOf(base)))
      << "the killed run changed the database";

  // And running it again gives the rows of the uninterrupted run.
  args = run_args;
  args.push_back(killed);
  Exit rerun = Pgksi(args);
  ASSERT_EQ(rerun.code, 0) << rerun.err;
  const std::vector<std::string> stored = Rows(whole, kStored);
  EXPECT_GT(stored.size(), 60000u);
  EXPECT_TRUE(Rows(killed, kStored) == stored);
}

}  // namespace
}  // namespace pgksi::payroll
