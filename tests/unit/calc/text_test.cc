#include "host/text.h"

#include <gtest/gtest.h>

#include <string>

namespace pgksi::text {
namespace {

TEST(HostTextTest, ComparesAfterExtendingWithBlanks) {
  struct Case {
    std::string a, b;
    int sign;  // of Compare(a, b)
  };
  const Case cases[] = {
      {"", "", 0},
      {"   ", "", 0},
      {"S", "S  ", 0},
      {"S", "s", -1},
      {" S", "S", -1},
      {"SI", "S", 1},
      {"A", "B", -1},
      {"AB", "A", 1},
      // Only the space is a blank: a tab sorts below it, a Latin-1 letter above.
      {"\t", "", -1},
      {"A\t", "A", -1},
      {"\xE9", "z", 1},
  };
  for (const Case& c : cases) {
    const int got = Compare(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << '"' << c.a << "\" vs \"" << c.b << '"';
    const int back = Compare(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << '"' << c.b << "\" vs \"" << c.a << '"';
  }
}

TEST(HostTextTest, BlankAndGreaterThanEmpty) {
  EXPECT_TRUE(IsBlank(""));
  EXPECT_TRUE(IsBlank("    "));
  EXPECT_FALSE(IsBlank(" X"));
  EXPECT_TRUE(GreaterThanEmpty("CAP"));
  EXPECT_TRUE(GreaterThanEmpty("   X"));
  EXPECT_FALSE(GreaterThanEmpty("  "));
  // A control character is not blank, yet not greater than the empty text.
  EXPECT_FALSE(IsBlank("\x01"));
  EXPECT_FALSE(GreaterThanEmpty("\x01"));
}

TEST(HostTextTest, TrimsTrailingBlanksAndUpperCasesAsciiLetters) {
  EXPECT_EQ(TrimTrailingBlanks("S  "), "S");
  EXPECT_EQ(TrimTrailingBlanks("  S"), "  S");
  EXPECT_EQ(TrimTrailingBlanks("S\t "), "S\t");
  EXPECT_EQ(TrimTrailingBlanks("   "), "");
  EXPECT_EQ(UpperCase("si, n\xE9"), "SI, N\xE9");
}

}  // namespace
}  // namespace pgksi::text
