/*
 * Drives the lookups O_SLDMSP, LEERVSV and VARCPTGEN and checks where their answers come from: the
 * host's memory library by default, or a CalcLibrary that the caller sets. Values go in through
 * memory() and come back through the C functions, with Take copying and freeing each returned
 * text. The fixture resets the host around each test, so settings do not carry over.
 */
#include <gtest/gtest.h>

#include <string>

#include "host_fixture.h"

namespace pgksi::standin::testing {
namespace {

class CalcLibraryTest : public HostTest {
 protected:
  // Reaches the memory library even while another one is set; the last test stores a balance this
  // way that shows only after the switch back.
  MemoryCalcLibrary& memory() { return host_.memory_library(); }
};

TEST_F(CalcLibraryTest, BalancesByConceptIgnoringTrailingBlanks) {
  EXPECT_EQ(O_SLDMSP("PR-1", "CAP", 0, 0), 0) << "nothing set";
  memory().SetBalance("CAP ", 10000);
  memory().SetBalance("INT", -5);
  memory().SetDefaultBalance(7);
  // Trailing blanks of the concept are ignored, but a leading blank or another case makes a
  // different key, so " CAP" and "cap" fall to the default of 7. The loan number plays no part.
  struct Case {
    const char* concept_code;
    double balance;
  } cases[] = {{"CAP", 10000}, {"CAP   ", 10000}, {"INT ", -5}, {" CAP", 7}, {"cap", 7}, {"", 7}};
  for (const Case& c : cases) {
    EXPECT_EQ(O_SLDMSP("any loan", c.concept_code, 0, 0), c.balance) << c.concept_code;
  }
  memory().ClearBalances();
  EXPECT_EQ(O_SLDMSP("PR-1", "CAP", 0, 0), 0) << "the default is reset too";
}

TEST_F(CalcLibraryTest, SystemVariablesByExactNameElseTheCallersDefault) {
  memory().SetSystemVariable("MSP:TpCalcInt", "D ");
  // The blank after D is part of the value and must come back. The name is matched whole, so
  // another case or one added blank gives the caller's N.
  EXPECT_EQ(Take(LEERVSV("MSP:TpCalcInt", 0, "desc", "C", "N")), "D ");
  EXPECT_EQ(Take(LEERVSV("msp:tpcalcint", 0, "desc", "C", "N")), "N");
  EXPECT_EQ(Take(LEERVSV("MSP:TpCalcInt ", 0, "desc", "C", "N")), "N");
  EXPECT_EQ(Take(LEERVSV("Other", 0, "", "", "fallback ")), "fallback ");
  memory().ClearVariables();
  EXPECT_EQ(Take(LEERVSV("MSP:TpCalcInt", 0, "desc", "C", "N")), "N");
}

TEST_F(CalcLibraryTest, ConceptVariablesByConceptThenExactName) {
  memory().SetConceptVariable("CAP", "Msp:DebugPgKSI", "1");
  memory().SetConceptVariable("CAP  ", "Msp:CtlPag", "S");  // same concept as "CAP"
  memory().SetConceptVariable("INT", "Msp:CtlPag", "N");
  // Long enough to show a value that is cut to a small fixed size on its way back.
  const std::string long_value(5000, 'v');
  memory().SetConceptVariable("SEG", "Long", long_value);
  struct Case {
    const char* concept_code;
    const char* name;
    std::string value;
  } cases[] = {
      {"CAP", "Msp:DebugPgKSI", "1"}, {"CAP ", "Msp:CtlPag", "S"},  {"INT", "Msp:CtlPag", "N"},
      {"CAP", "msp:ctlpag", "No"},    {"CAP", "Msp:CtlPag ", "No"}, {"XYZ", "Msp:CtlPag", "No"},
      {"SEG", "Long", long_value},
  };
  // A miss gives "No", passed here as both the second and third arguments. Unlike the concept, the
  // variable's name must match to the last blank.
  for (const Case& c : cases) {
    EXPECT_EQ(Take(VARCPTGEN(c.concept_code, "No", "No", c.name, 0)), c.value)
        << c.concept_code << "/" << c.name;
  }
}

// A library of the caller's own answers in place of the memory one.
class RecordingLibrary : public CalcLibrary {
 public:
  double Balance(std::string_view loan, std::string_view concept_code) override {
    // The returned number cannot carry the arguments, so they are kept here for the test to read;
    // the text lookups return theirs joined.
    seen = std::string(loan) + "|" + std::string(concept_code);
    return 42.5;
  }
  std::string SystemVariable(std::string_view name, std::string_view def) override {
    return std::string(name) + "=" + std::string(def);
  }
  std::string ConceptVariable(std::string_view concept_code, std::string_view name) override {
    return std::string(concept_code) + "." + std::string(name);
  }
  std::string seen;
};

TEST_F(CalcLibraryTest, ACallersLibraryAnswersInsteadAndGetsTextsAsPassed) {
  RecordingLibrary library;
  // The host gets the address of a local object, which must stay alive for as long as calls can
  // reach it.
  host_.set_library(&library);
  memory().SetBalance("CAP", 1);
  EXPECT_EQ(O_SLDMSP("PR-1  ", "CAP ", 0, 0), 42.5);
  // The blanks arrive uncut: ignoring them is the memory library's rule, not one of the C
  // functions.
  EXPECT_EQ(library.seen, "PR-1  |CAP ");
  EXPECT_EQ(Take(LEERVSV("MSP:TpCalcInt", 0, "d", "t", "N")), "MSP:TpCalcInt=N");
  EXPECT_EQ(Take(VARCPTGEN("CAP ", "No", "No", "Msp:CtlPag", 0)), "CAP .Msp:CtlPag");

  host_.set_library(nullptr);
  EXPECT_EQ(O_SLDMSP("PR-1", "CAP", 0, 0), 1) << "nullptr selects the memory library";
}

}  // namespace
}  // namespace pgksi::standin::testing
