// CSV records and the text forms of values.
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "exchange/csv.h"
#include "base/error.h"
#include "base/values.h"
#include "tests/e2e/payroll_test_util.h"

namespace pgksi::payroll {
namespace {

using testing::Contains;

// Each record as its fields joined by '|', a quoted field marked with 'q'.
std::string Parse(const std::string& input) {
  std::istringstream in(input);
  CsvReader reader(in, "in.csv");
  CsvRecord record;
  std::string out;
  while (reader.Next(record)) {
    out += std::to_string(reader.line()) + ":";
    for (std::size_t i = 0; i < record.size(); ++i) {
      out += (i ? "|" : "") + std::string(record[i].quoted ? "q" : "") + "[" + record[i].text +
             "]";
    }
    out += "\n";
  }
  return out;
}

TEST(CsvReaderTest, ReadsRecordsAsRfc4180WritesThem) {
  struct Case {
    const char* input;
    const char* records;  // line:fields, as Parse shows them
  } cases[] = {
      {"a,b\r\n1,2\r\n", "1:[a]|[b]\n2:[1]|[2]\n"},
      {"a,b\n1,2", "1:[a]|[b]\n2:[1]|[2]\n"},  // LF, no final line break
      {"\"x,y\",\"say \"\"hi\"\"\"\n", "1:q[x,y]|q[say \"hi\"]\n"},
      {"\"two\r\nlines\",z\nnext\n", "1:q[two\r\nlines]|[z]\n3:[next]\n"},  // line counts go on
      {",\"\",\n", "1:[]|q[]|[]\n"},              // missing, empty text, missing
      {" padded , x\n", "1:[ padded ]|[ x]\n"},   // blanks are part of a field
      {"a\n\n\r\nb\n", "1:[a]\n4:[b]\n"},         // empty lines hold no record
      {"\xEF\xBB\xBF" "a\n", "1:[a]\n"},          // byte-order mark skipped
      {"C\xC3\x89SAR\n", "1:[C\xC3\x89SAR]\n"},   // UTF-8 passes as bytes
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.input), c.records) << c.input;
  }
}

TEST(CsvReaderTest, RefusesMalformedQuotingNamingTheLine) {
  struct Case {
    const char* input;
    const char* message;
  } cases[] = {
      {"a\n\"open,\nb\n", "in.csv line 2: a quoted field is never closed"},
      {"a\nab\"c\n", "in.csv line 2: a quote inside unquoted field 1"},
      {"a,\"b\"c\n", "in.csv line 1: text after the closing quote of field 2"},
  };
  for (const Case& c : cases) {
    try {
      Parse(c.input);
      ADD_FAILURE() << "parsed " << c.input;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kBadInput);
      EXPECT_TRUE(Contains(e.what(), c.message));
    }
  }
}

TEST(CsvWriterTest, QuotesWhatNeedsItAndReadsBackTheSame) {
  std::ostringstream out;
  CsvWriter writer(out);
  const std::optional<std::string_view> fields[] = {
      "plain", std::nullopt, "", "a,b", "say \"hi\"", "two\nlines", " padded", "Ñandú"};
  for (auto f : fields) writer.Field(f);
  writer.EndRecord();
  EXPECT_EQ(out.str(),
            "plain,,\"\",\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\" padded\",Ñandú\r\n");
  EXPECT_EQ(Parse(out.str()),
            "1:[plain]|[]|q[]|q[a,b]|q[say \"hi\"]|q[two\nlines]|q[ padded]|[Ñandú]\n");
}

// Every text of up to four characters from apostrophes, formula starts and
// a letter: its guarded cell never begins as a formula, and reads back as
// the text; a text that needs no guard is its own cell.
TEST(CsvWriterTest, AGuardedTextNeverStartsAsAFormulaAndReadsBack) {
  const std::string letters = "'=+-@\t\rx";
  std::vector<std::string> texts = {""};
  for (std::size_t from = 0, length = 0; length < 4; ++length) {
    const std::size_t to = texts.size();
    for (std::size_t i = from; i < to; ++i) {
      for (char c : letters) texts.push_back(texts[i] + c);
    }
    from = to;
  }
  for (const std::string& text : texts) {
    const std::string cell = GuardedText(text);
    EXPECT_FALSE(StartsAsFormula(cell)) << cell;
    EXPECT_EQ(UnguardedText(cell), text) << cell;
    EXPECT_EQ(cell == text, !NeedsFormulaGuard(text)) << cell;
  }
  std::ostringstream out;
  CsvWriter writer(out);
  for (const char* text : {"-5", "'", "\rx"}) writer.Text(text);
  writer.Field("-5");
  writer.EndRecord();
  EXPECT_EQ(out.str(), "'-5,',\"'\rx\",-5\r\n");
}

TEST(ValuesTest, RealsAreWrittenShortestAndReadBackExactly) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1500, "1500"},       {0.75, "0.75"},   {-3, "-3"},
      {0.1 + 0.2, "0.30000000000000004"},     {123456789.125, "123456789.125"},
      {1e20, "100000000000000000000"},        {1e21, "1e+21"},
      {1e-7, "0.0000001"},  {5e-324, "5e-324"}, {0, "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatReal(c.value), c.text);
    double back = 0;
    ASSERT_TRUE(ParseReal(c.text, back)) << c.text;
    EXPECT_EQ(back, c.value) << c.text;
  }
  double value = 0;
  for (const char* ok : {"+2.5", "-.5", "5.", "1E3", "1e-400"}) {
    EXPECT_TRUE(ParseReal(ok, value)) << ok;
  }
  for (const char* bad : {"", ".", "1,5", "1.2.3", " 1", "inf", "nan", "0x10", "1e999", "1e",
                          "--1"}) {
    EXPECT_FALSE(ParseReal(bad, value)) << bad;
  }
}

TEST(ValuesTest, LongsAndDates) {
  std::int32_t n = 0;
  EXPECT_TRUE(ParseLong("2147483647", n));
  EXPECT_EQ(n, 2147483647);
  EXPECT_TRUE(ParseLong("-15", n));
  EXPECT_EQ(n, -15);
  for (const char* bad : {"2147483648", "15.0", "1e2", "", "+", "++1", "+-5", "-+5", "--5", "+ 5"}) {
    EXPECT_FALSE(ParseLong(bad, n)) << bad;
  }

  EXPECT_EQ(IsoDate(ParseIsoDate("2024-02-29")), "2024-02-29");
  EXPECT_EQ(ParseIsoDate("1801-01-01"), 1);
  for (const char* bad : {"2025-02-29", "2025-04-31", "1800-12-31", "2025-1-01", "2025/01/01",
                          "2025-01-01 ", "01.01.2025", ""}) {
    EXPECT_EQ(ParseIsoDate(bad), 0) << bad;
  }
}

TEST(ValuesTest, HostTextsAreIso88591AndFitTheirField) {
  struct Case {
    const char* utf8;
    int width;
    const char* problem;  // fragment; "" for none
  } cases[] = {
      {"CESANTÍAS", 10, ""},             // 9 characters in 10 bytes
      {"ÑÑÑÑÑÑÑÑÑÑÑ", 10, "has 11 characters; the host field holds 10"},
      {"ÿ", 1, ""},                      // U+00FF, the last host character
      {"12 €", 0, "outside ISO 8859-1"},
      {"caf\xE9", 0, "not valid UTF-8"},  // an ISO 8859-1 file read as UTF-8
      {"\xC3", 0, "not valid UTF-8"},
  };
  for (const Case& c : cases) {
    std::string problem = HostTextProblem(c.utf8, c.width);
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "") << c.utf8;
    } else {
      EXPECT_TRUE(Contains(problem, c.problem));
    }
  }
  EXPECT_TRUE(Contains(HostTextProblem(std::string("a\0b", 3), 0), "zero character"));
}

}  // namespace
}  // namespace pgksi::payroll
