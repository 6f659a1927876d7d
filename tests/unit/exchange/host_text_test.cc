// Loan texts between JSON (UTF-8) and host texts (ISO 8859-1).
#include "exchange/host_text.h"

#include <string>

#include <gtest/gtest.h>

namespace pgksi::payroll {
namespace {

TEST(HostTextFromUtf8, TakesEveryCharacterFromU0001ToU00FF) {
  struct Loan {
    std::string utf8;
    std::string host;
  } cases[] = {
      {"E-001", "E-001"},
      {"", ""},
      {"MU\xC3\x91OZ", "MU\xD1OZ"},         // Ñ is one byte
      {"\x01", "\x01"},                      // lowest character
      {"\x7F\xC2\x80", "\x7F\x80"},          // DEL, then the first two-byte character
      {"\xC3\xBF", "\xFF"},                  // ÿ, the highest
      {"CAP  ", "CAP  "},                    // blanks stay
  };
  for (const Loan& c : cases) {
    std::string host;
    EXPECT_EQ(HostTextFromUtf8(c.utf8, host), "") << c.utf8;
    EXPECT_EQ(host, c.host) << c.utf8;
  }
}

TEST(HostTextFromUtf8, NamesTheFirstCharacterWithoutAHostForm) {
  struct Loan {
    std::string utf8;
    const char* code_point;
  } cases[] = {
      {std::string("N\0", 2), "U+0000"},           // would end the host text
      {"\xC4\x80", "U+0100"},                      // just past ISO 8859-1
      {"E-\xE2\x82\xAC" "1", "U+20AC"},            // €
      {"\xC3\xA9\xF0\x9F\x98\x80\xE2\x82\xAC", "U+1F600"},  // first of two, after an é
  };
  for (const Loan& c : cases) {
    std::string host;
    EXPECT_EQ(HostTextFromUtf8(c.utf8, host),
              std::string("text holds ") + c.code_point +
                  ", which is not a character of ISO 8859-1 (U+0001 to U+00FF)");
  }
}

TEST(TrimTrailingBlanks, RemovesSpacesOnly) {
  EXPECT_EQ(TrimTrailingBlanks("CAP  "), "CAP");
  EXPECT_EQ(TrimTrailingBlanks("   "), "");
  EXPECT_EQ(TrimTrailingBlanks(" S"), " S");
  EXPECT_EQ(TrimTrailingBlanks("S\t"), "S\t");
}

}  // namespace
}  // namespace pgksi::payroll
