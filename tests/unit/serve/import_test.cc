// POST /api/v1/tables/{table}/import: a CSV body into a table, with the
// rules of `pgksi import`: the dialect, a repeat refused unless again=true,
// replace=true, the audit.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/unit/serve/serve_fixture.h"

namespace pgksi::serve::testing {
namespace {

using nlohmann::json;
using payroll::testing::Contains;
using payroll::testing::Rows;

// The import options travel in the query string of path and the body is nothing but the CSV text,
// sent as text/csv.
Answer PostCsv(int port, const std::string& path, const std::string& token,
               const std::string& body) {
  return Ask(port, "POST", path, token, body, "text/csv");
}

TEST_P(ServeTest, ImportTakesACsvBodyAsPgksiImportTakesAFile) {
  const std::string db = Payroll();
  const std::string token = AddToken(db, "olga", "operator");
  const std::string viewer = AddToken(db, "vera", "viewer");
  auto server = Serve(db);
  const int port = server->port();
  const std::string lib = "SELECT count(*) FROM LIB";
  // The count is taken before any import because the fixture may already hold LIB rows; the later
  // checks are relative to it.
  const int before = std::stoi(Rows(db, lib).front());

  // Semicolons separate the fields here so that the comma is free to be the decimal mark, which is
  // why path needs both parameters. The value 7,25 must come back from the database as 7.25.
  const std::string csv =
      "EMPLEADO;N_PRESTAMO;FECHA;VALOR;APLICADO;MARCA\n"
      "E-1;PR-1;2025-03-02;10,5;0;X\n"
      "E-1;PR-1;2025-03-03;7,25;0;X\n";
  const std::string path = "/api/v1/tables/LIB/import?delimiter=;&decimal_comma=true";
  Answer a = PostCsv(port, path, token, csv);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(json::parse(a.body),
            json({{"table", "LIB"}, {"rows", 2}, {"added", 2}, {"updated", 0}}));
  EXPECT_EQ(std::stoi(Rows(db, lib).front()), before + 2);
  EXPECT_EQ(Rows(db, "SELECT VALOR FROM LIB WHERE FECHA = '2025-03-03'"),
            std::vector<std::string>{"7.25"});

  // The same rows again are refused, naming the import that stored them,
  // and nothing is written; again=true imports them once more.
  a = PostCsv(port, path, token, csv);
  EXPECT_EQ(a.status, 400) << a.body;
  EXPECT_TRUE(Contains(a.body, "import")) << a.body;
  EXPECT_EQ(std::stoi(Rows(db, lib).front()), before + 2);
  // The path already has a query, so the flag is joined with an ampersand. Two rows from the first
  // import and two from this one make before + 4: the repeat adds rows and does not update them.
  a = PostCsv(port, path + "&again=true", token, csv);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(std::stoi(Rows(db, lib).front()), before + 4);

  // replace=true sets the rows whose key is there.
  a = PostCsv(port, "/api/v1/tables/TNM/import?replace=true", token,
              "CODIGO,DESCRIPCION,DIAS,FAC_SEG,DIV_SEG\nQUI,Quincena,15,1,30\n");
  EXPECT_EQ(a.status, 200) << a.body;
  // One row read, none added and one updated means that QUI was already a key of TNM.
  EXPECT_EQ(json::parse(a.body),
            json({{"table", "TNM"}, {"rows", 1}, {"added", 0}, {"updated", 1}}));
  EXPECT_EQ(Rows(db, "SELECT DESCRIPCION FROM TNM WHERE CODIGO = 'QUI'"),
            std::vector<std::string>{"Quincena"});

  struct Refused {
    std::string path;
    std::string token;
    std::string body;
    int status;
    const char* says;
  };
  // Several rows expect the same 400, so the status alone would not show which rule refused the
  // request; the text in says must name the role, table, option or column at fault.
  const std::vector<Refused> refused = {
      {"/api/v1/tables/LIB/import", viewer, csv, 403, "operator"},
      {"/api/v1/tables/NOPE/import", token, csv, 404, "NOPE"},
      {"/api/v1/tables/LIB/import?replace=yes", token, csv, 400, "replace"},
      {"/api/v1/tables/LIB/import?delimiter=ab", token, csv, 400, "delimiter"},
      {"/api/v1/tables/LIB/import?sep=;", token, csv, 400, "sep"},
      {"/api/v1/tables/LIB/import", token, "NOPE,COLUMNS\n1,2\n", 400, "NOPE"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.path);
    a = PostCsv(port, r.path, r.token, r.body);
    EXPECT_EQ(a.status, r.status) << a.body;
    EXPECT_EQ(a.content_type, "application/problem+json");
    EXPECT_TRUE(Contains(a.body, r.says)) << a.body;
  }
  // Still before + 4, so none of the refused requests left a row in LIB.
  EXPECT_EQ(std::stoi(Rows(db, lib).front()), before + 4);
  // Each import is in the audit, through the service, refusals too.
  const std::vector<std::string> audit = Rows(
      db, "SELECT WHO, OUTCOME FROM AUDIT WHERE ACTION = 'import' AND THROUGH LIKE 'service%' "
          "ORDER BY rowid");
  // Three accepted imports and the refused repeat already make four entries. The assertion also
  // guards front() below, which needs a non-empty vector. Rows joins columns with a bar, so the
  // first entry starts with the user and a bar.
  ASSERT_GE(audit.size(), 4u);
  EXPECT_TRUE(audit.front().starts_with("olga|")) << audit.front();
}

}  // namespace
}  // namespace pgksi::serve::testing
