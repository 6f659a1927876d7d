// `pgksi explain` of a stored run, from the command line: the rows it shows
// are the rows the run stored, also once the period is posted and the loans
// have moved on, and the text names each rule with its working figures.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::Contains;
using testing::Exit;
using testing::Rows;

class ExplainCommandTest : public testing::EngineTest {};

TEST_F(ExplainCommandTest, ShowsTheStoredRowsOfThePostedRunAndEachRule) {
  const std::string db = NewFixture("explain.db");
  ASSERT_EQ(Pgksi({"run", "--db", db, "--period", "P1"}).code, 0);
  ASSERT_EQ(Pgksi({"post", "--db", db, "--period", "P1"}).code, 0);
  for (const char* loan : {"PR-1", "PR-2", "AN-1"}) {
    SCOPED_TRACE(loan);
    const Exit json = Pgksi({"explain", "--db", db, "--period", "P1", "--loan", loan, "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    const nlohmann::json explained = nlohmann::json::parse(json.out);
    std::vector<std::string> shown;
    for (const auto& row : explained["rows"]) {
      char amount[32];
      std::snprintf(amount, sizeof amount, "%.17g", row["amount"].get<double>());
      shown.push_back(row["concept"].get<std::string>() + " " + amount);
    }
    EXPECT_EQ(shown, Rows(db, std::string("SELECT CONCEPTO || ' ' || printf('%.17g', VALOR) "
                                          "FROM RESULT WHERE N_PRESTAMO = '") +
                                  loan + "' ORDER BY SEQ"));
  }
  const Exit text = Pgksi({"explain", "--db", db, "--period", "P1", "--loan", "PR-1"});
  ASSERT_EQ(text.code, 0) << text.err;
  for (const char* section : {"Payment-due control:", "Interest:", "Capital:", "Insurance:"}) {
    EXPECT_TRUE(Contains(text.out, section)) << section << "\n" << text.out;
  }
  const Exit unknown = Pgksi({"explain", "--db", db, "--period", "P1", "--loan", "NONE"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_TRUE(Contains(unknown.err, "pgksi explain: ")) << unknown.err;
}

}  // namespace
}  // namespace pgksi::payroll
