// A packed DATE as the store keeps it (base/values.h StoredPackedDate): the
// same date through the store's ISO form, without going through the text.
#include <gtest/gtest.h>

#include <cstdint>

#include "base/calendar.h"
#include "base/values.h"

namespace pgksi::payroll {
namespace {

std::uint32_t Packed(std::uint32_t year, std::uint32_t month, std::uint32_t day) {
  return year << 16 | month << 8 | day;
}

TEST(StoredPackedDateTest, IsTheDateThatTheIsoFormGivesBack) {
  for (std::uint32_t packed : {Packed(2025, 1, 31), Packed(1801, 1, 1), Packed(9999, 12, 31),
                               Packed(2024, 2, 29), Packed(2025, 2, 29), Packed(1800, 12, 31),
                               Packed(10000, 1, 1), Packed(65535, 12, 31), Packed(2025, 13, 1),
                               Packed(2025, 1, 0), 0u, 0xFFFFFFFFu}) {
    const std::optional<std::string> iso = IsoDateOfPacked(packed);
    const std::int64_t serial = iso ? ParseIsoDate(*iso) : 0;
    EXPECT_EQ(StoredPackedDate(packed), calendar::PackedFromSerial(serial)) << std::hex << packed;
  }
  EXPECT_EQ(StoredPackedDate(Packed(2025, 1, 31)), Packed(2025, 1, 31));
  EXPECT_EQ(StoredPackedDate(Packed(10000, 1, 1)), 0u);
}

}  // namespace
}  // namespace pgksi::payroll
