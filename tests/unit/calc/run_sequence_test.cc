// PGKSI as the engine calls it: the two switches, the order of the rules and
// of their rows, and what a call keeps to itself.
#include <gtest/gtest.h>

#include <array>
#include <new>
#include <string>
#include <vector>

#include "calc/pgksi.h"
#include "calc_fixture.h"

namespace pgksi::calc::testing {
namespace {

class RunSequenceTest : public CalcTest {
 protected:
  // A loan amortized every 30 days in a payroll of 15-day periods, last
  // deducted on 1 March 2025: its next installment is due on 31 March, after
  // the end of the period (15 March).
  void LoanNotDueThisPeriod() {
    rec::WriteLong(msp(), rec::msp::Amortizacion, 30);
    SetDate(msp(), rec::msp::F_Ult_Dscto, Day(2025, 3, 1));
  }
};

TEST_F(RunSequenceTest, AllDueGivesInterestCapitalAndInsuranceInThatOrder) {
  rec::WriteReal(msp(), rec::msp::Tasa_Seg, 1.5);
  PGKSI();
  EXPECT_EQ(Rows(), (std::vector<Row>{{"INT", 50}, {"CAP", 950}, {"SEG", 0.75}}));
  EXPECT_TRUE(TraceLines().empty());
  // Three balance requests, one per amount rule, all for the capital concept.
  EXPECT_EQ(Calls("O_SLDMSP"), 3);
}

TEST_F(RunSequenceTest, TraceSwitchReadsTheNumberAndKeepsItsLowEightBits) {
  struct Case {
    const char* value;
    bool traced;
  };
  const Case cases[] = {{"No", false}, {"", false},  {"Si", false},  {"1", true},
                        {"256", false}, {"512", false}, {"257", true}, {"-1", true}};
  for (const Case& c : cases) {
    host_.TakeTrace();
    library().SetConceptVariable("CAP", "Msp:DebugPgKSI", c.value);
    PGKSI();
    const std::vector<std::string> lines = TraceLines();
    if (c.traced) {
      ASSERT_EQ(lines.size(), 1u) << "Msp:DebugPgKSI " << c.value;
      EXPECT_EQ(lines[0], " INICIA PGDTaPR-1 EMPLEADO E-001  msp:f_inicio 01.03.2025");
    } else {
      EXPECT_TRUE(lines.empty()) << "Msp:DebugPgKSI " << c.value;
    }
  }
}

TEST_F(RunSequenceTest, SwitchesAreAskedForTheCapitalConceptAsStored) {
  SetText(cmp(), rec::cmp::Cpt_Capital, "CAP ");
  PGKSI();
  ASSERT_GE(log_.size(), 2u);
  using V = standin::CallValue;
  EXPECT_EQ(log_[0].op, "VARCPTGEN");
  EXPECT_EQ(log_[0].args, (std::vector<V>{"CAP ", "No", "No", "Msp:DebugPgKSI", std::int64_t{0}}));
  EXPECT_EQ(log_[1].op, "VARCPTGEN");
  EXPECT_EQ(log_[1].args, (std::vector<V>{"CAP ", "No", "No", "Msp:CtlPag", std::int64_t{0}}));
}

TEST_F(RunSequenceTest, PaymentControlRunsOnlyForAnSAfterTrimmingAndUpperCasing) {
  LoanNotDueThisPeriod();
  struct Case {
    const char* value;
    bool held_back;
  };
  const Case cases[] = {
      {"S", true},    {"s", true},     {"S  ", true},
      {"S   X", true},  // kept to its first 4 characters: "S   "
      {"S  X", false},  // all 4 characters kept: the X stays and it is no S
      {"Si", false},  {"SI", false},   {" S", false}, {"SSSSS", false},
      {"No", false},  {"N", false},    {"", false},
  };
  for (const Case& c : cases) {
    standin::ResultQueue::Process().Clear();
    library().SetConceptVariable("CAP", "Msp:CtlPag", c.value);
    PGKSI();
    EXPECT_EQ(Rows().empty(), c.held_back) << "Msp:CtlPag \"" << c.value << '"';
  }
}

TEST_F(RunSequenceTest, AHeldBackLoanTouchesNothingButTheTrace) {
  LoanNotDueThisPeriod();
  ControlOn();
  TraceOn();
  library().SetSystemVariable("MSP:TpCalcInt", "D");  // would fill the loan's fields
  const std::array<unsigned char, PGK_MSP_RECORD_SIZE> loan_before = [&] {
    std::array<unsigned char, PGK_MSP_RECORD_SIZE> a;
    std::copy(msp(), msp() + a.size(), a.begin());
    return a;
  }();

  PGKSI();

  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(Calls("O_SLDMSP"), 0);
  EXPECT_EQ(Calls("LEERVSV"), 0);
  EXPECT_EQ(Calls("RunLedgerQuery"), 0);
  EXPECT_TRUE(std::equal(loan_before.begin(), loan_before.end(), msp()));
  const std::vector<std::string> lines = TraceLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind(" INICIA PGDTa", 0), 0u);
  EXPECT_EQ(lines[1].rfind(" FPAGAR$ 31.03.2025", 0), 0u);
}

TEST_F(RunSequenceTest, TracingChangesNoRowAndNoLoanField) {
  // A new loan on the day-count method in its second period: the defaults
  // are written and interest is due.
  library().SetSystemVariable("MSP:TpCalcInt", "D");
  SetPeriod(Day(2025, 3, 16), Day(2025, 3, 31));
  rec::WriteReal(msp(), rec::msp::Tasa_Seg, 1.5);

  PGKSI();
  const std::vector<Row> untraced = Rows();
  const std::int32_t f_ult_int = GetDate(msp(), rec::msp::F_Ult_Int);
  const std::int32_t per_i = rec::ReadLong(msp(), rec::msp::Per_I);

  standin::ResultQueue::Process().Clear();
  SetDate(msp(), rec::msp::F_Ult_Int, 0);
  rec::WriteLong(msp(), rec::msp::Per_I, 0);
  TraceOn();
  PGKSI();

  EXPECT_EQ(Rows(), untraced);
  EXPECT_EQ(untraced.size(), 3u);
  EXPECT_EQ(GetDate(msp(), rec::msp::F_Ult_Int), f_ult_int);
  EXPECT_EQ(rec::ReadLong(msp(), rec::msp::Per_I), per_i);
  EXPECT_EQ(TraceLines().size(), 1u);
}

TEST_F(RunSequenceTest, EachCallStartsAfreshAndKeepsTheHostBytesOfTheRow) {
  // The pending ledger amount of the first call must not lower the second
  // call's capital, and bytes 5 to 12 of GLO:TAB_N belong to the host.
  unsigned char* buffer = standin::ResultQueue::Process().buffer();
  for (int i = 5; i <= 12; ++i) buffer[i] = static_cast<unsigned char>(0xA0 + i);

  db_.AddRow(9400, 0, "X");
  PGKSI();
  sqlite3_exec(db_.get(), "DELETE FROM LIB", nullptr, nullptr, nullptr);
  PGKSI();

  EXPECT_EQ(Rows(), (std::vector<Row>{{"INT", 50}, {"CAP", 600}, {"INT", 50}, {"CAP", 950}}));
  for (const auto& e : standin::ResultQueue::Process().entries()) {
    for (int i = 5; i <= 12; ++i) EXPECT_EQ(e.bytes[i], 0xA0 + i);
  }
}

TEST_F(RunSequenceTest, HostOutOfMemoryEndsTheCallQuietly) {
  // The host answers LEERVSV with NULL when its library cannot allocate.
  struct ExhaustedLibrary : standin::MemoryCalcLibrary {
    std::string SystemVariable(std::string_view, std::string_view) override {
      throw std::bad_alloc();
    }
  } exhausted;
  exhausted.SetDefaultBalance(10000);
  host_.set_library(&exhausted);

  PGKSI();  // must not throw or terminate

  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(Calls("LEERVSV"), 0);  // the failed call is not logged
  EXPECT_EQ(Calls("O_SLDMSP"), 0);
  EXPECT_EQ(Calls("VARCPTGEN"), 2);
}

}  // namespace
}  // namespace pgksi::calc::testing
