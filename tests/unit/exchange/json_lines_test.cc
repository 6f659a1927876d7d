// JSON written as it is built (exchange/json_lines.h): the strings of host
// texts, the separators of nested values, and the layout of one key a line.
#include "exchange/json_lines.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/latin1.h"

namespace pgksi::payroll {
namespace {

TEST(JsonText, HostTextsAreUtf8StringsWithTheirEscapes) {
  struct Case {
    std::string host;
    const char* json;
  } cases[] = {
      {"INT", "\"INT\""},
      {"MU\xD1OZ", "\"MU\xC3\x91OZ\""},
      {"\xFF\x80", "\"\xC3\xBF\xC2\x80\""},
      {"'E-001'", "\"'E-001'\""},
      {"say \"hi\" \\", "\"say \\\"hi\\\" \\\\\""},
      {"a\tb\x01", "\"a\\tb\\u0001\""},
      {"PR-1   ", "\"PR-1   \""},  // trailing blanks as the host passed them
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonText().String(latin1::ToUtf8(c.host)).text(), c.json);
  }
}

TEST(JsonText, NestedValuesOnOneLine) {
  JsonText json;
  json.BeginObject().Key("op").String("O_SLDMSP").Key("args").BeginArray();
  json.String("PR-1").Integer(0).Real(10000).Real(0.75).Real(1e20).BeginArray().End();
  json.BeginObject().End().Bool(true).Null().Real(std::numeric_limits<double>::infinity());
  json.End().Key("result").Real(-2.5e-7).End();
  EXPECT_EQ(json.text(),
            R"({"op": "O_SLDMSP", "args": ["PR-1", 0, 10000, 0.75, 1e+20, [], {}, true, null, )"
            R"(null], "result": -2.5e-07})");
}

TEST(JsonLines, OneKeyALineAndListItemsOneALine) {
  EXPECT_EQ(JsonLines().Finish(), "{\n}\n");
  JsonLines lines;
  lines.List("rows", {R"({"a": 1})", R"({"a": 2})"});
  lines.List("trace", {});
  lines.Value("stopped", JsonText().Bool(false));
  EXPECT_EQ(lines.Finish(), R"({
  "rows": [
    {"a": 1},
    {"a": 2}
  ],
  "trace": [],
  "stopped": false
}
)");
}

}  // namespace
}  // namespace pgksi::payroll
