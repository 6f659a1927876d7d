// A commit whose reply is lost on a PostgreSQL server: a relay between pgksi
// and the test server cuts the connection right after it has passed on
// the COMMIT of a write transaction (the server commits, pgksi never hears
// of it), or right before (the server never gets it). Each command finds
// out by its commit marker which of the two happened and says so with the
// exit code of what did; only when no server answers after the cut is the
// outcome unknown, with exit code 4. An import stored so is not stored
// twice by the retry that a user makes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/backends.h"

namespace pgksi::payroll::testing {
namespace {

#ifdef PGKSI_WITH_POSTGRES

// A TCP relay on 127.0.0.1 to the test server's port. It passes every
// connection's bytes on as they come, until a connection that has begun a
// write transaction (its client sent "pg_advisory_xact_lock", the engine's
// write lock) sends COMMIT (a Query message, or the end of a pipeline of
// the statements queued before it): the relay then passes those bytes on
// (kAfterCommit) or not (kBeforeCommit), ends its side to the
// server (which reads the message, if passed, and then the end) and closes
// the client's side at once. It cuts once; after that it passes new
// connections on, or, when `refuse_after_cut`, takes none (no server is
// reachable). Everything ends when the relay goes away. With kLateCommit
// the COMMIT's bytes reach the server only a while after the client's side
// is closed, as when the lost session's server is still at the statements
// before them (waiting for a lock, say) when pgksi connects again.
class CommitCuttingRelay {
 public:
  enum class Cut { kAfterCommit, kBeforeCommit, kLateCommit };
  static constexpr auto kLate = std::chrono::milliseconds(2500);

  CommitCuttingRelay(int server_port, Cut cut, bool refuse_after_cut)
      : server_port_(server_port), cut_(cut), refuse_after_cut_(refuse_after_cut) {
    // Not inherited by pgksi, which would keep the listener open.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "the relay cannot listen";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }
  ~CommitCuttingRelay() {
    if (thread_.joinable()) {
      const char stop = 's';
      (void)!write(wake_[1], &stop, 1);
      thread_.join();
    }
    for (Pair& p : pairs_) Close(p);
    if (listener_ >= 0) close(listener_);
    for (int fd : wake_) {
      if (fd >= 0) close(fd);
    }
  }
  CommitCuttingRelay(const CommitCuttingRelay&) = delete;
  CommitCuttingRelay& operator=(const CommitCuttingRelay&) = delete;

  int port() const { return port_; }
  bool cut() const { return done_; }
  bool passed_late() const { return passed_late_; }

 private:
  struct Pair {
    int client = -1;
    int server = -1;
    bool writing = false;   // the client has asked for the write lock
    bool draining = false;  // cut: the server's side is read to its end
    std::chrono::steady_clock::time_point deadline;
    std::string late;  // kLateCommit: the bytes still to pass on at `deadline - 10 s`
  };

  static void Close(Pair& p) {
    if (p.client >= 0) close(p.client);
    if (p.server >= 0) close(p.server);
    p.client = p.server = -1;
  }

  static bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void Accept() {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(server_port_));
    if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(client);
      if (server >= 0) close(server);
      return;
    }
    Pair pair;
    pair.client = client;
    pair.server = server;
    pairs_.push_back(pair);
  }

  // The client's `bytes` of pair `p`, passed on or cut at.
  void FromClient(Pair& p, std::string_view bytes) {
    // COMMIT alone (a Query message), or at the end of a pipeline after the
    // statements queued before it (the unnamed statement's Parse message:
    // no name, the text, no parameter types).
    static const std::string_view kCommit("Q\0\0\0\x0b" "COMMIT\0", 12);
    static const std::string_view kPipelinedCommit("\0COMMIT\0\0\0", 10);
    if (bytes.find("pg_advisory_xact_lock") != std::string_view::npos) p.writing = true;
    if (done_ || !p.writing ||
        (bytes.find(kCommit) == std::string_view::npos &&
         bytes.find(kPipelinedCommit) == std::string_view::npos)) {
      if (!WriteAll(p.server, bytes)) Close(p);
      return;
    }
    if (cut_ == Cut::kAfterCommit) WriteAll(p.server, bytes);
    p.draining = true;
    p.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    if (cut_ == Cut::kLateCommit) {
      p.late.assign(bytes);
      p.deadline += kLate;
    } else {
      shutdown(p.server, SHUT_WR);
    }
    close(p.client);
    p.client = -1;
    done_ = true;
    if (refuse_after_cut_) {
      close(listener_);
      listener_ = -1;
    }
  }

  void Loop() {
    char buffer[65536];
    for (;;) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
      if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
      for (const Pair& p : pairs_) {
        fds.push_back({p.client, POLLIN, 0});  // -1 is left out by poll
        fds.push_back({p.server, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 100) < 0) continue;
      if (fds[0].revents != 0) return;
      std::size_t at = 1;
      const bool accepting = listener_ >= 0 && (fds[at++].revents & POLLIN) != 0;
      for (std::size_t i = 0; i < pairs_.size(); ++i, at += 2) {
        Pair& p = pairs_[i];
        if (p.client >= 0 && fds[at].revents != 0) {
          const ssize_t n = read(p.client, buffer, sizeof buffer);
          if (n <= 0) {
            Close(p);
            continue;
          }
          FromClient(p, std::string_view(buffer, static_cast<std::size_t>(n)));
        }
        if (p.server >= 0 && fds[at + 1].revents != 0) {
          const ssize_t n = read(p.server, buffer, sizeof buffer);
          const std::string_view bytes(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
          if (n <= 0 || (!p.draining && !WriteAll(p.client, bytes))) Close(p);
        }
        if (!p.late.empty() && p.server >= 0 &&
            std::chrono::steady_clock::now() > p.deadline - std::chrono::seconds(10)) {
          WriteAll(p.server, p.late);
          p.late.clear();
          shutdown(p.server, SHUT_WR);
          passed_late_ = true;
        }
        if (p.draining && std::chrono::steady_clock::now() > p.deadline) Close(p);
      }
      std::erase_if(pairs_, [](const Pair& p) { return p.client < 0 && p.server < 0; });
      if (accepting) Accept();
    }
  }

  int server_port_;
  Cut cut_;
  bool refuse_after_cut_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::atomic<bool> passed_late_{false};
  std::vector<Pair> pairs_;  // the relay's thread's alone
  std::thread thread_;
};

class PostgresCommitTest : public BackendsTest {
 protected:
  void SetUp() override {
    BackendsTest::SetUp();
    PGKSI_SKIP_WITHOUT_POSTGRES();
    CopyPayroll(NewFixture(), server_db());
    // The password file names the server's port; through the relay the
    // same role logs in at another port.
    const char* passfile = std::getenv("PGPASSFILE");
    if (passfile != nullptr) {
      kept_passfile_ = passfile;
      std::string any_port;
      const std::regex port("^([^:]*):[0-9]+:");
      for (const std::string& line : Lines(ReadFile(passfile))) {
        any_port += std::regex_replace(line, port, "$1:*:") + "\n";
      }
      const std::string copy = WriteFile("pgpass", any_port);
      chmod(copy.c_str(), 0600);
      setenv("PGPASSFILE", copy.c_str(), 1);
    }
  }
  void TearDown() override {
    if (!kept_passfile_.empty()) setenv("PGPASSFILE", kept_passfile_.c_str(), 1);
    BackendsTest::TearDown();
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
      lines.push_back(text.substr(from, at - from));
    }
    if (from < text.size()) lines.push_back(text.substr(from));
    return lines;
  }

  // The test server's port, from its URI.
  static int ServerPort() {
    std::smatch m;
    const std::string uri = *TestPostgresUri();
    EXPECT_TRUE(std::regex_search(uri, m, std::regex(":([0-9]+)/")));
    return std::atoi(m[1].str().c_str());
  }

  // The test's database, reached through `relay`.
  std::string Through(const CommitCuttingRelay& relay) const {
    const std::string port = ":" + std::to_string(ServerPort()) + "/";
    std::string uri = server_db();
    uri.replace(uri.find(port), port.size(), ":" + std::to_string(relay.port()) + "/");
    return uri;
  }

  std::string Count(const std::string& sql) const { return PostgresQuery(server_db(), sql); }

  // The ledger rows of a file that the fixture's payroll does not hold.
  std::string LedgerFile() const {
    return WriteFile("lib.csv",
                     "EMPLEADO,N_PRESTAMO,FECHA,VALOR,APLICADO,MARCA\n"
                     "E-1,PR-1,2025-02-25,100,0,NEW\n"
                     "E-1,PR-1,2025-02-26,50,0,NEW\n");
  }
  static constexpr const char* kNewRows = "SELECT count(*) FROM LIB WHERE MARCA = 'NEW'";

  std::string kept_passfile_;
};

constexpr const char* kFound =
    "note: the connection to the server was lost while the work was committed; connected "
    "again, pgksi found it committed: the work is stored";

// The server committed what pgksi never heard of: each command finds its
// commit and tells its work as stored, exit code 0, and the database holds
// it once. The import's retry is then refused; with --again it is taken.
TEST_F(PostgresCommitTest, ACommitWhoseReplyIsLostIsFoundStored) {
  const std::string lib = LedgerFile();
  const std::string sld = WriteFile("sld.csv", "N_PRESTAMO,CONCEPTO,SALDO\nPR-1,CAP,9990\n");
  struct Step {
    std::vector<std::string> args;  // after --db
    std::string out;                // in its standard output
    std::string check;              // a query on the server and what it gives
    std::string expected;
  };
  const std::vector<Step> steps = {
      {{"import", "LIB", lib}, "2 rows from", kNewRows, "2"},
      {{"import", "--replace", "SLD", sld}, "1 updated, 0 added",
       "SELECT SALDO FROM SLD WHERE N_PRESTAMO = 'PR-1'", "9990"},
      {{"run", "--period", "P1"}, "stored as run 1", "SELECT count(*) FROM RUN", "1"},
      {{"post", "--period", "P1"}, "P1", "SELECT ESTADO FROM CPR WHERE CODIGO = 'P1'", "posted"},
      {{"reopen", "--period", "P1"}, "P1", "SELECT ESTADO FROM CPR WHERE CODIGO = 'P1'", "open"},
      // The shard's claim is the commit cut; the shard then stores its
      // loans on the new connection.
      {{"run", "--period", "P1", "--shard", "1/1"}, "stored as shard 1 of 1 of run 2",
       "SELECT count(*) FROM RUN_SHARD WHERE RUN = 2", "1"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[0] + " " + step.args[1]);
    CommitCuttingRelay relay(ServerPort(), CommitCuttingRelay::Cut::kAfterCommit, false);
    std::vector<std::string> args = step.args;
    args.insert(args.begin() + 1, {"--db", Through(relay)});
    const Exit e = Pgksi(args);
    EXPECT_TRUE(relay.cut());
    EXPECT_EQ(e.code, 0) << e.err;
    EXPECT_TRUE(Contains(e.out, step.out)) << e.out;
    EXPECT_TRUE(Contains(e.err, kFound)) << e.err;
    EXPECT_EQ(e.err.find("nothing"), std::string::npos) << e.err;
    EXPECT_EQ(Count(step.check), step.expected);
  }

  const Exit retry = Pgksi({"import", "--db", server_db(), "LIB", lib});
  EXPECT_EQ(retry.code, 2);
  EXPECT_TRUE(Contains(retry.err, "were imported into LIB already")) << retry.err;
  EXPECT_EQ(Count(kNewRows), "2");
  EXPECT_EQ(Pgksi({"import", "--db", server_db(), "LIB", lib, "--again"}).code, 0);
  EXPECT_EQ(Count(kNewRows), "4");
}

// The server never got the COMMIT: the command says that nothing was
// stored, exit code 1, and the import done again is taken.
TEST_F(PostgresCommitTest, ACommitThatNeverReachedTheServerIsNotStored) {
  const std::string lib = LedgerFile();
  const std::string commits = Count("SELECT count(*) FROM COMMIT_LOG");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"import", "LIB", lib},
        std::vector<std::string>{"run", "--period", "P1"}}) {
    SCOPED_TRACE(args[0]);
    CommitCuttingRelay relay(ServerPort(), CommitCuttingRelay::Cut::kBeforeCommit, false);
    std::vector<std::string> with_db = args;
    with_db.insert(with_db.begin() + 1, {"--db", Through(relay)});
    const Exit e = Pgksi(with_db);
    EXPECT_TRUE(relay.cut());
    EXPECT_EQ(e.code, 1) << e.err;
    EXPECT_TRUE(Contains(e.err, "the connection to the server was lost while committing ("))
        << e.err;
    EXPECT_TRUE(Contains(e.err, "connected again, pgksi found that the server did not commit the "
                                "transaction: nothing of it was stored"))
        << e.err;
    EXPECT_EQ(e.out, "");
  }
  EXPECT_EQ(Count(kNewRows), "0");
  EXPECT_EQ(Count("SELECT count(*) FROM RUN"), "0");
  EXPECT_EQ(Count("SELECT count(*) FROM COMMIT_LOG"), commits);
  EXPECT_EQ(Pgksi({"import", "--db", server_db(), "LIB", lib}).code, 0);
  EXPECT_EQ(Count(kNewRows), "2");
}

// The lost session's server takes the COMMIT only after pgksi has connected
// again: pgksi waits for that session to end before it looks for its marker,
// and then finds the work stored, as it is; it never says that nothing was
// stored of work that the server then commits.
TEST_F(PostgresCommitTest, ACommitTakenLateByTheLostSessionIsFoundStored) {
  const std::string lib = LedgerFile();
  CommitCuttingRelay relay(ServerPort(), CommitCuttingRelay::Cut::kLateCommit, false);
  const Exit e = Pgksi({"import", "--db", Through(relay), "LIB", lib});
  EXPECT_TRUE(relay.cut());
  for (int i = 0; i < 100 && !relay.passed_late(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(relay.passed_late());
  // The lost session's server has the COMMIT now: what it did is settled
  // once that session is gone.
  for (int i = 0; i < 100 && Count("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                   "current_database() AND pid <> pg_backend_pid() AND "
                                   "state IS NOT NULL") != "0";
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(Count(kNewRows), "2");
  EXPECT_EQ(e.code, 0) << e.err;
  EXPECT_TRUE(Contains(e.err, kFound)) << e.err;
  EXPECT_EQ(e.err.find("nothing"), std::string::npos) << e.err;
}

// No server answers after the cut: the outcome is unknown, exit code 4, and
// the message says how to see it, never that nothing was stored. The
// server had committed: the import done again is refused.
TEST_F(PostgresCommitTest, NoServerAfterALostCommitIsAnUnknownOutcome) {
  const std::string lib = LedgerFile();
  CommitCuttingRelay relay(ServerPort(), CommitCuttingRelay::Cut::kAfterCommit, true);
  const Exit e = Pgksi({"import", "--db", Through(relay), "LIB", lib});
  EXPECT_TRUE(relay.cut());
  EXPECT_EQ(e.code, 4) << e.err;
  EXPECT_TRUE(Contains(e.err, "the connection to the server was lost while committing ("))
      << e.err;
  EXPECT_TRUE(Contains(e.err, "and no server could tell whether the transaction committed ("))
      << e.err;
  EXPECT_TRUE(Contains(e.err, "cannot connect to the server")) << e.err;
  EXPECT_TRUE(Contains(e.err, "tried 5 times over 7.5 s")) << e.err;
  EXPECT_TRUE(Contains(e.err, "whether the work was stored is unknown")) << e.err;
  EXPECT_TRUE(Contains(e.err, "pgksi periods")) << e.err;
  EXPECT_TRUE(Contains(e.err, "pgksi export TABLE")) << e.err;
  EXPECT_EQ(e.err.find("nothing"), std::string::npos) << e.err;
  EXPECT_EQ(e.out, "");

  EXPECT_EQ(Count(kNewRows), "2");
  const Exit retry = Pgksi({"import", "--db", server_db(), "LIB", lib});
  EXPECT_EQ(retry.code, 2);
  EXPECT_TRUE(Contains(retry.err, "were imported into LIB already")) << retry.err;
  EXPECT_EQ(Count(kNewRows), "2");
}

// A database of schema version 4 on the server gets the commit and import
// logs from the first command that writes to it, and logs that command.
TEST_F(PostgresCommitTest, AVersionFourDatabaseIsUpgradedWithItsLogs) {
  PostgresQuery(server_db(),
                "DROP TABLE COMMIT_LOG; DROP TABLE IMPORT_LOG; DROP TABLE HELD_BACK; "
                "DROP TABLE API_TOKEN; DROP TABLE AUDIT; "
                "ALTER TABLE RUN_SHARD DROP COLUMN RAN_BY; "
                "ALTER TABLE RUN_SHARD DROP COLUMN SERVER_ROLE; "
                "DELETE FROM META WHERE NOMBRE = 'four_eyes'; "
                "UPDATE META SET VALOR = '4' WHERE NOMBRE = 'version'");
  EXPECT_EQ(Pgksi({"periods", "--db", server_db(), "--type", "QUI"}).code, 0);
  EXPECT_EQ(Count("SELECT VALOR FROM META WHERE NOMBRE = 'version'"), "4");
  const Exit e = Pgksi({"import", "--db", server_db(), "LIB", LedgerFile()});
  EXPECT_EQ(e.code, 0) << e.err;
  EXPECT_EQ(Count("SELECT VALOR FROM META WHERE NOMBRE = 'version'"),
            std::to_string(kSchemaVersion));
  EXPECT_EQ(Count("SELECT string_agg(rtrim(COMMAND), ', ' ORDER BY COMMAND) FROM COMMIT_LOG"),
            "import LIB, upgrade of the schema from version 4");
  EXPECT_EQ(Count("SELECT count(*) FROM IMPORT_LOG"), "1");
  EXPECT_EQ(Count("SELECT count(*) FROM pg_indexes WHERE indexname = 'import_log_digest'"), "1");
}

#else

TEST(PostgresCommitTest, BuiltWithoutLibpq) { GTEST_SKIP() << NoTestPostgresReason(); }

#endif

}  // namespace
}  // namespace pgksi::payroll::testing
