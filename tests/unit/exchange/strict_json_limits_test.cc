// Hostile sizes in a case: messages stay one readable line that names the
// problem, however large the input (the paths are built in linear time, so
// these inputs finish at once).
#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "exchange/case_reader.h"
#include "exchange/strict_json.h"

namespace pgksi::payroll {
namespace {

std::string Refusal(const std::string& text) {
  try {
    ReadCase(text);
  } catch (const Error& e) {
    return e.what();
  }
  ADD_FAILURE() << "accepted";
  return "";
}

TEST(StrictJsonLimits, HostileSizesGiveShortMessagesThatNameTheProblem) {
  struct Case {
    const char* name;
    std::string text;
    const char* names;  // what the message must say
  } cases[] = {
      {"a million unclosed arrays", std::string(1000000, '['), "nest deeper than 64"},
      {"a million closed arrays", std::string(1000000, '[') + std::string(1000000, ']'),
       "nest deeper than 64"},
      {"a 10 MB unknown key", "{\"" + std::string(10000000, 'k') + "\": 1}",
       "(9,999,940 more characters)"},
      {"a 10 MB string that is not closed", "{\"loan\": \"" + std::string(10000000, 'x'),
       "more characters)"},
  };
  for (const Case& c : cases) {
    const std::string message = Refusal(c.text);
    EXPECT_LT(message.size(), 1000u) << c.name;
    EXPECT_NE(message.find(c.names), std::string::npos) << c.name << ": " << message.substr(0, 300);
    EXPECT_EQ(message.find('\n'), std::string::npos) << c.name;
  }
}

TEST(StrictJsonLimits, CutKeepsWholeCharactersAndCountsTheRest) {
  EXPECT_EQ(CutForMessage("short", 10), "short");
  EXPECT_EQ(CutForMessage(std::string(2000010, 'a'), 10), "aaaaaaaaaa... (2,000,000 more characters)");
  // "é" is two bytes: the cut falls before it, not inside it.
  EXPECT_EQ(CutForMessage("abc\xC3\xA9xyz", 4), "abc... (5 more characters)");
}

}  // namespace
}  // namespace pgksi::payroll
