// The one definition of well-formed UTF-8 (base/utf8.h), and the forms that
// every message and conversion of the engine builds on it.
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "base/latin1.h"

namespace pgksi::payroll {
namespace {

TEST(Utf8Test, SequenceLengthsFollowTheStrictRule) {
  struct Case {
    const char* bytes;
    std::size_t length;
  } cases[] = {
      {"a", 1},
      {"\xC3\xA9", 2},          // é
      {"\xE2\x82\xAC", 3},      // €
      {"\xF0\x9F\x98\x80", 4},  // U+1F600
      {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF, the last code point
      {"\xC0\x80", 0},          // overlong NUL
      {"\xC1\xBF", 0},          // overlong
      {"\xE0\x80\xAF", 0},      // overlong '/'
      {"\xF0\x8F\xBF\xBF", 0},  // overlong U+FFFF
      {"\xED\xA0\x80", 0},      // a surrogate, U+D800
      {"\xED\xBF\xBF", 0},      // the last surrogate
      {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
      {"\xF5\x80\x80\x80", 0},  // no lead byte
      {"\x80", 0},              // a stray continuation byte
      {"\xE2\x82", 0},          // cut short
      {"\xE2\x28\xAC", 0},      // a continuation byte missing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8SequenceLength(c.bytes, 0), c.length) << QuotedBytes(c.bytes);
  }
}

TEST(Utf8Test, CodePointsReadBackAsTheyAreWritten) {
  for (char32_t cp : {0x0u, 0x41u, 0x7Fu, 0x80u, 0xFFu, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu,
                      0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string utf8;
    AppendUtf8(cp, utf8);
    const std::size_t len = Utf8SequenceLength(utf8, 0);
    ASSERT_EQ(len, utf8.size()) << static_cast<unsigned>(cp);
    EXPECT_EQ(Utf8CodePoint(utf8, 0, len), cp);
  }
}

TEST(Utf8Test, WidthsAndCutsCountCharactersAndEachBadByte) {
  EXPECT_EQ(Utf8Width("abc"), 3u);
  EXPECT_EQ(Utf8Width("Nómina €"), 8u);
  EXPECT_EQ(Utf8Width("a\xED\xA0\x80z"), 5u);  // the surrogate's three bytes are three columns
  // A cut never falls inside a character.
  EXPECT_EQ(Utf8Prefix("a€b", 0), 0u);
  EXPECT_EQ(Utf8Prefix("a€b", 2), 1u);
  EXPECT_EQ(Utf8Prefix("a€b", 3), 1u);
  EXPECT_EQ(Utf8Prefix("a€b", 4), 4u);
  EXPECT_EQ(Utf8Prefix("a€b", 99), 5u);
  EXPECT_EQ(Utf8Prefix("a\x80\x80", 2), 2u);  // a bad byte stands alone
}

TEST(Utf8Test, MessagesShowBadBytesNeverRaw) {
  const std::string text = "é\t\xC0\x80\xED\xA0\x80!";
  EXPECT_EQ(Quoted(text), "'é\\x09?????" "!'");
  EXPECT_EQ(QuotedBytes(text), "'é\\x09\\xC0\\x80\\xED\\xA0\\x80!'");
  EXPECT_EQ(EscapedUtf8(text), "é\t\\xC0\\x80\\xED\\xA0\\x80!");
}

TEST(Utf8Test, HostTextsConvertByTheSameRule) {
  std::string host;
  EXPECT_TRUE(latin1::FromUtf8("Nómina\xC2\x80", host));
  EXPECT_EQ(host, "N\xF3mina\x80");
  EXPECT_EQ(latin1::ToUtf8(host), "Nómina\xC2\x80");
  EXPECT_FALSE(latin1::FromUtf8("\xC0\xA9", host));  // overlong ')'
  EXPECT_FALSE(latin1::FromUtf8("€", host));         // beyond U+00FF
  EXPECT_FALSE(latin1::FromUtf8("\xC3", host));      // cut short
  // Where a text stops converting: the first bytes that do not.
  EXPECT_EQ(latin1::ConvertFromUtf8("ab€é", host), 2u);
  EXPECT_EQ(latin1::ConvertFromUtf8("é\xED\xA0\x80", host), 2u);
  EXPECT_EQ(latin1::ConvertFromUtf8(std::string("a\0é", 4), host), std::string::npos);
  // Shown whatever it holds: each character without a host form and each
  // bad byte is one '?'.
  EXPECT_EQ(latin1::FromUtf8Lossy("a€\xC3\xA9\xC0\x80\xE2\x82z"), "a?\xE9????z");
}

}  // namespace
}  // namespace pgksi::payroll
