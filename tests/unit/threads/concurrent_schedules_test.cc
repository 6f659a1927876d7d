// The service's schedules: many threads project loans at once through the
// plug-in, under the result queue's serialized appends, each on a kept
// connection that hands its statements out again (Database::KeepStatements).
// Each answer must be the one the same loan gets alone, with the queue's
// appends unserialized and one call at a time. Run under ThreadSanitizer
// too (scripts/test-sanitizers.sh).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "calc/pgksi.h"
#include "demo/demo.h"
#include "schedule/format.h"
#include "schedule/schedule.h"
#include "standin/host.h"
#include "store/database.h"

namespace pgksi::threads::testing {
namespace {

using payroll::Database;
using standin::ResultQueue;

constexpr int kThreads = 8;
constexpr int kRounds = 3;

std::string ScheduleOf(Database& db, const std::string& loan) {
  payroll::ScheduleLimits limits;
  limits.periods = 24;
  return payroll::ScheduleJson(
      payroll::ScheduleDatabaseLoan(db, &PGKSI, loan, std::nullopt, limits));
}

TEST(ConcurrentSchedules, EachThreadGetsWhatTheLoanGetsAlone) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("pgksi-schedules-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "demo.db").string();
  payroll::WriteDemoDatabase(path, {.loans = 120}, /*replace=*/false);

  std::vector<std::string> loans;
  std::vector<std::string> alone;
  {
    Database db = Database::Open(path, {.mode = payroll::OpenMode::kRead});
    payroll::Statement s(db, "SELECT N_PRESTAMO FROM MSP ORDER BY N_PRESTAMO LIMIT 40");
    while (s.Step()) loans.emplace_back(s.Text(0));
    s.Reset();
    for (const std::string& loan : loans) alone.push_back(ScheduleOf(db, loan));
  }
  ASSERT_EQ(loans.size(), 40u);
  // The fixture projects loans with rows: a mix-up would show.
  std::size_t with_rows = 0;
  for (const std::string& json : alone) with_rows += json.find("\"rule\":\"capital\"") != std::string::npos;
  EXPECT_GT(with_rows, loans.size() / 2);

  ResultQueue::Process().Clear();
  ResultQueue::Process().set_serialized_appends(true);
  std::vector<int> wrong(kThreads, 0);
  std::vector<int> failed(kThreads, 0);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        Database db = Database::Open(path, {.mode = payroll::OpenMode::kRead});
        db.KeepStatements();
        start.arrive_and_wait();
        // Each thread in its own order, so that different loans meet.
        for (int round = 0; round < kRounds; ++round) {
          for (std::size_t k = 0; k < loans.size(); ++k) {
            const std::size_t i = (k * 7 + static_cast<std::size_t>(t) * 5) % loans.size();
            wrong[t] += ScheduleOf(db, loans[i]) != alone[i];
          }
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << "thread " << t << ": " << e.what();
        ++failed[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ResultQueue::Process().set_serialized_appends(false);

  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    EXPECT_EQ(failed[t], 0);
    EXPECT_EQ(wrong[t], 0) << "schedules unlike the loan's own";
  }
  // Every call took the rows it appended: none is left for another.
  EXPECT_EQ(ResultQueue::Process().size(), 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pgksi::threads::testing
