// What the runs stored, the loans and the code tables through the service,
// against what the command line prints of the same payroll.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/unit/serve/serve_fixture.h"

namespace pgksi::serve::testing {
namespace {

using nlohmann::json;
using payroll::testing::Contains;
using payroll::testing::Rows;

// The records of a CSV text without its header.
std::size_t Records(const std::string& csv) {
  std::size_t lines = 0;
  for (char c : csv) lines += c == '\n';
  // Each record must end in a newline, the last one too: a header and two records give three
  // newlines, so 2. A text without any newline would wrap around to a huge unsigned number.
  return lines - 1;
}

TEST_P(ServeTest, ListingsAndReportAnswerAsTheCommandLineWrites) {
  const std::string db = Payroll();
  // On SQLite, a loan with a bad reference, left out by the run and listed
  // as rejected (a server's foreign keys keep it out).
  if (!postgres()) payroll::testing::Exec(db, "UPDATE MSP SET CONCEPTO = 'XYZ' WHERE N_PRESTAMO = 'AN-1'");
  // Only P1 is run, and before the service starts; P2 stays without a run, which the refusals
  // below rely on.
  Ok({"run", "--db", db, "--period", "P1", "--skip-invalid"});
  const std::string token = AddToken(db, "vera", "viewer");
  auto server = Serve(db);
  const int port = server->port();
  // The type is matched as a prefix, so a charset after it is accepted. A wrong status is recorded
  // but does not stop the test, and the body is returned all the same.
  auto get = [&](const std::string& path, const std::string& type) {
    const Answer a = Ask(port, "GET", path, token);
    EXPECT_EQ(a.status, 200) << path << ": " << a.body;
    EXPECT_TRUE(a.content_type.starts_with(type)) << path << ": " << a.content_type;
    return a.body;
  };
  for (const char* name : {"results", "held-back", "rejected", "warnings"}) {
    SCOPED_TRACE(name);
    const std::string csv = Ok({"export", "--db", db, name, "--period", "P1"}).out;
    // The CSV answer must equal the export byte for byte; the same text then gives the record
    // count expected of the JSON answer.
    EXPECT_EQ(get(std::string("/api/v1/periods/P1/") + name + "?format=csv", "text/csv"), csv);
    // Results come under rows rather than items and take no limit, so this listing skips the
    // paging checks below.
    if (std::string(name) == "results") {
      const json rows = json::parse(get("/api/v1/periods/P1/results", "application/json"));
      ASSERT_EQ(rows["rows"].size(), Records(csv));
      EXPECT_EQ(rows["rows"][0].size(), 5u) << rows.dump();
      EXPECT_EQ(rows["rows"][0]["periodo"], "P1");
      continue;
    }
    const json all = json::parse(get(std::string("/api/v1/periods/P1/") + name, "application/json"));
    EXPECT_EQ(all["total"], Records(csv));
    // This holds only while the fixture has at most 100 records per listing, since the request
    // names no limit and the default is 100. Beyond that, total would go on growing and items
    // would not.
    EXPECT_EQ(all["items"].size(), Records(csv));
    EXPECT_EQ(all["limit"], 100);
    EXPECT_EQ(all["offset"], 0);
    // A second item is needed for this page. With three records, limit=1 and offset=1 must give
    // total 3 and the single item at index 1 of the full listing, so both requests have to sort
    // alike.
    if (Records(csv) >= 2) {
      // A page of one, the second item.
      const json page = json::parse(
          get(std::string("/api/v1/periods/P1/") + name + "?limit=1&offset=1", "application/json"));
      EXPECT_EQ(page["total"], all["total"]);
      ASSERT_EQ(page["items"].size(), 1u);
      EXPECT_EQ(page["items"][0], all["items"][1]);
    }
  }
  const json held = json::parse(get("/api/v1/periods/P1/held-back", "application/json"));
  // Asserted, not just expected, because the next line indexes the first item.
  ASSERT_EQ(held["total"], 1) << held.dump();
  EXPECT_EQ(held["items"][0].size(), 4u) << held.dump();  // periodo, n_prestamo, empleado, nota
  if (!postgres()) {
    const json rejected = json::parse(get("/api/v1/periods/P1/rejected", "application/json"));
    ASSERT_EQ(rejected["total"], 1) << rejected.dump();
    EXPECT_EQ(rejected["items"][0]["n_prestamo"], "AN-1");
    EXPECT_EQ(rejected["items"][0]["columna"], "CONCEPTO");
    EXPECT_EQ(rejected["items"][0]["periodo"], "P1");
  }

  const std::string page = PathOf("report.html");
  Ok({"report", "--db", db, "--period", "P1", "--html", page});
  // The page is compared whole with the file the command line wrote, so the report may hold
  // nothing that changes between two renderings, such as the time of day.
  EXPECT_EQ(get("/api/v1/periods/P1/report", "text/html"), ReadFile(page));

  struct Refused {
    std::string path;
    int status;
    const char* says;
  };
  // P2 and NOPE both answer 404, and only the text tells a period that was never run from an
  // unknown one. Paging is refused where it has no meaning, with CSV and with results. The last
  // two rows carry a control character and a 200-character code: they answer 400 naming the
  // column, not 404.
  const std::vector<Refused> refused = {
      {"/api/v1/periods/P2/results", 404, "never run"},
      {"/api/v1/periods/NOPE/rejected", 404, "NOPE"},
      {"/api/v1/periods/P2/report", 404, "never run"},
      {"/api/v1/periods/P1/warnings?limit=0", 400, "limit"},
      {"/api/v1/periods/P1/warnings?limit=1e3", 400, "limit"},
      {"/api/v1/periods/P1/warnings?offset=-1", 400, "offset"},
      {"/api/v1/periods/P1/warnings?format=xml", 400, "format"},
      {"/api/v1/periods/P1/warnings?format=csv&limit=3", 400, "limit"},
      {"/api/v1/periods/P1/results?limit=3", 400, "limit"},
      {"/api/v1/periods/P%01/results", 400, "CPR.CODIGO"},
      {"/api/v1/loans/" + std::string(200, 'X'), 400, "MSP.N_PRESTAMO"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.path);
    const Answer a = Ask(port, "GET", r.path, token);
    EXPECT_EQ(a.status, r.status) << a.body;
    EXPECT_EQ(a.content_type, "application/problem+json");
    EXPECT_TRUE(Contains(a.body, r.says)) << a.body;
  }
}

// The explanation shows the payroll's money as the command line does: in
// its currency and minor units, not in a case's default.
TEST_P(ServeTest, AnExplanationShowsThePayrollsCurrency) {
  const std::string db = Payroll();
  Ok({"run", "--db", db, "--period", "P1"});
  // Deleting first leaves exactly one currency row whether or not the payroll had one. The change
  // comes after the run, so the explanation must take the currency from META as it stands when
  // asked.
  payroll::Database::Open(db).Exec(
      "DELETE FROM META WHERE NOMBRE = 'currency';"
      "INSERT INTO META (NOMBRE, VALOR) VALUES ('currency', 'EUR')");
  const std::string token = AddToken(db, "vera", "viewer");
  auto server = Serve(db);
  const Answer a = Ask(server->port(), "GET", "/api/v1/loans/PR-1/explain?period=P1", token);
  ASSERT_EQ(a.status, 200) << a.body;
  // Checked on its own because the comparison below would also pass if the service and the command
  // line showed the same wrong currency.
  EXPECT_EQ(json::parse(a.body)["currency"], "EUR") << a.body;
  EXPECT_EQ(a.body, Ok({"explain", "--db", db, "--period", "P1", "--loan", "PR-1", "--json"}).out);
}

TEST_P(ServeTest, LoansAndCodesAnswerAsTheDatabaseHoldsThem) {
  const std::string db = Payroll();
  Ok({"run", "--db", db, "--period", "P1"});
  const std::string token = AddToken(db, "vera", "viewer");
  auto server = Serve(db);
  const int port = server->port();
  // Returns the whole answer rather than the body, since the chart check also needs the content
  // type.
  auto get = [&](const std::string& path) {
    const Answer a = Ask(port, "GET", path, token);
    EXPECT_EQ(a.status, 200) << path << ": " << a.body;
    return a;
  };

  const json loan = json::parse(get("/api/v1/loans/PR-1").body);
  const std::vector<std::string> msp =
      Rows(db, "SELECT EMPLEADO, TIPO_NOMINA, CONCEPTO, TP_CUOTA FROM MSP WHERE N_PRESTAMO = 'PR-1'");
  ASSERT_EQ(msp.size(), 1u);
  EXPECT_EQ(loan["n_prestamo"], "PR-1");
  // Builds the same bar-joined text that Rows gives for the four columns, in the order of the
  // SELECT, so one comparison covers all four fields. A null or non-string field makes get throw.
  EXPECT_EQ(loan["empleado"].get<std::string>() + "|" + loan["payroll_type"].get<std::string>() +
                "|" + loan["concept"].get<std::string>() + "|" + loan["mode"].get<std::string>(),
            msp.front());
  for (const char* key : {"amount", "rate", "installment", "balance", "start", "interest_method"}) {
    EXPECT_TRUE(loan.contains(key)) << key << ": " << loan.dump();
  }
  EXPECT_EQ(loan["money_decimals"], 2) << loan.dump();
  EXPECT_TRUE(loan["currency"].is_null() || loan["currency"].is_string()) << loan.dump();

  const std::string svg = PathOf("chart.svg");
  Ok({"schedule", "--db", db, "--loan", "PR-1", "--svg", svg});
  const Answer chart = get("/api/v1/loans/PR-1/schedule?format=svg");
  EXPECT_EQ(chart.content_type, "image/svg+xml");
  EXPECT_EQ(chart.body, ReadFile(svg));

  EXPECT_EQ(get("/api/v1/loans/PR-1/explain?period=P1").body,
            Ok({"explain", "--db", db, "--period", "P1", "--loan", "PR-1", "--json"}).out);

  const json types = json::parse(get("/api/v1/payroll-types").body);
  std::vector<std::string> seen;
  for (const json& t : types["payroll_types"]) {
    seen.push_back(t["code"].get<std::string>() + "|" + t["description"].get<std::string>());
    EXPECT_TRUE(t["days"].is_number());
  }
  // Vectors compare in order, so the service must list the codes sorted by CODIGO as well as list
  // them all.
  EXPECT_EQ(seen, Rows(db, "SELECT CODIGO, DESCRIPCION FROM TNM ORDER BY CODIGO"));
  const json concepts = json::parse(get("/api/v1/concepts").body);
  // The vector is reused; without this the payroll types would stand before the concepts and the
  // comparison would fail.
  seen.clear();
  for (const json& t : concepts["concepts"]) {
    seen.push_back(t["code"].get<std::string>() + "|" + t["description"].get<std::string>());
  }
  EXPECT_EQ(seen, Rows(db, "SELECT CODIGO, DESCRIPCION FROM CMP ORDER BY CODIGO"));

  struct Refused {
    std::string path;
    int status;
    const char* says;
  };
  // A missing period is a malformed request, 400, while one that names nothing is 404. Parameters
  // a route does not know are refused by name rather than ignored.
  const std::vector<Refused> refused = {
      {"/api/v1/loans/NOPE", 404, "NOPE"},
      {"/api/v1/loans/NOPE/explain?period=P1", 404, "NOPE"},
      {"/api/v1/loans/PR-1/explain?period=NOPE", 404, "NOPE"},
      {"/api/v1/loans/PR-1/explain", 400, "period"},
      {"/api/v1/loans/PR-1/schedule?format=png", 400, "format"},
      {"/api/v1/loans/PR-1?x=1", 400, "x"},
      {"/api/v1/concepts?all=1", 400, "all"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.path);
    const Answer a = Ask(port, "GET", r.path, token);
    EXPECT_EQ(a.status, r.status) << a.body;
    EXPECT_EQ(a.content_type, "application/problem+json");
    EXPECT_TRUE(Contains(a.body, r.says)) << a.body;
  }
}

}  // namespace
}  // namespace pgksi::serve::testing
