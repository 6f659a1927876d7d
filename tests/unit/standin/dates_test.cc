/*
 * Checks StoreDate and LoadDate, which turn a day serial into a packed 32-bit date and back,
 * against values built by hand and serials from ToSerial. Serial 1 is 1 January 1801, and 0 stands
 * for no date in both forms. Fixed examples pin the layout and the edges, one loop walks the whole
 * range, and a table covers packed values that name no calendar day.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "base/calendar.h"
#include "pgksi/host_abi.h"

namespace {

using pgksi::calendar::ToSerial;

// Builds the expected value without StoreDate, so that a mistake there cannot hide: Packed(1, 1,
// 1801) is 0x07090101.
std::uint32_t Packed(unsigned day, unsigned month, unsigned year) {
  return year << 16 | month << 8 | day;
}

TEST(Dates, StoresDayMonthThenYearInTwoBytes) {
  const std::uint32_t packed = StoreDate(static_cast<std::int32_t>(ToSerial(2024, 11, 15)));
  std::array<unsigned char, 4> bytes;
  std::memcpy(bytes.data(), &packed, bytes.size());
  // 2024 is 0x07E8, so on a little-endian machine its low byte 232 comes before 7.
  EXPECT_EQ(bytes, (std::array<unsigned char, 4>{15, 11, 232, 7}));
  EXPECT_EQ(LoadDate(packed), ToSerial(2024, 11, 15));
}

TEST(Dates, EpochAndNoDate) {
  EXPECT_EQ(StoreDate(1), Packed(1, 1, 1801));
  EXPECT_EQ(LoadDate(Packed(1, 1, 1801)), 1);
  EXPECT_EQ(LoadDate(0), 0);
  EXPECT_EQ(StoreDate(0), 0u);
  EXPECT_EQ(StoreDate(-1), 0u);
  EXPECT_EQ(StoreDate(INT32_MIN), 0u);
}

// Every day from 1 January 1801 to 31 December 65535 survives the round trip,
// and consecutive days give increasing packed values (the packed form orders
// as the calendar does), so no day is skipped or repeated.
TEST(Dates, RoundTripOverTheWholeRange) {
  const std::int32_t last = static_cast<std::int32_t>(ToSerial(65535, 12, 31));
  std::uint32_t previous = 0;
  for (std::int32_t serial = 1; serial <= last; ++serial) {
    const std::uint32_t packed = StoreDate(serial);
    // previous starts at 0, so a day that packs as no date fails here too. FAIL leaves the test at
    // the first bad day instead of reporting on millions of them.
    if (packed <= previous || LoadDate(packed) != serial) {
      FAIL() << "serial " << serial << " packs as 0x" << std::hex << packed;
    }
    previous = packed;
  }
  EXPECT_EQ(previous, Packed(31, 12, 65535));
  EXPECT_EQ(StoreDate(last + 1), 0u) << "no DATE holds a year past 65535";
}

TEST(Dates, PackedValuesThatAreNotDatesReadAsNoDate) {
  struct Case {
    const char* what;
    std::uint32_t packed;
    bool is_date;
  } cases[] = {
      {"day 0", Packed(0, 11, 2024), false},
      {"month 0", Packed(15, 0, 2024), false},
      {"month 13", Packed(15, 13, 2024), false},
      {"day 32", Packed(32, 1, 2024), false},
      {"31 April", Packed(31, 4, 2024), false},
      {"30 April", Packed(30, 4, 2024), true},
      {"29 February 1900", Packed(29, 2, 1900), false},
      {"29 February 2000", Packed(29, 2, 2000), true},
      {"29 February 2024", Packed(29, 2, 2024), true},
      {"29 February 2023", Packed(29, 2, 2023), false},
      {"31 December 1800", Packed(31, 12, 1800), false},
      {"year 0", Packed(1, 1, 0), false},
      {"day byte 255", Packed(255, 1, 2024), false},
  };
  for (const Case& c : cases) {
    const std::int32_t serial = LoadDate(c.packed);
    if (c.is_date) {
      EXPECT_GT(serial, 0) << c.what;
      // Packing the serial again shows that the date was not moved to a neighbouring day.
      EXPECT_EQ(StoreDate(serial), c.packed) << c.what;
    } else {
      EXPECT_EQ(serial, 0) << c.what;
    }
  }
}

}  // namespace
