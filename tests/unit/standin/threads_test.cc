#include <gtest/gtest.h>

#include <array>
#include <latch>
#include <thread>

#include "host/records.h"
#include "call/host_ledger.h"
#include "store/sqlite/ledger.h"
#include "host_fixture.h"

namespace pgksi::standin::testing {
namespace {

// The first six entries are in the order of kSizes, which the zero check below indexes with the
// same i; the last three have no size there.
constexpr PgkObject kObjects[] = {PGK_MSP_RECORD, PGK_CMP_RECORD, PGK_CPR_RECORD,
                                  PGK_TNM_RECORD, PGK_LIB_RECORD, PGK_RRU_RECORD,
                                  PGK_LIB_TABLE,  PGK_ACCESS_LIB, PGK_RRU_FILE};
constexpr std::size_t kSizes[] = {PGK_MSP_RECORD_SIZE, PGK_CMP_RECORD_SIZE, PGK_CPR_RECORD_SIZE,
                                  PGK_TNM_RECORD_SIZE, PGK_LIB_RECORD_SIZE, PGK_RRU_RECORD_SIZE};

std::array<void*, 9> Instances() {
  std::array<void*, 9> out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = ThreadInstance(kObjects[i]);
  return out;
}

class ThreadsTest : public HostTest {};

TEST_F(ThreadsTest, OneThreadAlwaysGetsTheSameInstances) {
  const auto first = Instances();
  EXPECT_EQ(Instances(), first);
  EXPECT_EQ(first[0], host_.msp());
  EXPECT_EQ(first[5], host_.rru());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_NE(first[i], nullptr);
    // Comparing only with earlier entries covers each of the 36 pairs once.
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(first[i], first[j]) << i << " " << j;
  }
  EXPECT_EQ(ThreadInstance(static_cast<PgkObject>(PGK_RRU_FILE + 1)), nullptr);
}

// Each thread finds zeroed records of its own, and a ledger of its own that
// answers its queries while the other thread runs its own.
TEST_F(ThreadsTest, ThreadsHaveTheirOwnRecordsAndLedgers) {
  std::memset(host_.msp(), 0xFF, PGK_MSP_RECORD_SIZE);
  const auto main_instances = Instances();

  struct Seen {
    std::array<void*, 9> instances{};
    bool zeroed = true;
    int wrong_rows = 0;
  };
  // Both threads stay alive until both have seen their instances: a thread
  // that has ended gives its host back, and the next may get the same memory.
  std::latch both_alive(2);
  auto work = [&both_alive](double valor, Seen& seen) {
    seen.instances = Instances();
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
      const auto* bytes = static_cast<const unsigned char*>(seen.instances[i]);
      for (std::size_t b = 0; b < kSizes[i]; ++b) seen.zeroed = seen.zeroed && bytes[b] == 0;
    }
    MemoryDb db;
    db.AddRow("E", "L", "2025-01-01", valor, 0, "M");
    pgksi::payroll::SqliteLedger reader(db.get());
    pgksi::payroll::HostLedger ledger(reader);
    ThreadHost::Current().set_ledger(&ledger);
    for (int i = 0; i < 200; ++i) {
      RunLedgerQuery(ThreadInstance(PGK_LIB_TABLE), "SELECT * FROM LIB");
      int rows = 0;
      while (NextLedgerRow(ThreadInstance(PGK_ACCESS_LIB)) == 0) {
        ++rows;
        if (records::ReadReal(ThreadHost::Current().lib(), records::lib::Valor) != valor) {
          ++seen.wrong_rows;
        }
      }
      if (rows != 1) ++seen.wrong_rows;
    }
    ThreadHost::Current().set_ledger(nullptr);
    both_alive.arrive_and_wait();
  };
  Seen a, b;
  std::thread ta(work, 1.0, std::ref(a));
  std::thread tb(work, 2.0, std::ref(b));
  ta.join();
  tb.join();

  for (const Seen* s : {&a, &b}) {
    EXPECT_TRUE(s->zeroed);
    EXPECT_EQ(s->wrong_rows, 0);
    for (std::size_t i = 0; i < main_instances.size(); ++i) {
      EXPECT_NE(s->instances[i], main_instances[i]) << i;
      EXPECT_NE(a.instances[i], b.instances[i]) << i;
    }
  }
  EXPECT_EQ(host_.ledger(), nullptr) << "another thread's set_ledger stays on that thread";
}

}  // namespace
}  // namespace pgksi::standin::testing
