// POST /api/v1/simulate: the schedule of a loan that does not exist yet,
// from a case or from its terms, equal to what `pgksi schedule CASE.json
// --json` prints of the same case.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/unit/serve/serve_fixture.h"

namespace pgksi::serve::testing {
namespace {

using nlohmann::json;
using payroll::testing::Contains;

TEST_P(ServeTest, SimulateAnswersTheScheduleOfTheCase) {
  const std::string db = Payroll();
  const std::string token = AddToken(db, "vera", "viewer");
  auto server = Serve(db);
  const int port = server->port();

  // From a case.
  const std::string file = std::string(PGKSI_SOURCE_DIR) + "/examples/sample-loan.json";
  const json sample = json::parse(ReadFile(file));
  Answer a = Ask(port, "POST", "/api/v1/simulate?periods=6", token, json({{"case", sample}}).dump());
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, Pgksi({"schedule", file, "--periods", "6", "--json"}).out);
  a = Ask(port, "POST", "/api/v1/simulate?periods=6&format=svg", token,
          json({{"case", sample}}).dump());
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.content_type, "image/svg+xml");
  const std::string svg = PathOf("sample.svg");
  Pgksi({"schedule", file, "--periods", "6", "--svg", svg});
  EXPECT_EQ(a.body, ReadFile(svg));

  // From the terms of loan PR-1: the case of PR-1 in its type's first open
  // period, as pgksi case writes it, with those terms alone, the amount as
  // its capital balance and no ledger, is the same case.
  json c = json::parse(Ok({"case", "--db", db, "--period", "P1", "--loan", "PR-1"}).out);
  const json loan = c["loan"];
  c["loan"] = {{"Valor", loan["Valor"]},       {"Tasa", loan["Tasa"]},
               {"Cuota", loan["Cuota"]},       {"Tasa_Seg", loan["Tasa_Seg"]},
               {"Tp_Cuota", loan["Tp_Cuota"]}, {"Base_Int", loan["Base_Int"]},
               {"F_Inicio", loan["F_Inicio"]}};
  c.erase("balance");
  c["balances"] = {{c["concept"]["Cpt_Capital"].get<std::string>(), loan["Valor"]}};
  c["ledger"] = json::array();
  const std::string built = WriteFile("built.json", c.dump());
  const std::string loan_concept =
      json::parse(Ask(port, "GET", "/api/v1/loans/PR-1", token).body)["concept"];
  const json terms = {{"payroll_type", "QUI"},
                      {"concept", loan_concept},
                      {"amount", loan["Valor"]},
                      {"rate", loan["Tasa"]},
                      {"installment", loan["Cuota"]},
                      {"mode", loan["Tp_Cuota"]},
                      {"method", loan["Base_Int"]},
                      {"start", loan["F_Inicio"]},
                      {"insurance_rate", loan["Tasa_Seg"]}};
  a = Ask(port, "POST", "/api/v1/simulate?periods=12", token, terms.dump());
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, Pgksi({"schedule", built, "--periods", "12", "--json"}).out) << c.dump();
  EXPECT_FALSE(json::parse(a.body)["periods"].empty()) << a.body;

  struct Refused {
    std::string body;
    const char* says;
  };
  const std::vector<Refused> refused = {
      {"{", "JSON"},
      {"[]", "object"},
      {R"({"case": {"loan": {"Valor": "x"}}})", "Valor"},
      {R"({"case": 3})", "case"},
      {R"({"payroll_type": "QUI"})", "concept"},
      {R"({"payroll_type": "NOPE", "concept": "CAP"})", "NOPE"},
      {R"({"payroll_type": "QUI", "concept": "CAP", "amount": "1"})", "amount"},
      {R"({"payroll_type": "QUI", "concept": "CAP", "colour": 1})", "colour"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.body);
    a = Ask(port, "POST", "/api/v1/simulate", token, r.body);
    EXPECT_EQ(a.status, 400) << a.body;
    EXPECT_EQ(a.content_type, "application/problem+json");
    EXPECT_TRUE(Contains(a.body, r.says)) << a.body;
  }
}

}  // namespace
}  // namespace pgksi::serve::testing
