// A database that vanishes, is locked by another writer or is damaged:
// each gives a clear error naming the file and the documented exit code,
// leaves the database as it was, and once the fault is gone the same
// command gives the results it gives on a sound database.
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "store/database.h"
#include "base/error.h"
#include "tests/e2e/fault_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::Contains;
using testing::Exit;
using testing::StartPgksi;
using testing::SameState;
using testing::StateOf;
using testing::WaitExit;
using Clock = std::chrono::steady_clock;

// The first period of its payroll type, so that it posts with no earlier one open.
constexpr const char* kPeriod = "Q2025-01-1";
constexpr std::size_t kPage = 4096;  // the page size of a demo database

class FaultDatabaseTest : public testing::EngineTest {
 protected:
  // A demo payroll of `loans` loans at `name`, all of `payroll_type` when
  // one is given; returns its path.
  std::string Demo(const std::string& name, int loans,
                   const std::string& payroll_type = "") const {
    const std::string path = PathOf(name);
    std::vector<std::string> args = {"demo", "--db", path, "--loans", std::to_string(loans)};
    if (!payroll_type.empty()) args.insert(args.end(), {"--payroll-type", payroll_type});
    Exit demo = Pgksi(args);
    EXPECT_EQ(demo.code, 0) << demo.err;
    return path;
  }

  std::string CopyOf(const std::string& from, const std::string& name) const {
    const std::string to = PathOf(name);
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    return to;
  }

  Exit Run(const std::string& db) const { return Pgksi({"run", "--db", db, "--period", kPeriod}); }
  Exit Post(const std::string& db) const {
    return Pgksi({"post", "--db", db, "--period", kPeriod});
  }
};

TEST_F(FaultDatabaseTest, MissingDatabaseIsRefusedByEveryCommand) {
  const std::string missing = PathOf("gone.db");
  const std::string csv = WriteFile("lib.csv", "EMPLEADO,N_PRESTAMO\nE-1,PR-1\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"run", "--db", missing, "--period", kPeriod},
           {"run", "--db", missing, "--period", kPeriod, "--dry-run"},
           {"post", "--db", missing, "--period", kPeriod},
           {"case", "--db", missing, "--period", kPeriod, "--loan", "PR-1"},
           {"import", "--db", missing, "LIB", csv},
           {"export", "--db", missing, "LIB"},
       }) {
    Exit e = Pgksi(args);
    EXPECT_EQ(e.code, 2) << args[0];
    EXPECT_TRUE(Contains(e.err, missing + ": no such file")) << args[0];
    EXPECT_FALSE(std::filesystem::exists(missing)) << args[0] << " created the file";
  }
}

// On Linux a file deleted or renamed while a run has it open stays readable
// and writable through the open connection. The run notices at its commit
// that its path no longer names the file, and stores nothing: a commit into
// a deleted file would be lost, and one into a renamed file would keep its
// journal under the old name.
TEST_F(FaultDatabaseTest, DatabaseDeletedOrRenamedDuringARunStoresNothing) {
  // Large enough that the run takes a while after its transaction begins.
  const std::string base = Demo("base.db", 40000);
  const std::string control = CopyOf(base, "control.db");
  ASSERT_EQ(Run(control).code, 0);
  const std::string normal = StateOf(control);
  const std::string before = StateOf(base);

  for (const bool rename : {false, true}) {
    SCOPED_TRACE(rename ? "renamed" : "deleted");
    const std::string db = CopyOf(base, "payroll.db");
    const std::string moved = PathOf("moved.db");
    const pid_t pid = StartPgksi({"run", "--db", db, "--period", kPeriod}, PathOf("out.txt"),
                                 PathOf("err.txt"));
    ASSERT_GT(pid, 0);
    // Once the run's transaction has begun (its WAL holds pages), the file
    // goes away under it.
    const Clock::time_point start = Clock::now();
    while (!testing::WalHoldsPages(db) && Clock::now() - start < std::chrono::seconds(30)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(testing::WalHoldsPages(db)) << "the run never began to write";
    if (rename) {
      std::filesystem::rename(db, moved);
    } else {
      std::filesystem::remove(db);
    }
    EXPECT_EQ(WaitExit(pid), 1);
    EXPECT_TRUE(Contains(ReadFile(PathOf("err.txt")),
                         "pgksi run: " + db +
                             " was deleted or renamed while in use: nothing was stored"));
    EXPECT_EQ(ReadFile(PathOf("out.txt")), "");
    EXPECT_FALSE(std::filesystem::exists(db + "-journal")) << "the run is rolled back";
    EXPECT_FALSE(std::filesystem::exists(db + "-wal")) << "the run gives the mode back";
    if (rename) {
      // The run cannot give the renamed file its mode back under the old
      // name: the next command that writes to it does.
      Database::Open(moved).Close();
      EXPECT_TRUE(testing::InItsOwnMode(moved));
      EXPECT_TRUE(SameState(StateOf(moved), before)) << "the renamed file was changed";
      ASSERT_EQ(Run(moved).code, 0);
      EXPECT_TRUE(SameState(StateOf(moved), normal));
    } else {
      // The fault removed: the file is back, and runs as ever.
      CopyOf(base, "payroll.db");
      EXPECT_TRUE(SameState(StateOf(db), before));
      ASSERT_EQ(Run(db).code, 0);
      EXPECT_TRUE(SameState(StateOf(db), normal));
    }
  }
}

// The same at the level of one write transaction, whichever command holds
// it (run, post, import): a commit into a file that its path no longer
// names is refused and rolled back.
TEST_F(FaultDatabaseTest, CommitIntoAMovedFileIsRolledBack) {
  for (const bool rename : {false, true}) {
    SCOPED_TRACE(rename ? "renamed" : "deleted");
    const std::string path = NewFixture("moving.db");
    const std::string moved = PathOf("moved.db");
    const std::string before = ReadFile(path);
    Database db = Database::Open(path);
    Transaction transaction(db);
    db.Exec("DELETE FROM LIB");
    if (rename) {
      std::filesystem::rename(path, moved);
    } else {
      std::filesystem::remove(path);
    }
    try {
      transaction.Commit();
      ADD_FAILURE() << "committed into a moved file";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kFailure);
      EXPECT_EQ(std::string(e.what()), path + " was deleted or renamed while in use: nothing "
                                              "was stored; run again on the file where it is now");
    }
    db.Close();
    if (rename) {
      EXPECT_TRUE(ReadFile(moved) == before);
      std::filesystem::remove(moved);
    }
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  }
}

// Leaves a hot journal beside `db`, as a writer killed after its cache
// spilled leaves it: a child process changes every ledger row with a cache
// too small to hold them, so that the changed pages go into the file, and
// ends without committing or rolling back.
void LeaveHotJournal(const std::string& db) {
  const pid_t child = fork();
  if (child == 0) {
    sqlite3* handle = nullptr;
    if (sqlite3_open(db.c_str(), &handle) != SQLITE_OK ||
        sqlite3_exec(handle,
                     "PRAGMA cache_size = 10; BEGIN; UPDATE LIB SET VALOR = VALOR + 1; "
                     "UPDATE MSP SET CUOTA = CUOTA + 1",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      _exit(1);
    }
    _exit(0);  // as a kill: no rollback, the journal stays
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(std::filesystem::exists(db + "-journal"));
}

// A hot journal left by a killed writer: every reading command rolls it
// back as it opens the file and gives what it gives on the file before the
// write; afterwards the file alone, with no journal, holds the last commit.
// Where the user may not write the file, the command says which write was
// interrupted and what rolls it back.
TEST_F(FaultDatabaseTest, HotJournalIsRolledBackByReadingCommands) {
  const std::string base = Demo("base.db", 3000);
  ASSERT_EQ(Run(base).code, 0);  // a run for `case` to read
  const std::string before = StateOf(base);
  const std::string base_bytes = ReadFile(base);
  const std::vector<std::vector<std::string>> reads = {
      {"export", "MSP"},
      {"export", "results"},
      {"case", "--period", kPeriod, "--loan", "PR0000008"},
      {"run", "--dry-run", "--period", kPeriod},
  };
  for (std::size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(reads[i][0] + " " + reads[i][1]);
    std::vector<std::string> args = reads[i];
    args.insert(args.begin() + 1, {"--db", base});
    const Exit sound = Pgksi(args);
    ASSERT_EQ(sound.code, 0) << sound.err;

    const std::string db = CopyOf(base, "hot" + std::to_string(i) + ".db");
    LeaveHotJournal(db);
    ASSERT_NE(ReadFile(db), base_bytes);  // the file alone is not the last commit
    args[2] = db;
    const Exit recovered = Pgksi(args);
    EXPECT_EQ(recovered.code, 0) << recovered.err;
    // The summary of a dry run ends with its time.
    auto timeless = [](const std::string& out) { return out.substr(0, out.find("elapsed")); };
    EXPECT_EQ(timeless(recovered.out), timeless(sound.out));
    EXPECT_FALSE(std::filesystem::exists(db + "-journal"));
    EXPECT_EQ(ReadFile(db), base_bytes);
  }

  // A file this user may not write (root may write any).
  if (geteuid() == 0) return;
  const std::string db = CopyOf(base, "hot-readonly.db");
  LeaveHotJournal(db);
  ASSERT_EQ(chmod(db.c_str(), 0444), 0);
  const Exit refused = Pgksi({"export", "--db", db, "MSP"});
  EXPECT_EQ(refused.code, 2);
  EXPECT_TRUE(Contains(refused.err, db + ": its last write was interrupted")) << refused.err;
  EXPECT_TRUE(Contains(refused.err, "run by a user who may write it")) << refused.err;
  EXPECT_TRUE(std::filesystem::exists(db + "-journal"));
  ASSERT_EQ(chmod(db.c_str(), 0644), 0);
  EXPECT_TRUE(SameState(StateOf(db), before));
}

// A connection of another program that holds the write lock (BEGIN
// IMMEDIATE) or the exclusive lock (BEGIN EXCLUSIVE) for longer than the
// busy timeout: run, post and import each give up, name the file and the
// lock, exit 1, and change nothing; once the lock is released they work.
TEST_F(FaultDatabaseTest, LockedByAnotherWriterPastTheBusyTimeout) {
  const std::string base = Demo("base.db", 3000);
  ASSERT_EQ(Run(base).code, 0);  // so that there is a run to post
  const std::string csv =
      WriteFile("lib.csv", "EMPLEADO,N_PRESTAMO,FECHA,VALOR,APLICADO,MARCA\n"
                           "E-1,PR-1,2025-01-01,10,0,X\nE-2,PR-2,2025-01-02,20,0,X\n");
  const std::string before = StateOf(base);

  struct Locked {
    const char* begin;
    std::string db;
    sqlite3* holder = nullptr;
    std::vector<std::pair<std::string, pid_t>> commands;
  };
  std::vector<Locked> locks = {{"BEGIN IMMEDIATE", CopyOf(base, "immediate.db"), nullptr, {}},
                               {"BEGIN EXCLUSIVE", CopyOf(base, "exclusive.db"), nullptr, {}}};
  for (Locked& lock : locks) {
    ASSERT_EQ(sqlite3_open(lock.db.c_str(), &lock.holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(lock.holder, lock.begin, nullptr, nullptr, nullptr), SQLITE_OK);
    // The lock is held, with a change of its own pending, while all the
    // commands wait on it together.
    ASSERT_EQ(sqlite3_exec(lock.holder, "UPDATE CPR SET ESTADO = ESTADO", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"run", "--db", lock.db, "--period", kPeriod},
             {"post", "--db", lock.db, "--period", kPeriod},
             {"import", "--db", lock.db, "LIB", csv},
         }) {
      const std::string name = lock.db + "." + args[0];
      const pid_t pid = StartPgksi(args, name + ".out", name + ".err");
      ASSERT_GT(pid, 0);
      lock.commands.emplace_back(args[0], pid);
    }
  }
  for (Locked& lock : locks) {
    SCOPED_TRACE(lock.begin);
    for (const auto& [command, pid] : lock.commands) {
      EXPECT_EQ(WaitExit(pid), 1) << command;
      const std::string err = ReadFile(lock.db + "." + command + ".err");
      EXPECT_TRUE(Contains(err, lock.db + " is locked by another connection that is writing to "
                                          "it (waited 5000 ms"))
          << command;
      EXPECT_TRUE(Contains(err, "try again when it has finished")) << command;
    }
    ASSERT_EQ(sqlite3_exec(lock.holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(lock.holder);
    EXPECT_TRUE(SameState(StateOf(lock.db), before));
  }

  // Released: the same commands, in order, as on a database never locked.
  const std::string control = CopyOf(base, "control.db");
  for (const std::string& db : {control, locks[0].db, locks[1].db}) {
    ASSERT_EQ(Run(db).code, 0) << db;
    ASSERT_EQ(Post(db).code, 0) << db;
    ASSERT_EQ(Pgksi({"import", "--db", db, "LIB", csv}).code, 0) << db;
  }
  EXPECT_TRUE(SameState(StateOf(locks[0].db), StateOf(control)));
  EXPECT_TRUE(SameState(StateOf(locks[1].db), StateOf(control)));
}

// A connection of another program holding a read transaction (as a
// database browser does) past the busy timeout: a commit in a rollback
// journal mode needs every reader gone, so run, post and import give up
// and say that a reader keeps them from committing, exit 1, and change
// nothing. So does a run (with workers or not), which cannot switch the
// file to WAL mode while a reader has it open. In a file whose own mode is WAL readers
// never keep a commit waiting: the run is stored.
TEST_F(FaultDatabaseTest, ReaderKeepsACommitWaitingPastTheBusyTimeout) {
  const std::string base = Demo("base.db", 3000);
  ASSERT_EQ(Run(base).code, 0);  // so that there is a run to post
  const std::string csv =
      WriteFile("lib.csv", "EMPLEADO,N_PRESTAMO,FECHA,VALOR,APLICADO,MARCA\n"
                           "E-1,PR-1,2025-01-01,10,0,X\nE-2,PR-2,2025-01-02,20,0,X\n");
  const std::string before = StateOf(base);
  struct Read {
    std::vector<std::string> args;  // "--db" is followed by the copy's path
    int exit;
    const char* says;
  };
  std::vector<Read> reads = {
      {{"run", "--period", kPeriod}, 1, "another connection is reading the database and keeps "
                                        "it from being committed (waited 5000 ms while "
                                        "noting the journal mode"},
      {{"post", "--period", kPeriod}, 1, "another connection is reading the database and keeps "
                                         "it from being committed (waited 5000 ms"},
      {{"import", "LIB", csv}, 1, "another connection is reading the database and keeps it "
                                  "from being committed (waited 5000 ms"},
      {{"run", "--period", kPeriod, "--jobs", "2"}, 1,
       "another connection is reading the database and keeps it from being committed (waited "
       "5000 ms while noting the journal mode"},
      {{"run", "--period", kPeriod}, 0, "stored as run"},  // in WAL mode
  };
  // Each on a copy of its own, read meanwhile by a connection of its own.
  std::vector<std::string> dbs;
  std::vector<sqlite3*> readers;
  std::vector<pid_t> pids;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const std::string db = CopyOf(base, "read" + std::to_string(i) + ".db");
    if (i + 1 == reads.size()) testing::Exec(db, "PRAGMA journal_mode = WAL");
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM MSP", nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::vector<std::string> args = reads[i].args;
    args.insert(args.begin() + 1, {"--db", db});
    const pid_t pid = StartPgksi(args, db + ".out", db + ".err");
    ASSERT_GT(pid, 0);
    dbs.push_back(db);
    readers.push_back(reader);
    pids.push_back(pid);
  }
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const Read& r = reads[i];
    SCOPED_TRACE(r.args[0] + (r.args.size() > 3 ? " " + r.args[3] : ""));
    EXPECT_EQ(WaitExit(pids[i]), r.exit);
    const std::string err = ReadFile(dbs[i] + (r.exit == 0 ? ".out" : ".err"));
    EXPECT_TRUE(Contains(err, r.says)) << err;
    EXPECT_FALSE(Contains(err, "that is writing")) << err;
    ASSERT_EQ(sqlite3_exec(readers[i], "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(readers[i]);
    if (r.exit != 0) {
      EXPECT_TRUE(SameState(StateOf(dbs[i]), before));
    }
  }
  // The stored run is the run of a file never read meanwhile.
  const std::string control = CopyOf(base, "control.db");
  ASSERT_EQ(Run(control).code, 0);
  EXPECT_TRUE(SameState(StateOf(dbs.back()), StateOf(control)));
}

// The leaf page of `table` (a table or an index) with the least free space,
// so that its middle holds cells; 0 when there is none.
int FullLeafOf(const std::string& db, const std::string& table) {
  sqlite3* handle = nullptr;
  sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  int page = 0;
  if (sqlite3_prepare_v2(handle,
                         "SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' "
                         "AND ncell > 0 ORDER BY unused, pageno LIMIT 1",
                         -1, &stmt, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) == SQLITE_ROW) page = sqlite3_column_int(stmt, 0);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(handle);
  return page;
}

// The pages of `table` in the database at `db`.
std::vector<int> PagesOf(const std::string& db, const std::string& table) {
  std::vector<int> pages;
  for (const std::string& page :
       testing::Rows(db, "SELECT pageno FROM dbstat WHERE name = '" + table + "'")) {
    pages.push_back(std::stoi(page));
  }
  return pages;
}

// The numbers of the pages (from 1) in which `a` and `b` differ.
std::vector<int> ChangedPages(const std::string& a, const std::string& b) {
  std::vector<int> changed;
  for (std::size_t at = 0; at < std::max(a.size(), b.size()); at += kPage) {
    if (at >= a.size() || at >= b.size() || a.compare(at, kPage, b, at, kPage) != 0) {
      changed.push_back(static_cast<int>(at / kPage) + 1);
    }
  }
  return changed;
}

// Damage done to a copy of the database: bytes overwritten in the middle of
// a page that the run and the post read, a page of zeros, the file cut
// short, a header of garbage. A run notes in META the journal mode to give
// back before it switches to WAL mode, and gives it back when it fails: the
// header and the page of META are all it may have written.
TEST_F(FaultDatabaseTest, DamagedDatabaseIsRefusedAndLeftAsItWas) {
  // Every loan in the period's payroll type, so that the run reads every page
  // of the ledger and its index, whichever loans a damaged page holds.
  const std::string base = Demo("base.db", 3000, "QUI");
  ASSERT_EQ(Run(base).code, 0);
  const std::string control = CopyOf(base, "control.db");
  ASSERT_EQ(Run(control).code, 0);
  ASSERT_EQ(Post(control).code, 0);
  const std::string normal = StateOf(control);
  std::vector<int> noted = PagesOf(base, "META");
  noted.push_back(1);

  using Damage = std::function<void(const std::string& db, std::string& bytes)>;
  auto middle_of_leaf = [](const std::string& table) -> Damage {
    return [table](const std::string& db, std::string& bytes) {
      const int page = FullLeafOf(db, table);
      ASSERT_GT(page, 0) << "no leaf page of " << table;
      bytes.replace((static_cast<std::size_t>(page) - 1) * kPage + kPage / 2, 256,
                    std::string(256, '\xA5'));
    };
  };
  // Posting reads no ledger: a damaged ledger concerns the run alone.
  const std::vector<std::string> both = {"run", "post"};
  const std::vector<std::string> run = {"run"};
  struct Case {
    std::string what;
    Damage damage;
    std::vector<std::string> commands;  // the commands that read the damaged part
  };
  const std::vector<Case> damages = {
      {"the middle of a loan page", middle_of_leaf("MSP"), both},
      {"the middle of a ledger page", middle_of_leaf("LIB"), run},
      {"the middle of a ledger index page", middle_of_leaf("LIB_PRESTAMO_EMPLEADO_FECHA"), run},
      {"the middle of a balance page", middle_of_leaf("SLD"), both},
      {"a result page of zeros",
       [](const std::string& db, std::string& bytes) {
         const int page = FullLeafOf(db, "RESULT");
         ASSERT_GT(page, 0);
         const std::size_t at = (static_cast<std::size_t>(page) - 1) * kPage;
         bytes.replace(at, kPage, std::string(kPage, '\0'));
       },
       both},
      {"cut to half its size",
       [](const std::string&, std::string& bytes) { bytes.resize(bytes.size() / 2); }, both},
      {"a header of garbage",
       [](const std::string&, std::string& bytes) { bytes.replace(0, 100, std::string(100, 'G')); },
       both},
  };
  for (const auto& [what, damage, commands] : damages) {
    SCOPED_TRACE(what);
    const std::string db = CopyOf(base, "payroll.db");
    std::string bytes = ReadFile(db);
    damage(db, bytes);
    WriteFile("payroll.db", bytes);
    for (const std::string& command : commands) {
      Exit e = Pgksi({command, "--db", db, "--period", kPeriod});
      EXPECT_EQ(e.code, 2) << command << ": " << e.err;
      EXPECT_TRUE(Contains(e.err, "pgksi " + command + ": " + db +
                                      " is not a payroll database or is damaged: "))
          << command;
      for (int page : ChangedPages(ReadFile(db), bytes)) {
        EXPECT_TRUE(std::find(noted.begin(), noted.end(), page) != noted.end())
            << command << " wrote page " << page << " of the damaged file";
      }
      EXPECT_EQ(std::filesystem::file_size(db), bytes.size()) << command;
      EXPECT_FALSE(std::filesystem::exists(db + "-wal")) << command;
      EXPECT_FALSE(std::filesystem::exists(db + "-journal")) << command;
    }
    // The sound file back in its place: the run and the post work as ever.
    CopyOf(base, "payroll.db");
    ASSERT_EQ(Run(db).code, 0);
    ASSERT_EQ(Post(db).code, 0);
    EXPECT_TRUE(SameState(StateOf(db), normal));
  }
}

}  // namespace
}  // namespace pgksi::payroll

namespace pgksi::payroll {
namespace {

// A database in WAL mode on read-only media: SQLite cannot make its -shm
// file there and says only "unable to open database file". The commands
// that read name the file and the cause, and refuse (exit 2).
class FaultReadOnlyMedia : public testing::EngineTest {};

TEST_F(FaultReadOnlyMedia, AWalFileOnReadOnlyMediaIsNamedWithItsCause) {
  const std::string src = PathOf("src"), ro = PathOf("ro");
  std::filesystem::create_directories(src);
  std::filesystem::create_directories(ro);
  const std::string db = src + "/payroll.db";
  ASSERT_EQ(Pgksi({"demo", "--db", db, "--loans", "20"}).code, 0);
  testing::Exec(db, "PRAGMA journal_mode = WAL");
  if (mount(src.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    umount(ro.c_str());
    GTEST_SKIP() << "cannot make a read-only bind mount here: " << std::strerror(errno);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"export", "--db", ro + "/payroll.db", "TNM"},
        std::vector<std::string>{"case", "--db", ro + "/payroll.db", "--period", "Q2025-01-1",
                                 "--loan", "PR0000008"}}) {
    SCOPED_TRACE(args[0]);
    const Exit e = Pgksi(args);
    EXPECT_EQ(e.code, 2) << e.err;
    EXPECT_TRUE(Contains(e.err, ro + "/payroll.db is in WAL mode and its folder cannot be "
                                     "written (Read-only file system)"))
        << e.err;
  }
  EXPECT_EQ(umount(ro.c_str()), 0) << std::strerror(errno);
}

}  // namespace
}  // namespace pgksi::payroll
