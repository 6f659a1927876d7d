/*
 * Fixes the exact text of the trace lines and how a finished line reaches the host. The first
 * tests call the formatting functions directly: single dates and day counts, then the lines built
 * from them. One test checks how a line is fitted into a record of kTraceWidth bytes. The last
 * follows the whole path, from the typed call through the thread's record to the host's list of
 * trace lines. Dates go in as serial day numbers, and zero or less prints as empty text.
 */
#include "host/trace.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "calc_fixture.h"

namespace pgksi::trace {
namespace {

using calc::testing::Day;

TEST(TraceFormTest, DatesAreDayMonthYearWithTwoDigitsAndNoDateIsEmpty) {
  EXPECT_EQ(FormatDate(Day(2024, 11, 15)), "15.11.2024");
  EXPECT_EQ(FormatDate(Day(2025, 3, 1)), "01.03.2025");
  EXPECT_EQ(FormatDate(Day(1801, 1, 1)), "01.01.1801");
  EXPECT_EQ(FormatDate(0), "");
  EXPECT_EQ(FormatDate(-5), "");
}

// Truncation turns 0.5 into day 0, which is no date, so it prints as empty. NaN has a case of its
// own because C++ leaves its conversion to an integer undefined.
TEST(TraceFormTest, RealDatesTruncateTowardZeroAndSaturate) {
  EXPECT_EQ(FormatRealDate(Day(2025, 3, 2) + 0.9), "02.03.2025");
  EXPECT_EQ(FormatRealDate(0.5), "");
  EXPECT_EQ(FormatRealDate(std::numeric_limits<double>::quiet_NaN()), "");
  EXPECT_EQ(FormatRealDate(-1e300), "");
  // Held at the largest serial day number instead of overflowing.
  EXPECT_EQ(FormatRealDate(1e300), FormatDate(std::numeric_limits<std::int32_t>::max()));
}

// 4294967294 is above the signed 32-bit range, so a day count must not be narrowed to that type
// before printing. Negative zero must lose its sign.
TEST(TraceFormTest, RealDayCountsArePlainWholeNumbers) {
  EXPECT_EQ(FormatWholeReal(30), "30");
  EXPECT_EQ(FormatWholeReal(-5), "-5");
  EXPECT_EQ(FormatWholeReal(0), "0");
  EXPECT_EQ(FormatWholeReal(-0.0), "0");
  EXPECT_EQ(FormatWholeReal(4294967294.0), "4294967294");
}

TEST(TraceLineTest, StartLineKeepsTextsAsStored) {
  EXPECT_EQ(StartLine("PR-1", "E-001", Day(2025, 3, 1)),
            " INICIA PGDTaPR-1 EMPLEADO E-001  msp:f_inicio 01.03.2025");
  // Trailing blanks stay; an empty loan number leaves the two literals side
  // by side; a missing start date is empty.
  EXPECT_EQ(StartLine("PR-1  ", "E-001 ", Day(2025, 3, 1)),
            " INICIA PGDTaPR-1   EMPLEADO E-001   msp:f_inicio 01.03.2025");
  EXPECT_EQ(StartLine("", "", 0), " INICIA PGDTa EMPLEADO   msp:f_inicio ");
}

// The figures of the first case agree with each other: 31 January plus 30 days is 2 March, two
// days past 28 February, hence DiasExc# 2. In the second, no last deduction (0) plus -5 days gives
// -5, which prints as an empty date, while the same -5 as a day count is printed.
TEST(TraceLineTest, ControlLinePieceByPiece) {
  // Due: last deduction 31 January 2025, 30 days, period end 28 February.
  EXPECT_EQ(ControlLine(Day(2025, 3, 2), Day(2025, 3, 2), Day(2025, 1, 31), 30, 30,
                        Day(2025, 2, 28), 2, 1),
            " FPAGAR$ 02.03.2025"
            " FCTCTL$ 02.03.2025"
            " MSPF_Ult_Dscto$ 31.01.2025"
            " MSPAmortizacion$ 30"
            " NVAAMO$ 30"
            " CPR:F_Fin 28.02.2025"
            " DiasExc# 2"
            " 0-No se paga, 1-si se paga 1");
  // Not due: days shown as zero, the pay flag 0; dates without a day empty.
  EXPECT_EQ(ControlLine(-5, Day(2025, 3, 15), 0, -5, 0, Day(2025, 3, 15), 0, 0),
            " FPAGAR$  FCTCTL$ 15.03.2025 MSPF_Ult_Dscto$  MSPAmortizacion$ -5 NVAAMO$ 0"
            " CPR:F_Fin 15.03.2025 DiasExc# 0 0-No se paga, 1-si se paga 0");
}

TEST(TraceLineTest, NoInterestLineTrimsTexts) {
  EXPECT_EQ(NoInterestLine("PR-1   ", "E-001  ", Day(2025, 3, 1), 15, Day(2025, 3, 15), 0),
            "Prestamo PR-1 empleado E-001 Intereses No Generados "
            " MSP:F_Ult_Int 01.03.2025 + MSP:Per_I 15 Mayor que CPR:F_Fin 15.03.2025"
            " +  DiasExc# 0");
  EXPECT_EQ(NoInterestLine("", "", 0, -5, Day(2024, 2, 29), 1),
            "Prestamo  empleado  Intereses No Generados  MSP:F_Ult_Int  + MSP:Per_I -5"
            " Mayor que CPR:F_Fin 29.02.2024 +  DiasExc# 1");
}

TEST(TraceRecordTest, TextIsBlankFilledOrCutToItsWidth) {
  unsigned char record[kTraceWidth + 1];
  record[kTraceWidth] = 0x7E;  // the byte after the field stays untouched

  StoreTraceText(record, std::string(60, 'x'));
  const std::string stored(reinterpret_cast<char*>(record), kTraceWidth);
  EXPECT_EQ(stored, std::string(60, 'x') + std::string(1440, ' '));

  // One character more than the field holds: 1499 plus 2 is 1501 against a width of 1500, so the b
  // is kept and the c is dropped.
  std::string longer(1499, 'a');
  longer += "bc";
  StoreTraceText(record, longer);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), kTraceWidth),
            std::string(1499, 'a') + "b");
  EXPECT_EQ(record[kTraceWidth], 0x7E);
}

class TraceWriterTest : public calc::testing::CalcTest {};

TEST_F(TraceWriterTest, WritesTheLineIntoTheThreadsRecordAndAppendsIt) {
  WriteStartLine("PR-1  ", "E-001", Day(2025, 3, 1));
  ASSERT_EQ(host_.trace().size(), 1u);
  const std::string& added = host_.trace()[0];
  EXPECT_EQ(added.size(), kTraceWidth);
  const std::string line = " INICIA PGDTaPR-1   EMPLEADO E-001  msp:f_inicio 01.03.2025";
  // The host is given the full width, so the expected line is padded before comparing.
  EXPECT_EQ(added, line + std::string(kTraceWidth - line.size(), ' '));
  // The record keeps the last line written.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(host_.rru()), kTraceWidth), added);
}

}  // namespace
}  // namespace pgksi::trace
