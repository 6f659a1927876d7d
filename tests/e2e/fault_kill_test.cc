// pgksi run, post, reopen and import killed at random moments, many times over:
// after each kill the database is either exactly as before the command or
// exactly as after a complete one, never in between; and
// carrying the command through at the end gives the rows of a command never
// interrupted, none lost, none twice. The moments are drawn from a seeded
// generator, spread over the command's whole time, start-up and commit
// included.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "call/call_step.h"
#include "store/database.h"
#include "tests/e2e/fault_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::Exit;
using testing::InItsOwnMode;
using testing::StartPgksi;
using testing::SameState;
using testing::StateOf;
using testing::WaitExit;
using Clock = std::chrono::steady_clock;

constexpr const char* kPeriod = "Q2025-03-1";
constexpr int kKills = 25;  // kills of each command

// The arguments of the command on the database at `db`, for kill number
// `i` (which may vary its options).
using Command = std::function<std::vector<std::string>(const std::string& db, int i)>;

class FaultKillTest : public testing::EngineTest {
 protected:
  // Kills `command` kKills times on a copy of `start`, each after a random
  // delay of up to 1.1 times the command's uninterrupted time (start-up
  // and commit included). Checks each time that the copy is exactly as at
  // `start` or as after the command, and at the end, after the command has
  // run once more, that it is as after the command. A copy found changed
  // starts over from `start`.
  void KillRepeatedly(const std::string& name, const std::string& start, const Command& command,
                      std::uint32_t seed) {
    SCOPED_TRACE(name);
    const std::string whole = PathOf(name + "-whole.db");
    std::filesystem::copy_file(start, whole);
    const Clock::time_point began = Clock::now();
    Exit uninterrupted = Pgksi(command(whole, 0));
    ASSERT_EQ(uninterrupted.code, 0) << uninterrupted.err;
    const auto whole_time = Clock::now() - began;
    const std::string start_bytes = ReadFile(start);
    const std::string before = StateOf(start);
    const std::string after = StateOf(whole);
    ASSERT_NE(before, after);

    const std::string db = PathOf(name + "-killed.db");
    std::filesystem::copy_file(start, db);
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::int64_t> delay_us(
        0, std::chrono::duration_cast<std::chrono::microseconds>(whole_time).count() * 11 / 10);
    int as_before = 0, as_after = 0, in_transaction = 0, finished = 0, mode_restored = 0,
        rolled_back_by_reader = 0;
    for (int i = 0; i < kKills; ++i) {
      SCOPED_TRACE("kill " + std::to_string(i));
      const std::chrono::microseconds delay(delay_us(random));
      const pid_t pid = StartPgksi(command(db, i), "/dev/null", "/dev/null");
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(delay);
      kill(pid, SIGKILL);
      const int code = WaitExit(pid);
      if (code == 0) ++finished;  // it ended before the signal
      EXPECT_TRUE(code == -1 || code == 0) << "exit code " << code;
      // A journal left behind: killed inside its transaction (or, for a run
      // with workers, in the write-ahead log mode that it keeps while they
      // read).
      if (std::filesystem::exists(db + "-journal") || std::filesystem::exists(db + "-wal")) {
        ++in_transaction;
      }
      // The next user may be a reading command: it reads the file as last
      // committed, rolling back a hot journal left by a writer whose cache
      // had spilled into the file.
      const bool had_journal = std::filesystem::exists(db + "-journal");
      const Exit read = Pgksi({"export", "--db", db, "META"});
      EXPECT_EQ(read.code, 0) << read.err;
      if (had_journal && !std::filesystem::exists(db + "-journal")) ++rolled_back_by_reader;
      // The next write command rolls a journal back, and puts a file left in
      // WAL mode by a run with workers back in its own mode (once the
      // killed run's workers, which die with it, have let go of the file).
      const bool was_wal = std::filesystem::exists(db + "-wal");
      for (int tries = 0; tries < 500; ++tries) {
        Database::Open(db).Close();
        if (InItsOwnMode(db)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_TRUE(InItsOwnMode(db)) << "left in WAL mode";
      if (was_wal) ++mode_restored;
      // Then the file is the one the command started from, byte for byte,
      // or holds what it stores; a file that was in WAL mode for a while
      // has the same rows, though not the same bytes.
      if (ReadFile(db) == start_bytes) {
        ++as_before;
        continue;
      }
      const std::string state = StateOf(db);
      if (state == before) {
        ++as_before;
      } else if (state == after) {
        ++as_after;
      } else {
        ADD_FAILURE() << "the database is neither as before nor as after, " << delay.count()
                      << " us after the start";
      }
      StartOver(start, db);
    }
    // Carried through: as after one whole command.
    Exit last = Pgksi(command(db, 0));
    ASSERT_EQ(last.code, 0) << last.err;
    EXPECT_TRUE(SameState(StateOf(db), after));
    EXPECT_GT(in_transaction, 0) << "no kill came inside the transaction";
    RecordProperty(name + "_kills", kKills);
    RecordProperty(name + "_in_transaction", in_transaction);
    RecordProperty(name + "_as_before", as_before);
    RecordProperty(name + "_as_after", as_after);
    RecordProperty(name + "_finished_first", finished);
    RecordProperty(name + "_wal_mode_restored", mode_restored);
    RecordProperty(name + "_rolled_back_by_reader", rolled_back_by_reader);
  }

  // `db` made a copy of `start` again, without a log of the old file that
  // SQLite would apply to the new one.
  static void StartOver(const std::string& start, const std::string& db) {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) std::filesystem::remove(db + suffix);
    std::filesystem::copy_file(start, db, std::filesystem::copy_options::overwrite_existing);
  }

  // A demo payroll large enough that a run of kPeriod takes a while.
  std::string Demo() const {
    const std::string path = PathOf("demo.db");
    Exit demo = Pgksi({"demo", "--db", path, "--loans", "20000", "--interest-method", "D"});
    EXPECT_EQ(demo.code, 0) << demo.err;
    return path;
  }

  // The demo with kPeriod run and ready to post: the periods of its type
  // before it marked posted, as if closed (they are posted in date order).
  std::string DemoRunToPost() const {
    const std::string path = Demo();
    testing::Exec(path, std::string("UPDATE CPR SET ESTADO = 'posted' WHERE F_INI < "
                                    "(SELECT F_INI FROM CPR WHERE CODIGO = '") +
                            kPeriod + "') AND TIPO_NOMINA = (SELECT TIPO_NOMINA FROM CPR "
                            "WHERE CODIGO = '" + kPeriod + "')");
    Exit run = Pgksi({"run", "--db", path, "--period", kPeriod});
    EXPECT_EQ(run.code, 0) << run.err;
    return path;
  }
};

TEST_F(FaultKillTest, KilledRunIsAllOrNothing) {
  const std::string demo = Demo();
  // Every source of the ledger's answers (call/call_step.h) and one to
  // three worker processes, in turn: a run that a kill refuses these options
  // fails the test rather than covering less.
  std::vector<std::string> ledgers;
  for (LedgerSource source : kLedgerSources) ledgers.push_back(LedgerSourceName(source));
  KillRepeatedly(
      "run", demo,
      [&](const std::string& db, int i) {
        return std::vector<std::string>{"run", "--db", db, "--period", kPeriod,
                                        "--ledger", ledgers[i % ledgers.size()],
                                        "--jobs", std::to_string(1 + i % 3)};
      },
      20261222);
}

TEST_F(FaultKillTest, KilledPostIsAllOrNothing) {
  const std::string demo = DemoRunToPost();
  KillRepeatedly(
      "post", demo,
      [](const std::string& db, int) {
        return std::vector<std::string>{"post", "--db", db, "--period", kPeriod};
      },
      20261223);
}

// Reopen puts back, in one transaction, every value of the post's log.
TEST_F(FaultKillTest, KilledReopenIsAllOrNothing) {
  const std::string demo = DemoRunToPost();
  ASSERT_EQ(Pgksi({"post", "--db", demo, "--period", kPeriod}).code, 0);
  KillRepeatedly(
      "reopen", demo,
      [](const std::string& db, int) {
        return std::vector<std::string>{"reopen", "--db", db, "--period", kPeriod};
      },
      20261225);
}

TEST_F(FaultKillTest, KilledImportIsAllOrNothing) {
  const std::string demo = Demo();
  std::string csv = "EMPLEADO,N_PRESTAMO,FECHA,VALOR,APLICADO,MARCA\n";
  for (int i = 0; i < 100000; ++i) {
    csv += "E-" + std::to_string(i) + ",PX-" + std::to_string(i) + ",2025-01-" +
           std::to_string(10 + i % 18) + "," + std::to_string(i % 997) + ".5,0,X\n";
  }
  const std::string file = WriteFile("lib.csv", csv);
  KillRepeatedly(
      "import", demo,
      [&file](const std::string& db, int) {
        return std::vector<std::string>{"import", "--db", db, "LIB", file};
      },
      20261224);
}

TEST_F(FaultKillTest, KilledReplacingImportIsAllOrNothing) {
  const std::string demo = Demo();
  // Every loan of the demo updated (a new installment), and as many added.
  std::string csv = "N_PRESTAMO,EMPLEADO,CONCEPTO,TIPO_NOMINA,CUOTA\n";
  const std::vector<std::string> loans = testing::Rows(
      demo, "SELECT N_PRESTAMO || ',' || EMPLEADO || ',' || CONCEPTO || ',' || TIPO_NOMINA "
            "FROM MSP");
  ASSERT_FALSE(loans.empty());
  for (std::size_t i = 0; i < loans.size(); ++i) {
    csv += loans[i] + "," + std::to_string(100 + i % 997) + ".25\n";
    const std::string fields = loans[i].substr(loans[i].find(',') + 1);
    csv += "NX-" + std::to_string(i) + "," + fields + ",50\n";
  }
  const std::string file = WriteFile("msp.csv", csv);
  KillRepeatedly(
      "import-replace", demo,
      [&file](const std::string& db, int) {
        return std::vector<std::string>{"import", "--db", db, "--replace", "MSP", file};
      },
      20261225);
}

}  // namespace
}  // namespace pgksi::payroll
