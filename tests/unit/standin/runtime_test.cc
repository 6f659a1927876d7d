/*
 * Checks the state that the host runtime keeps for later inspection: alert, clipboard, error
 * texts, trace and record buffers. StopAlert records its text and then either returns or, under
 * kStop, runs the handler and ends the process. ClearRuntime resets the alert, the clipboard and
 * the error texts, while ClearRecords zeroes the record buffers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "host_fixture.h"

namespace pgksi::standin::testing {
namespace {

class RuntimeTest : public HostTest {};

TEST_F(RuntimeTest, ContinuingAtTheAlertReturnsAndKeepsItsText) {
  EXPECT_FALSE(host_.alert().has_value());
  StopAlert("SQL logic error LIB  no such table: LIB");
  EXPECT_EQ(host_.alert(), "SQL logic error LIB  no such table: LIB");
  SetClipboard("Select * from LIB  ");
  EXPECT_EQ(host_.clipboard(), "Select * from LIB  ");

  // Leaves an error text behind, so that the check for an empty one after ClearRuntime proves
  // something.
  RunLedgerQuery(ThreadInstance(PGK_LIB_TABLE), "SELECT 1");  // fails: no ledger
  host_.ClearRuntime();
  EXPECT_FALSE(host_.alert().has_value());
  EXPECT_FALSE(host_.clipboard().has_value());
  EXPECT_EQ(Take(ErrorText()), "");
  EXPECT_EQ(Take(DriverErrorText()), "");
}

TEST_F(RuntimeTest, StoppingAtTheAlertEndsTheProgram) {
  // Each EXPECT_EXIT body runs in a child process, which this style starts by running the test
  // program afresh. Policy and handler set there never reach this process, so each body sets its
  // own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The handler runs, with the alert already recorded.
  EXPECT_EXIT(
      {
        host_.set_alert_policy(AlertPolicy::kStop);
        host_.set_stop_handler([this] { std::_Exit(host_.alert() == "stop here" ? 7 : 8); });
        StopAlert("stop here");
      },
      ::testing::ExitedWithCode(7), "");
  // A handler that returns, and no handler at all: exit code 3.
  EXPECT_EXIT(
      {
        host_.set_alert_policy(AlertPolicy::kStop);
        host_.set_stop_handler([] {});
        StopAlert("x");
      },
      ::testing::ExitedWithCode(3), "");
  // No handler is installed here, because the ones above existed only in their child processes.
  EXPECT_EXIT(
      {
        host_.set_alert_policy(AlertPolicy::kStop);
        StopAlert("x");
      },
      ::testing::ExitedWithCode(3), "");
}

TEST_F(RuntimeTest, TraceKeepsWholeRecordsInOrder) {
  std::memset(host_.rru(), ' ', PGK_RRU_RECORD_SIZE);
  std::memcpy(host_.rru(), "first", 5);
  AppendTrace(ThreadInstance(PGK_RRU_FILE));
  // Overwrites the same buffer, so the first trace entry stays intact only if AppendTrace copied
  // it.
  std::memcpy(host_.rru(), "second", 6);
  AppendTrace(ThreadInstance(PGK_RRU_FILE));

  ASSERT_EQ(host_.trace().size(), 2u);
  // A record is 1500 bytes, 5 + 1495 here and 6 + 1494 below, with its trailing blanks kept.
  EXPECT_EQ(host_.trace()[0], "first" + std::string(1495, ' '));
  EXPECT_EQ(host_.trace()[1], "second" + std::string(1494, ' '));
  EXPECT_EQ(host_.TakeTrace().size(), 2u);
  EXPECT_TRUE(host_.trace().empty());
}

TEST_F(RuntimeTest, ClearRecordsZeroesEveryBuffer) {
  unsigned char* buffers[] = {host_.msp(), host_.cmp(), host_.cpr(),
                              host_.tnm(), host_.lib(), host_.rru()};
  const std::size_t sizes[] = {PGK_MSP_RECORD_SIZE, PGK_CMP_RECORD_SIZE, PGK_CPR_RECORD_SIZE,
                               PGK_TNM_RECORD_SIZE, PGK_LIB_RECORD_SIZE, PGK_RRU_RECORD_SIZE};
  // A nonzero fill makes any byte that ClearRecords misses visible.
  for (std::size_t i = 0; i < 6; ++i) std::memset(buffers[i], 0xAB, sizes[i]);
  host_.ClearRecords();
  for (std::size_t i = 0; i < 6; ++i) {
    for (std::size_t b = 0; b < sizes[i]; ++b) ASSERT_EQ(buffers[i][b], 0) << i << "@" << b;
  }
}

}  // namespace
}  // namespace pgksi::standin::testing
