// A run in one process reads its loans on a thread and connection of their
// own while it calls and stores them (input/read_ahead.h): run here under
// ThreadSanitizer too, against the dry run of the same period, which reads
// each batch on its own thread as it goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "calc/pgksi.h"
#include "demo/demo.h"
#include "run/run.h"
#include "store/database.h"

namespace pgksi::threads::testing {
namespace {

using payroll::Database;
using payroll::RunOptions;
using payroll::RunOutcome;
using payroll::RunSummary;

TEST(ReadAheadRun, StoresWhatItsDryRunCalculates) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("pgksi-read-ahead-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "demo.db").string();
  // Some batches of loans, every one of the period's payroll type.
  payroll::WriteDemoDatabase(path, {.loans = 3000, .payroll_type = "QUI"}, /*replace=*/false);

  std::FILE* messages = std::tmpfile();
  ASSERT_NE(messages, nullptr);
  RunOptions o;
  o.period = "Q2025-01-1";
  o.pgksi = &PGKSI;
  o.plugin_path = "linked in";
  o.messages = messages;
  Database db = Database::Open(path);
  o.dry_run = true;
  const RunSummary dry = payroll::RunPeriod(db, o).summary;
  o.dry_run = false;
  const RunOutcome stored = payroll::RunPeriod(db, o);
  std::fclose(messages);

  ASSERT_FALSE(stored.stopped);
  const RunSummary& run = stored.summary;
  EXPECT_EQ(run.loans_seen, 3000);
  EXPECT_EQ(run.calculated, dry.calculated);
  EXPECT_EQ(run.rejected, dry.rejected);
  EXPECT_EQ(run.held_back, dry.held_back);
  EXPECT_EQ(run.rows, dry.rows);
  EXPECT_EQ(run.trace_lines, dry.trace_lines);
  EXPECT_EQ(run.loans_updated, dry.loans_updated);
  ASSERT_EQ(run.concepts.size(), dry.concepts.size());
  for (const auto& [code, total] : dry.concepts) {
    SCOPED_TRACE(code);
    ASSERT_EQ(run.concepts.count(code), 1u);
    EXPECT_EQ(run.concepts.at(code).rows, total.rows);
    EXPECT_EQ(run.concepts.at(code).total, total.total);
  }
  db.Close();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pgksi::threads::testing
