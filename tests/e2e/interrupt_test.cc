// SIGINT and SIGTERM during run, post and import: the command rolls its
// transaction back, says in one line that nothing was stored, exits with
// 128 + the signal's number, and leaves the file as it was, with no
// journal or WAL beside it. Ctrl-C is typed on a pseudo-terminal, as a user
// would, so that the whole process group (workers included) gets it and the
// screen can be checked for a progress bar left behind. On a PostgreSQL
// server, SIGTERM and SIGINT at several points of a run with workers, its
// rows' COPY included: the run is stored whole or not at all, and a signal
// is too late only once COMMIT is sent.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/fault_fixture.h"
#include "tests/e2e/postgres_test_util.h"

namespace pgksi::payroll {
namespace {

using testing::Exit;
using testing::InItsOwnMode;
using testing::SameState;
using testing::StartPgksi;
using testing::StateOf;
using testing::WaitExit;

constexpr const char* kPeriod = "Q2025-03-1";

// The lines a terminal shows for `bytes`: a carriage return goes back to
// the start of the line, ESC [ K erases to its end, other escapes show
// nothing. Trailing empty lines are dropped.
std::vector<std::string> Screen(const std::string& bytes) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    std::string& line = lines.back();
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[end]))) ++end;
      if (end < bytes.size() && bytes[end] == 'K') line.resize(std::min(line.size(), column));
      i = end;
    } else {
      if (column < line.size()) line[column] = c;
      else line.append(column - line.size(), ' ').push_back(c);
      ++column;
    }
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

class InterruptTest : public testing::EngineTest {
 protected:
  // A demo payroll whose run of kPeriod takes about a second.
  std::string Demo() const {
    const std::string path = PathOf("demo.db");
    const Exit demo =
        Pgksi({"demo", "--db", path, "--loans", "200000", "--interest-method", "D"});
    EXPECT_EQ(demo.code, 0) << demo.err;
    return path;
  }

  // Waits until `path` exists (the command is inside its transaction);
  // false when `pid` ended first.
  static bool AwaitFile(const std::string& path, pid_t pid) {
    for (int i = 0; i < 20000; ++i) {
      if (std::filesystem::exists(path)) return true;
      if (waitpid(pid, nullptr, WNOHANG) != 0) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
  }

  static void ExpectNothingBeside(const std::string& db) {
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      EXPECT_FALSE(std::filesystem::exists(db + suffix)) << db << suffix << " left behind";
    }
    EXPECT_TRUE(InItsOwnMode(db));
  }
};

// pgksi run on a terminal, Ctrl-C typed once the bar shows loans done.
TEST_F(InterruptTest, CtrlCOnATerminalEndsARunWithNothingStored) {
  const std::string db = Demo();
  const std::string before = StateOf(db);
  const std::vector<std::vector<std::string>> variants = {
      {},                                              // one process, asking at a failed query
      {"--on-query-error", "stop", "--jobs", "3"},     // workers in the terminal's group
  };
  for (const std::vector<std::string>& extra : variants) {
    SCOPED_TRACE(extra.empty() ? "one process" : "--jobs 3");
    std::vector<std::string> args = {testing::BinaryPath("pgksi"), "run", "--db", db,
                                     "--period", kPeriod};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
    std::string screen;
    bool sent = false;
    const std::regex done(R"(([1-9][0-9]*)/([0-9]+) loans)");
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) break;
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO: the program closed the terminal
      screen.append(buf, static_cast<std::size_t>(n));
      if (!sent && std::regex_search(screen, done)) {
        const char interrupt = '\003';  // the terminal's VINTR
        ASSERT_EQ(write(master, &interrupt, 1), 1);
        sent = true;
      }
    }
    close(master);
    EXPECT_TRUE(sent) << "no progress was shown: " << screen;
    EXPECT_EQ(WaitExit(pid), 130) << screen;
    const std::vector<std::string> lines = Screen(screen);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "pgksi run: interrupted (SIGINT); nothing was stored") << screen;
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find(" loans"), std::string::npos) << "a progress bar left: " << line;
    }
    ExpectNothingBeside(db);
    EXPECT_TRUE(SameState(StateOf(db), before));
  }
}

// SIGTERM (as from kill or a service manager) to a run with workers and to
// a post, once each is writing.
TEST_F(InterruptTest, SigtermEndsARunOrAPostWithNothingStored) {
  const std::string db = Demo();
  struct Case {
    const char* command;
    std::vector<std::string> args;
    const char* writing;  // the file beside the database once it writes
  };
  const std::vector<Case> cases = {
      {"run", {"run", "--db", db, "--period", kPeriod, "--jobs", "3"}, "-wal"},
      {"post", {"post", "--db", db, "--period", kPeriod}, "-journal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    if (std::string(c.command) == "post") {
      // The earlier periods of its type count as posted, so that this one
      // is the next to post.
      testing::Exec(db, std::string("UPDATE CPR SET ESTADO = 'posted' WHERE F_INI < "
                                    "(SELECT F_INI FROM CPR WHERE CODIGO = '") +
                            kPeriod + "') AND TIPO_NOMINA = (SELECT TIPO_NOMINA FROM CPR "
                            "WHERE CODIGO = '" + kPeriod + "')");
      ASSERT_EQ(Pgksi({"run", "--db", db, "--period", kPeriod}).code, 0);
    }
    const std::string before = StateOf(db);
    const std::string err = PathOf("err.txt");
    const pid_t pid = StartPgksi(c.args, "/dev/null", err);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(AwaitFile(db + c.writing, pid)) << "it never wrote: " << ReadFile(err);
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 143) << ReadFile(err);
    EXPECT_EQ(ReadFile(err), "pgksi " + std::string(c.command) +
                                 ": interrupted (SIGTERM); nothing was stored\n");
    ExpectNothingBeside(db);
    EXPECT_TRUE(SameState(StateOf(db), before));
  }
}

// SIGINT to an import inside its transaction (its journal is there).
TEST_F(InterruptTest, SigintEndsAnImportWithNothingImported) {
  const std::string db = NewFixture();
  std::string csv = "EMPLEADO,N_PRESTAMO,FECHA,VALOR,APLICADO,MARCA\n";
  for (int i = 0; i < 600000; ++i) {
    csv += "E-1,PR-1,2025-01-" + std::to_string(10 + i % 18) + "," + std::to_string(i % 997) +
           ".5,0,X\n";
  }
  const std::string file = WriteFile("lib.csv", csv);
  const std::string before = StateOf(db);
  const std::string err = PathOf("err.txt");
  const pid_t pid = StartPgksi({"import", "--db", db, "LIB", file}, "/dev/null", err);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(AwaitFile(db + "-journal", pid)) << "it never wrote: " << ReadFile(err);
  kill(pid, SIGINT);
  EXPECT_EQ(WaitExit(pid), 130) << ReadFile(err);
  EXPECT_EQ(ReadFile(err), "pgksi import: interrupted (SIGINT); nothing was stored\n");
  ExpectNothingBeside(db);
  EXPECT_TRUE(SameState(StateOf(db), before));
}

#ifdef PGKSI_WITH_POSTGRES

// What a run of kPostgresPeriod leaves on the server: the latest run's ID,
// its counts and the rows stored for it, and the rows of all runs.
std::string StoredRuns(PGconn* conn) {
  return testing::PostgresQuery(
      conn,
      "SELECT coalesce(max(ID), 0) || '|' || count(*) || '|' || "
      "(SELECT count(*) FROM RESULT) || '|' || (SELECT count(*) FROM TRACE) || '|' || "
      "coalesce((SELECT LOANS || '|' || ROWS || '|' || TRACES || '|' || (FINISHED IS NOT NULL) "
      "FROM RUN WHERE ID = (SELECT max(ID) FROM RUN)), '') FROM RUN");
}

// The run's writer as the server sees it: "state|statement" of the
// connection that holds the write lock (an exclusive advisory lock) on the
// database, or "" when none does.
std::string Writer(PGconn* conn) {
  return testing::PostgresQuery(
      conn,
      "SELECT a.state || '|' || a.query FROM pg_locks l JOIN pg_stat_activity a ON a.pid = "
      "l.pid WHERE l.locktype = 'advisory' AND l.mode = 'ExclusiveLock' AND l.granted AND "
      "l.database = (SELECT oid FROM pg_database WHERE datname = current_database())");
}

// Seen after the signal was sent: the writer still busy with a statement
// other than COMMIT. The server shows a statement as active until just
// before it tells the client that it is done, and the run sends COMMIT only
// after that, so the work was uncommitted, COMMIT not sent, when the
// signal came. (Between statements the writer shows as idle, also in the
// moment after COMMIT went and before the server read it: not conclusive.)
bool UncommittedWhenSignalled(const std::string& writer) {
  return writer.starts_with("active|") && !writer.starts_with("active|COMMIT");
}

// SIGTERM or SIGINT to `pgksi run --jobs 3` on a server at several points:
// once it holds the write lock; while it sends its rows by COPY; about when
// it ends; and once its transaction is over. Each run either ends with
// 128 + the signal's number and nothing stored, or with 0 and the whole run
// stored, and only when the signal did not come while the server was still
// busy with the run's uncommitted work.
TEST_F(InterruptTest, PostgresRunWithJobsIsStoredWholeOrNotAtAll) {
  PGKSI_SKIP_WITHOUT_POSTGRES();
  testing::ScratchPostgresDatabase server(*testing::TestPostgresUri());
  const std::string db = server.uri();
  const Exit demo =
      Pgksi({"demo", "--db", db, "--loans", "40000", "--payroll-type", "QUI", "--force"});
  ASSERT_EQ(demo.code, 0) << demo.err;
  const std::vector<std::string> run = {"run", "--db", db, "--period", "Q2025-01-1",
                                        "--on-query-error", "stop", "--jobs", "3"};
  testing::PgConnection watch = testing::ConnectPostgres(db);
  const std::string err = PathOf("err.txt");

  // A whole run first: its time, and rows for the next runs to replace.
  const auto started = std::chrono::steady_clock::now();
  const Exit whole = Pgksi(run);
  ASSERT_EQ(whole.code, 0) << whole.err;
  const auto uninterrupted = std::chrono::steady_clock::now() - started;
  const std::string complete = StoredRuns(watch.get());
  // The later stored runs have the next IDs and the same counts.
  const std::string counts = complete.substr(complete.find('|'));

  enum class Point { kWriteLock, kCopy, kLate, kAfterCommit };
  struct Case {
    const char* name;
    Point point;
    int signal;
    double fraction = 0;  // kLate: of the uninterrupted run's time
  };
  const std::vector<Case> cases = {
      {"once it holds the write lock", Point::kWriteLock, SIGTERM},
      {"during a COPY", Point::kCopy, SIGTERM},
      {"during a COPY, SIGINT", Point::kCopy, SIGINT},
      {"at 90 % of its time", Point::kLate, SIGTERM, 0.9},
      {"at 100 % of its time", Point::kLate, SIGTERM, 1.0},
      {"once its transaction is over", Point::kAfterCommit, SIGINT},
  };
  int copies_caught = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = StoredRuns(watch.get());
    const std::string next_id = std::to_string(std::stoll(before.substr(0, before.find('|'))) + 1);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = StartPgksi(run, "/dev/null", err);
    ASSERT_GT(pid, 0);
    // Waits until the point is reached; false when the run ended first.
    bool seen_writer = false;
    auto reached = [&]() {
      const std::string writer = Writer(watch.get());
      seen_writer = seen_writer || !writer.empty();
      switch (c.point) {
        case Point::kWriteLock:
          return !writer.empty();
        case Point::kCopy:
          return writer.starts_with("active|COPY ");
        case Point::kLate:
          return std::chrono::steady_clock::now() - start >= c.fraction * uninterrupted;
        case Point::kAfterCommit:
          return seen_writer && writer.empty();
      }
      return false;
    };
    int status = 0;
    bool ended = false;  // before the point: then no signal is sent
    while (!reached()) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(!ended || c.point == Point::kLate || c.point == Point::kAfterCommit)
        << "the run ended before the point: " << ReadFile(err);
    bool uncommitted = false;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!ended) {
      kill(pid, c.signal);
      uncommitted = UncommittedWhenSignalled(Writer(watch.get()));
      code = WaitExit(pid);
    }
    const std::string after = StoredRuns(watch.get());
    if (code == 0) {
      EXPECT_FALSE(uncommitted) << "the signal was ignored while the run's work was uncommitted";
      EXPECT_EQ(after, next_id + counts) << "exit 0 without the whole run stored";
    } else {
      EXPECT_EQ(code, 128 + c.signal) << ReadFile(err);
      EXPECT_EQ(ReadFile(err), std::string("pgksi run: interrupted (") +
                                   (c.signal == SIGTERM ? "SIGTERM" : "SIGINT") +
                                   "); nothing was stored\n");
      EXPECT_EQ(after, before) << "interrupted, yet something was stored";
    }
    if (c.point == Point::kWriteLock || c.point == Point::kCopy) {
      EXPECT_NE(code, 0) << "stored although the signal came long before its commit";
    }
    if (c.point == Point::kCopy && uncommitted) ++copies_caught;
    if (c.point == Point::kAfterCommit) {
      EXPECT_EQ(code, 0) << ReadFile(err);
      const std::string said = ReadFile(err);
      EXPECT_TRUE(said.empty() || said.find("came after the commit was sent") != std::string::npos)
          << said;
    }
  }
  // The test saw the signal land inside a COPY at least once.
  EXPECT_GT(copies_caught, 0);
}

#endif  // PGKSI_WITH_POSTGRES

}  // namespace
}  // namespace pgksi::payroll
