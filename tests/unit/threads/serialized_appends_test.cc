// The result queue's serialized appends: the lock that ResultBuffer() takes
// and AppendResult() releases.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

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
  EXPECT_TRUE(EndsOnAnotherThread([] { AppendRow("B", 2); }));
  // An append without ResultBuffer() first takes the lock for itself only.
  AppendResult();
  EXPECT_TRUE(EndsOnAnotherThread([] { AppendRow("C", 3); }));

  const auto& entries = ResultQueue::Process().entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].concept_code(), "A");
  EXPECT_EQ(entries[1].concept_code(), "B");
  EXPECT_EQ(entries[2].concept_code(), "B");  // the buffer as the last row left it
  EXPECT_EQ(entries[3].concept_code(), "C");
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
  });
  // However long the holder takes between its store and its append, the
  // other thread does not get the buffer.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(other_has_buffer);
  records::WriteReal(ResultBuffer(), tab_n::Valor, 7);
  AppendResult();
  other.join();

  const auto& entries = ResultQueue::Process().entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].concept_code(), "MINE");
  EXPECT_EQ(entries[0].amount(), 7);
  EXPECT_EQ(entries[1].concept_code(), "HIS");
}

}  // namespace
}  // namespace pgksi::threads::testing
