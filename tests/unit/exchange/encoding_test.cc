// The encodings of CSV files: every byte of Latin-1 and Windows-1252 to
// UTF-8 and back, the Windows-1252 holes, broken UTF-8, and the characters
// a target cannot hold.
#include "exchange/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace pgksi::payroll {
namespace {

constexpr std::size_t kAll = std::string_view::npos;

TEST(Encoding, EverySingleByteRoundTripsExceptTheWindows1252Holes) {
  for (Encoding e : {Encoding::kLatin1, Encoding::kWindows1252}) {
    for (int b = 1; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      std::string utf8, back;
      const bool hole = e == Encoding::kWindows1252 &&
                        (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D);
      ASSERT_EQ(DecodeToUtf8(byte, e, utf8), hole ? 0 : kAll) << EncodingName(e) << " " << b;
      if (hole) continue;
      ASSERT_EQ(EncodeFromUtf8(utf8, e, back), kAll) << EncodingName(e) << " " << b;
      EXPECT_EQ(back, byte) << EncodingName(e) << " " << b;
    }
  }
}

TEST(Encoding, Windows1252PrintablesAreTheirUnicodeCharacters) {
  struct Case {
    const char* bytes;
    const char* utf8;
  };
  const Case cases[] = {{"\x80", "€"}, {"\x8A", "Š"}, {"\x93x\x94", "“x”"}, {"\x99", "™"},
                        {"\xC9", "É"}, {"5 \x80 JOS\xC9", "5 € JOSÉ"}};
  for (const Case& c : cases) {
    std::string utf8, back;
    ASSERT_EQ(DecodeToUtf8(c.bytes, Encoding::kWindows1252, utf8), kAll) << c.utf8;
    EXPECT_EQ(utf8, c.utf8);
    ASSERT_EQ(EncodeFromUtf8(utf8, Encoding::kWindows1252, back), kAll);
    EXPECT_EQ(back, c.bytes);
  }
  // Latin-1 reads 0x80 as the control character U+0080, not the euro sign.
  std::string utf8;
  ASSERT_EQ(DecodeToUtf8("\x80", Encoding::kLatin1, utf8), kAll);
  EXPECT_EQ(utf8, "\xC2\x80");
}

TEST(Encoding, BrokenUtf8IsFoundAtItsFirstByte) {
  struct Case {
    std::string bytes;
    std::size_t bad;
  };
  const Case cases[] = {
      {"JOS\xC9", 3},          // a Latin-1 É
      {"ab\xC3", 2},           // cut sequence
      {"\xC0\x80", 0},         // overlong NUL
      {"x\xED\xA0\x80", 1},    // a surrogate
      {"\xF4\x90\x80\x80", 0}, // beyond U+10FFFF
      {"\xE2\x82\xAC ok \xC3\x89", kAll},
  };
  for (const Case& c : cases) {
    std::string utf8;
    EXPECT_EQ(DecodeToUtf8(c.bytes, Encoding::kUtf8, utf8), c.bad) << c.bytes;
  }
}

TEST(Encoding, CharactersATargetCannotHoldAreFoundAndNamed) {
  std::string out;
  EXPECT_EQ(EncodeFromUtf8("5 €", Encoding::kLatin1, out), 2u);
  EXPECT_EQ(CharacterAt("5 €", 2), "'€' (U+20AC)");
  // U+0085 is Latin-1 but no character of Windows-1252, whose 0x85 is '…'.
  EXPECT_EQ(EncodeFromUtf8("a\xC2\x85", Encoding::kWindows1252, out), 1u);
  EXPECT_EQ(CharacterAt("a\xC2\x85", 1), "U+0085");
  EXPECT_EQ(EncodeFromUtf8("Ω", Encoding::kWindows1252, out), 0u);
}

TEST(Encoding, NamesAreReadWithoutRegardToCase) {
  Encoding e;
  ASSERT_TRUE(ParseEncoding("Windows-1252", e));
  EXPECT_EQ(e, Encoding::kWindows1252);
  ASSERT_TRUE(ParseEncoding("LATIN1", e));
  EXPECT_EQ(e, Encoding::kLatin1);
  ASSERT_TRUE(ParseEncoding("utf-8", e));
  EXPECT_EQ(e, Encoding::kUtf8);
  EXPECT_FALSE(ParseEncoding("utf-16", e));
}

}  // namespace
}  // namespace pgksi::payroll
