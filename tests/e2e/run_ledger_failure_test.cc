// A failed ledger query during a run: the stop message either ends the run
// with nothing stored (exit 3), or the run goes on past it, as the option
// or, on a terminal, the user decides.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::BinaryPath;
using testing::Contains;
using testing::DumpTables;
using testing::Exit;
using testing::Rows;

// What the plug-in's statement for PR-4 runs into, and what it shows.
const char* const kStatement =
    "Select * from LIB  WHERE  LIB.EMPLEADO = 'JOSÉ' AND  LIB.N_PRESTAMO = 'PR-4' ORDER BY "
    "LIB.FECHA";
const char* const kAlert = "SQL logic error LIB  malformed JSON";

class RunLedgerFailureTest : public testing::EngineTest {
 protected:
  // The fixture, with a ledger whose rows of PR-4 cannot be read whole: a
  // computed column fails for them. The engine's own checks read the
  // columns they need and pass; the plug-in's "Select *" fails.
  std::string BrokenLedger(const std::string& name = "payroll.db") {
    const std::string db = NewFixture(name);
    testing::Exec(db,
                  "ALTER TABLE LIB ADD COLUMN BROKEN ANY AS (CASE WHEN N_PRESTAMO = 'PR-4' "
                  "THEN json_extract('not json', '$') END)");
    return db;
  }
};

TEST_F(RunLedgerFailureTest, StopEndsTheRunWithNothingStored) {
  const std::string db = BrokenLedger();
  const std::string before = DumpTables(db);
  for (const std::vector<std::string>& policy :
       {std::vector<std::string>{}, std::vector<std::string>{"--on-query-error", "stop"}}) {
    std::vector<std::string> args{"run", "--db", db, "--period", "P1"};
    args.insert(args.end(), policy.begin(), policy.end());
    Exit run = Pgksi(args);
    EXPECT_EQ(run.code, 3);
    EXPECT_TRUE(Contains(run.err,
                         "pgksi run: stopped at the stop message of loan 'PR-4'; "
                         "nothing was stored\n  alert: " +
                             std::string(kAlert) + "\n  statement: " + kStatement + "\n"));
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(db + "-journal")) << "the run is rolled back at once";
    EXPECT_EQ(DumpTables(db), before);
  }
}

TEST_F(RunLedgerFailureTest, ContinueGoesOnWithoutTheLoansPendingAmounts) {
  const std::string db = BrokenLedger();
  Exit c = Pgksi({"case", "--db", db, "--period", "P1", "--loan", "PR-4"});
  ASSERT_EQ(c.code, 0) << c.err;
  Exit run = Pgksi({"run", "--db", db, "--period", "P1", "--on-query-error", "continue"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(Contains(run.err,
                       "pgksi run: loan 'PR-4': the ledger query failed and the run went "
                       "on without its pending amounts: " +
                           std::string(kAlert)));
  EXPECT_TRUE(Contains(run.out, "  ledger alerts            1"));
  EXPECT_TRUE(Contains(run.out, "loans past a ledger alert:\n    PR-4: " + std::string(kAlert)));

  // The loan's rows are those of its case with the same failure.
  nlohmann::ordered_json failed = nlohmann::ordered_json::parse(c.out);
  failed["ledger_failure"] = {{"error", "SQL logic error"}, {"driver_error", "malformed JSON"}};
  Exit eval = Pgksi({"eval", "-"}, failed.dump());
  ASSERT_EQ(eval.code, 0) << eval.err;
  std::vector<std::string> expected;
  const nlohmann::json outcome = nlohmann::json::parse(eval.out);
  for (const auto& row : outcome["rows"]) {
    expected.push_back(row["concept"].get<std::string>() + " " +
                       std::to_string(row["amount"].get<double>()));
  }
  EXPECT_EQ(expected, (std::vector<std::string>{"INT 21.000000", "CAP 679.000000"}));
  EXPECT_EQ(Rows(db,
                 "SELECT CONCEPTO || ' ' || printf('%f', VALOR) FROM RESULT "
                 "WHERE N_PRESTAMO = 'PR-4' ORDER BY SEQ"),
            expected);
  EXPECT_EQ(Rows(db, "SELECT count(DISTINCT N_PRESTAMO) FROM RESULT"),
            std::vector<std::string>{"4"});
}

// On a terminal the user is asked at each failed query.
TEST_F(RunLedgerFailureTest, OnATerminalTheUserAnswers) {
  for (const std::string answer : {"continue", "stop"}) {
    SCOPED_TRACE(answer);
    const std::string db = BrokenLedger(answer + ".db");
    const std::string before = DumpTables(db);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string program = BinaryPath("pgksi");
      execl(program.c_str(), program.c_str(), "run", "--db", db.c_str(), "--period", "P1",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Reads what the program writes until `until` shows, or to its end.
    std::string seen;
    auto read_until = [&](const std::string& until) {
      char buf[4096];
      while (until.empty() || seen.find(until) == std::string::npos) {
        pollfd p{terminal, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0) return false;  // a safety net, not a time limit
        const ssize_t n = read(terminal, buf, sizeof buf);
        if (n <= 0) return until.empty();
        seen.append(buf, static_cast<std::size_t>(n));
      }
      return true;
    };
    const bool asked = read_until("[stop/continue] ");
    EXPECT_TRUE(asked) << seen;
    EXPECT_TRUE(Contains(seen, "the ledger query of loan 'PR-4' failed"));
    if (asked) {
      const std::string line = answer + "\n";
      ASSERT_EQ(write(terminal, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    read_until("");
    close(terminal);
    int status = 0;
    if (!asked) kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << seen;
    if (answer == "continue") {
      EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
      EXPECT_EQ(Rows(db, "SELECT count(DISTINCT N_PRESTAMO) FROM RESULT"),
                std::vector<std::string>{"4"});
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 3) << seen;
      EXPECT_TRUE(Contains(seen, "nothing was stored"));
      EXPECT_EQ(DumpTables(db), before);
    }
  }
}

}  // namespace
}  // namespace pgksi::payroll
