/*
 * Checks that AppendResult takes a snapshot of the one shared result buffer. Fields are written
 * into the buffer, AppendResult copies all its bytes into a new entry of the process-wide queue,
 * and the entry decodes concept and amount from its own copy. Appending does not reset the buffer,
 * so a field not written again carries over into the next entry.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "host/records.h"
#include "host_fixture.h"

namespace pgksi::standin::testing {
namespace {

namespace tab_n = records::tab_n;

class ResultQueueTest : public HostTest {};

TEST_F(ResultQueueTest, EachEntryCopiesTheWholeBuffer) {
  unsigned char* buffer = ResultBuffer();
  ASSERT_EQ(buffer, ResultQueue::Process().buffer());
  const unsigned char host_bytes[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
  // Bytes 5 to 12 follow the five-byte concept and belong to neither field written below; an entry
  // built from those fields alone would lose them.
  std::memcpy(buffer + 5, host_bytes, sizeof host_bytes);

  records::WriteText(buffer, tab_n::Concepto, "CAPI");
  records::WriteReal(buffer, tab_n::Valor, 950.25);
  std::array<unsigned char, PGK_GLO_TAB_N_SIZE> first;
  std::memcpy(first.data(), buffer, first.size());
  AppendResult();

  // The buffer keeps what the last row left: a second row that sets only the
  // amount repeats the concept.
  EXPECT_EQ(records::ReadText(buffer, tab_n::Concepto), "CAPI");
  records::WriteReal(buffer, tab_n::Valor, -0.5);
  AppendResult();
  records::WriteText(buffer, tab_n::Concepto, "S");
  AppendResult();

  const auto& entries = ResultQueue::Process().entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].bytes, first);
  for (const ResultEntry& e : entries) {
    EXPECT_EQ(std::memcmp(e.bytes.data() + 5, host_bytes, sizeof host_bytes), 0);
  }
  EXPECT_EQ(entries[0].concept_code(), "CAPI");
  EXPECT_EQ(entries[0].amount(), 950.25);
  EXPECT_EQ(entries[1].concept_code(), "CAPI");
  EXPECT_EQ(entries[1].amount(), -0.5);
  EXPECT_EQ(entries[2].concept_code(), "S");  // stops at the terminator, not at byte 5

  // Empties the queue, so the entries reference above has to be read before this call.
  const std::vector<ResultEntry> taken = ResultQueue::Process().TakeAll();
  EXPECT_EQ(taken.size(), 3u);
  EXPECT_EQ(ResultQueue::Process().size(), 0u);
}

TEST_F(ResultQueueTest, ConceptWithoutTerminatorReadsItsFiveBytes) {
  // All five bytes hold characters, so only the field's width can end the text.
  std::memcpy(ResultBuffer(), "ABCDE", 5);
  AppendResult();
  EXPECT_EQ(ResultQueue::Process().entries().at(0).concept_code(), "ABCDE");
}

}  // namespace
}  // namespace pgksi::standin::testing
