// The result queue's serialized appends: the lock that ResultBuffer() takes
// and AppendResult() releases.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "host/records.h"
#include "pgksi/host_abi.h"
#include "standin/host.h"

namespace pgksi::threads::testing {
namespace {

namespace tab_n = ::pgksi::records::tab_n;
using standin::ResultQueue;

// Stores a row the way the plug-in does and appends it.
void AppendRow(const char* concept_code, double amount) {
  records::WriteText(ResultBuffer(), tab_n::Concepto, concept_code);
  records::WriteReal(ResultBuffer(), tab_n::Valor, amount);
  AppendResult();
}

// The concepts of the rows that the calling thread appended, taken.
std::string TakenHere() {
  std::string codes;
  for (const standin::ResultEntry& e : ResultQueue::Process().TakeAppendedHere()) {
    codes += e.concept_code() + " ";
  }
  return codes;
}

// What the last of the other threads took of its own rows.
std::string taken_there;

class SerializedAppendsTest : public ::testing::Test {
 protected:
  SerializedAppendsTest() {
    ResultQueue::Process().Clear();
    ResultQueue::Process().set_serialized_appends(true);
  }
  ~SerializedAppendsTest() override {
    ResultQueue::Process().set_serialized_appends(false);
    ResultQueue::Process().Clear();
  }

  // True when `work`, run on another thread, ends within a generous time: a
  // lock left held, or taken twice by one thread, never lets it end. The
  // thread is detached, so that a stuck one fails the test instead of
  // hanging it.
  static bool EndsOnAnotherThread(void (*work)()) {
    std::promise<void> ended;
    std::future<void> done = ended.get_future();
    std::thread([work, ended = std::move(ended)]() mutable {
      work();
      ended.set_value();
    }).detach();
    return done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  }
};

TEST_F(SerializedAppendsTest, TheHolderCanAskAgainAndOneAppendReleases) {
  // Two ResultBuffer() calls on one thread take the lock once; the append
  // releases it for the next thread.
  AppendRow("A", 1);
  EXPECT_TRUE(EndsOnAnotherThread([] {
    AppendRow("B", 2);
    taken_there = TakenHere();
  }));
  EXPECT_EQ(taken_there, "B ");
  // An append without ResultBuffer() first takes the lock for itself only.
  AppendResult();
  EXPECT_TRUE(EndsOnAnotherThread([] {
    AppendRow("C", 3);
    taken_there = TakenHere();
  }));
  EXPECT_EQ(taken_there, "C ");
  // Each thread's rows are its own: the shared entries hold none of them.
  EXPECT_EQ(ResultQueue::Process().size(), 0u);
  EXPECT_EQ(TakenHere(), "A B ");  // the buffer as the other thread's last row left it
  EXPECT_EQ(TakenHere(), "");
}

TEST_F(SerializedAppendsTest, AnotherThreadWaitsUntilTheHolderAppends) {
  records::WriteText(ResultBuffer(), tab_n::Concepto, "MINE");
  static std::atomic<bool> other_has_buffer;
  other_has_buffer = false;
  std::thread other([] {
    ResultBuffer();
    other_has_buffer = true;
    records::WriteText(ResultBuffer(), tab_n::Concepto, "HIS");
    AppendResult();
    taken_there = TakenHere();
  });
  // However long the holder takes between its store and its append, the
  // other thread does not get the buffer.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(other_has_buffer);
  records::WriteReal(ResultBuffer(), tab_n::Valor, 7);
  AppendResult();
  other.join();

  const std::vector<standin::ResultEntry> mine = ResultQueue::Process().TakeAppendedHere();
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].concept_code(), "MINE");
  EXPECT_EQ(mine[0].amount(), 7);
  EXPECT_EQ(taken_there, "HIS ");
}

}  // namespace
}  // namespace pgksi::threads::testing
