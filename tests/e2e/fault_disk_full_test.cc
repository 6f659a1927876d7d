// The disk fills while a run writes its results: the run fails with SQLite's
// "database or disk is full", exit 1, stores nothing and leaves no partial
// file; with space again it gives the normal results. Shown on a database
// capped by max_page_count (anywhere) and on a small tmpfs (where this
// process may mount one), there also for a run with workers, which must
// leave the file in its own journal mode or say why not.
#include <sqlite3.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "call/plugin.h"
#include "store/database.h"
#include "base/error.h"
#include "run/run.h"
#include "tests/e2e/fault_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::BinaryPath;
using testing::Contains;
using testing::Exit;
using testing::InItsOwnMode;
using testing::SameState;
using testing::StateOf;

constexpr const char* kPeriod = "Q2025-03-1";

class FaultDiskFullTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    base_ = PathOf("base.db");
    Exit demo = Pgksi({"demo", "--db", base_, "--loans", "3000"});
    ASSERT_EQ(demo.code, 0) << demo.err;
    const std::string control = PathOf("control.db");
    std::filesystem::copy_file(base_, control);
    ASSERT_EQ(Pgksi({"run", "--db", control, "--period", kPeriod}).code, 0);
    normal_ = StateOf(control);
    before_ = StateOf(base_);
  }

  void TearDown() override {
    if (!mounted_.empty()) umount(mounted_.c_str());
    EngineTest::TearDown();
  }

  std::string mounted_;  // a tmpfs to unmount when the test ends early
  std::string base_;    // the demo payroll, never run
  std::string before_;  // its state
  std::string normal_;  // the state after a run of kPeriod
};

// The run's own connection capped a few pages above the database's size:
// the results do not fit, at whatever point of the run the cap is met.
TEST_F(FaultDiskFullTest, RunOnACappedDatabaseStoresNothing) {
  const payroll::EntryPoint pgksi = payroll::LoadPlugin(BinaryPath("libpgksi.so"));
  ASSERT_NE(pgksi, nullptr);
  std::FILE* messages = std::tmpfile();
  ASSERT_NE(messages, nullptr);
  RunOptions options;
  options.period = kPeriod;
  options.pgksi = pgksi;
  options.plugin_path = BinaryPath("libpgksi.so");
  options.messages = messages;

  const std::string db_path = PathOf("capped.db");
  std::filesystem::copy_file(base_, db_path);
  for (int extra_pages : {0, 1, 2, 5, 10, 20, 30}) {
    SCOPED_TRACE("max_page_count " + std::to_string(extra_pages) + " pages above the size");
    Database db = Database::Open(db_path);
    const std::string pages = testing::Query(db, "PRAGMA page_count");
    db.Exec("PRAGMA max_page_count = " + std::to_string(std::stoll(pages) + extra_pages));
    try {
      RunPeriod(db, options);
      ADD_FAILURE() << "the run fitted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kFailure);  // exit code 1
      EXPECT_FALSE(e.refused());
      EXPECT_TRUE(Contains(e.what(), db_path + ": "));
      EXPECT_TRUE(Contains(e.what(), "database or disk is full"));
    }
    db.Close();
    EXPECT_TRUE(SameState(StateOf(db_path), before_));
  }
  std::fclose(messages);
  // With room to grow, the same file runs as ever.
  ASSERT_EQ(Pgksi({"run", "--db", db_path, "--period", kPeriod}).code, 0);
  EXPECT_TRUE(SameState(StateOf(db_path), normal_));
}

// The database, its WAL and the run's CSV on a tmpfs a little larger than
// the database, for a range of sizes: each run either fails clearly with
// every row as it was, or, once it fits, stores the normal results. Either
// way the file is back in its own journal mode, or the run says clearly
// that it is not and why, and the next write command with room puts it back.
TEST_F(FaultDiskFullTest, RunOnAFullFilesystemStoresNothing) {
  const std::string mount_point = PathOf("small");
  std::filesystem::create_directory(mount_point);
  const std::uintmax_t size = std::filesystem::file_size(base_);
  int failed = 0;
  int stored = 0;
  for (std::uintmax_t extra_kib : {0, 8, 16, 32, 64, 96, 128, 160, 192, 256, 4096}) {
    SCOPED_TRACE("tmpfs " + std::to_string(extra_kib) + " KiB above the database");
    const std::string options = "size=" + std::to_string(size / 1024 + extra_kib) + "k";
    if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounted_ = mount_point;
    const std::string db = mount_point + "/payroll.db";
    const std::string csv = mount_point + "/rows.csv";
    std::filesystem::copy_file(base_, db);
    for (const bool with_csv : {true, false}) {
      SCOPED_TRACE(with_csv ? "with --csv" : "without --csv");
      std::vector<std::string> args{"run", "--db", db, "--period", kPeriod};
      if (with_csv) args.insert(args.end(), {"--csv", csv});
      const bool was_in_its_mode = InItsOwnMode(db);
      Exit run = Pgksi(args);
      const bool warned = Contains(run.err, "pgksi run: warning: ");
      if (was_in_its_mode && !InItsOwnMode(db)) {
        EXPECT_TRUE(warned && Contains(run.err, " stays in WAL mode ")) << run.err;
      }
      if (run.code == 0) {
        ++stored;
        if (!warned) {
          EXPECT_EQ(run.err, "");
        }
        EXPECT_EQ(std::filesystem::exists(csv), with_csv);
        break;  // stored: the next run would be a rerun
      }
      ++failed;
      EXPECT_EQ(run.code, 1) << run.err;
      EXPECT_TRUE(Contains(run.err, "pgksi run: " + db + ": ") ||
                  Contains(run.err, "pgksi run: " + csv + ".tmp: "))
          << run.err;
      EXPECT_TRUE(Contains(run.err, "database or disk is full") ||
                  Contains(run.err, "the disk is full") ||
                  Contains(run.err, csv + ".tmp: the CSV could not be written"))
          << run.err;
      EXPECT_FALSE(Contains(run.err, "the run is stored")) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_FALSE(std::filesystem::exists(db + "-journal"));
      EXPECT_FALSE(std::filesystem::exists(csv));
      EXPECT_FALSE(std::filesystem::exists(csv + ".tmp"));
    }
    // Room again: the next write command puts the file back in its own
    // mode; a run that failed stored nothing, one that ended stored the
    // normal results.
    const std::string more = "size=" + std::to_string(size / 1024 + 8192) + "k";
    ASSERT_EQ(mount("tmpfs", mount_point.c_str(), "tmpfs", MS_REMOUNT, more.c_str()), 0)
        << std::strerror(errno);
    Database::Open(db).Close();
    EXPECT_TRUE(InItsOwnMode(db));
    const std::string state = StateOf(db);
    EXPECT_TRUE(state == before_ || SameState(state, normal_)) << "neither as before nor stored";
    ASSERT_EQ(umount(mount_point.c_str()), 0) << std::strerror(errno);
    mounted_.clear();
  }
  EXPECT_GT(failed, 0) << "no size was small enough";
  EXPECT_GT(stored, 0) << "no size was large enough";
  RecordProperty("full_disk_failed", failed);
}

// A run with workers keeps the file in WAL mode, whose log and shared memory
// need room of their own. On a tmpfs a little larger than the database, for
// a range of sizes, each run either fails saying that the disk is full, or
// stores the run; either way the file is back in its own journal mode, or
// the run says clearly that it is not and why. With room again, a rerun
// gives the normal results and the file's own mode.
TEST_F(FaultDiskFullTest, RunWithWorkersOnAFullFilesystem) {
  const std::string mount_point = PathOf("small");
  std::filesystem::create_directory(mount_point);
  const std::uintmax_t size = std::filesystem::file_size(base_);
  int failed = 0;
  int stored = 0;
  int left_in_wal = 0;
  int outcomes_full = 0;
  for (std::uintmax_t extra_kib : {0, 8, 16, 32, 48, 64, 96, 128, 192, 256, 384, 512, 4096}) {
    SCOPED_TRACE("tmpfs " + std::to_string(extra_kib) + " KiB above the database");
    const std::string options = "size=" + std::to_string(size / 1024 + extra_kib) + "k";
    if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounted_ = mount_point;
    const std::string db = mount_point + "/payroll.db";
    std::filesystem::copy_file(base_, db);
    Exit run = Pgksi({"run", "--db", db, "--period", kPeriod, "--jobs", "3"});
    const bool warned = Contains(run.err, "pgksi run: warning: ");
    if (run.code == 0) {
      ++stored;
      EXPECT_TRUE(Contains(run.out, kPeriod)) << run.out;
      if (warned) {
        EXPECT_TRUE(Contains(run.err, "the run is stored, but " + db +
                                          " stays in WAL mode (the run's rows are in " + db +
                                          "-wal) instead of its journal mode 'delete', because "
                                          "the disk is full: free space"))
            << run.err;
      } else {
        EXPECT_EQ(run.err, "");
      }
    } else {
      ++failed;
      EXPECT_EQ(run.code, 1) << run.err;
      EXPECT_EQ(run.out, "");
      // The database, or the workers' outcome files beside it, did not fit.
      const bool outcomes = Contains(
          run.err, "could not be written: No space left on device (the files of the workers' "
                   "outcomes are in " + mount_point + ")");
      if (outcomes) ++outcomes_full;
      EXPECT_TRUE(outcomes || Contains(run.err, "pgksi run: " + db + ": ")) << run.err;
      EXPECT_TRUE(outcomes || Contains(run.err, "the disk is full") ||
                  Contains(run.err, "database or disk is full"))
          << run.err;
      EXPECT_FALSE(Contains(run.err, "disk I/O error") && !Contains(run.err, "the disk is full"))
          << run.err;
      EXPECT_FALSE(Contains(run.err, "the run is stored")) << run.err;
    }
    // Left in WAL mode only with a warning that says so.
    if (!InItsOwnMode(db)) {
      ++left_in_wal;
      EXPECT_TRUE(warned && Contains(run.err, " stays in WAL mode ")) << run.err;
    }
    // Room again: the next write command puts the file back in its own
    // mode, and a rerun (or the first run, already stored) holds the normal
    // results.
    const std::string more = "size=" + std::to_string(size / 1024 + 8192) + "k";
    ASSERT_EQ(mount("tmpfs", mount_point.c_str(), "tmpfs", MS_REMOUNT, more.c_str()), 0)
        << std::strerror(errno);
    if (run.code != 0) {
      Exit rerun = Pgksi({"run", "--db", db, "--period", kPeriod, "--jobs", "3"});
      EXPECT_EQ(rerun.code, 0) << rerun.err;
      EXPECT_EQ(rerun.err, "");
    } else {
      Database::Open(db).Close();
    }
    EXPECT_TRUE(InItsOwnMode(db));
    EXPECT_TRUE(SameState(StateOf(db), normal_));
    ASSERT_EQ(umount(mount_point.c_str()), 0) << std::strerror(errno);
    mounted_.clear();
  }
  EXPECT_GT(failed, 0) << "no size was small enough";
  EXPECT_GT(stored, 0) << "no size was large enough";
  RecordProperty("jobs_full_disk_failed", failed);
  RecordProperty("jobs_full_disk_stored", stored);
  RecordProperty("jobs_full_disk_left_in_wal", left_in_wal);
  RecordProperty("jobs_full_disk_outcome_files_full", outcomes_full);
}

// The workers of a run write their loans' outcomes into files of the run's
// own, in TMPDIR when it is set and beside the database otherwise, not in
// the system's temporary folder. TMPDIR on a tmpfs of one page, too small
// for any chunk (a larger one may fit as chunks are read and freed): the
// run fails naming the worker's reason and the folder, and stores nothing;
// TMPDIR naming no folder: the run says so. Without TMPDIR the files go
// beside the database and the run is stored as ever.
TEST_F(FaultDiskFullTest, WorkersOutcomeFilesInAFullFolder) {
  struct TmpdirUnset {
    ~TmpdirUnset() { unsetenv("TMPDIR"); }
  } unset;
  const std::string not_a_folder = WriteFile("plain-file", "x");
  const std::string db = PathOf("jobs.db");
  std::filesystem::copy_file(base_, db);
  ASSERT_EQ(setenv("TMPDIR", not_a_folder.c_str(), 1), 0);
  Exit refused = Pgksi({"run", "--db", db, "--period", kPeriod, "--jobs", "3"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(Contains(refused.err, "cannot create a file for the outcomes of the run's workers "
                                    "in " + not_a_folder + ": Not a directory"))
      << refused.err;
  EXPECT_TRUE(SameState(StateOf(db), before_));

  const std::string mount_point = PathOf("small");
  std::filesystem::create_directory(mount_point);
  if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=4k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  mounted_ = mount_point;
  ASSERT_EQ(setenv("TMPDIR", mount_point.c_str(), 1), 0);
  Exit full = Pgksi({"run", "--db", db, "--period", kPeriod, "--jobs", "3"});
  EXPECT_EQ(full.code, 1);
  EXPECT_TRUE(Contains(full.err, "a worker of the run failed (exit code 1): pgksi run-worker: "
                                 "the outcomes of chunk "))
      << full.err;
  EXPECT_TRUE(Contains(full.err, "could not be written: No space left on device (the files of "
                                 "the workers' outcomes are in " + mount_point + ")"))
      << full.err;
  EXPECT_TRUE(SameState(StateOf(db), before_));

  unsetenv("TMPDIR");
  Exit beside = Pgksi({"run", "--db", db, "--period", kPeriod, "--jobs", "3"});
  EXPECT_EQ(beside.code, 0) << beside.err;
  EXPECT_TRUE(SameState(StateOf(db), normal_));
}

}  // namespace
}  // namespace pgksi::payroll
