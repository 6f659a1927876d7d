// The commit log and the import log: every command that stores something
// logs its commit once, with a marker of its own, and nothing when it
// stores nothing; an import of rows imported before is refused, whatever
// form the file takes, unless asked for again.
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll::testing {
namespace {

class CommitLogTest : public EngineTest {
 protected:
  // The COMMAND of each COMMIT_LOG row (in no order: commits of one second
  // have none).
  static std::multiset<std::string> Commands(const std::string& db) {
    const std::vector<std::string> rows = Rows(db, "SELECT COMMAND FROM COMMIT_LOG");
    return {rows.begin(), rows.end()};
  }
};

// Each command that stores logs its own commit once; a refused one, none.
TEST_F(CommitLogTest, EachCommandThatStoresLogsOneCommitOfItsOwn) {
  const std::string db = NewFixture();
  const std::string lib = WriteFile("lib.csv",
                                    "EMPLEADO,N_PRESTAMO,FECHA,VALOR,APLICADO,MARCA\n"
                                    "E-1,PR-1,2025-02-25,100,0,Z\n");
  const std::string sld = WriteFile("sld.csv", "N_PRESTAMO,CONCEPTO,SALDO\nPR-1,CAP,9990\n");
  struct Step {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> logged;  // the commands of the rows it adds
  };
  const std::vector<Step> steps = {
      {{"import", "--db", db, "LIB", lib}, 0, {"import LIB"}},
      {{"import", "--db", db, "--replace", "SLD", sld}, 0, {"import --replace SLD"}},
      {{"run", "--db", db, "--period", "P1"}, 0, {"run 1 of period 'P1'"}},
      {{"run", "--db", db, "--period", "P1", "--dry-run"}, 0, {}},
      {{"post", "--db", db, "--period", "P9"}, 2, {}},
      {{"post", "--db", db, "--period", "P1"}, 0, {"post of period 'P1'"}},
      {{"run", "--db", db, "--period", "P1"}, 2, {}},
      {{"reopen", "--db", db, "--period", "P1"}, 0, {"reopen of period 'P1'"}},
      {{"run", "--db", db, "--period", "P1", "--shard", "1/2"},
       0,
       {"claim of shard 1/2 of run 2 of period 'P1'", "shard 1/2 of run 2 of period 'P1'"}},
      // The second shard joins the run: its claim stores nothing.
      {{"run", "--db", db, "--period", "P1", "--shard", "2/2"},
       0,
       {"shard 2/2 of run 2 of period 'P1'"}},
      {{"run", "--db", db, "--period", "P1", "--shard", "2/2"}, 2, {}},
  };
  std::vector<std::string> expected;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[0] + " " + step.args.back());
    const Exit e = Pgksi(step.args);
    EXPECT_EQ(e.code, step.code) << e.err;
    expected.insert(expected.end(), step.logged.begin(), step.logged.end());
    EXPECT_EQ(Commands(db), std::multiset<std::string>(expected.begin(), expected.end()));
  }
  const std::vector<std::string> rows =
      Rows(db, "SELECT ID, BY_USER, COMMITTED FROM COMMIT_LOG");
  std::set<std::string> markers;
  const std::regex row("[0-9a-f]{32}\\|[ -~]+\\|\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
  for (const std::string& r : rows) {
    EXPECT_TRUE(std::regex_match(r, row)) << r;
    markers.insert(r.substr(0, 32));
  }
  EXPECT_EQ(markers.size(), rows.size()) << "each commit has a marker of its own";
}

class ImportLogTest : public EngineTest {
 protected:
  Exit Import(const std::string& db, const std::string& table, const std::string& file,
              const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args = {"import", "--db", db, table, file};
    args.insert(args.end(), more.begin(), more.end());
    return Pgksi(args);
  }
};

// Rows imported once are refused the second time in whatever form the file
// takes (line ends, quotes, delimiter, encoding, header case); other rows,
// or the same rows with --again, are imported.
TEST_F(ImportLogTest, TheSameRowsAreImportedOnceUnlessAgain) {
  const std::string db = NewFixture();
  const std::string file = WriteFile("lib.csv",
                                     "EMPLEADO,N_PRESTAMO,FECHA,VALOR,APLICADO,MARCA\n"
                                     "JOSÉ,PR-4,2025-02-25,100,0,Z\n"
                                     "E-1,PR-1,,7.5,0,\"\"\n");
  const Exit first = Import(db, "LIB", file);
  ASSERT_EQ(first.code, 0) << first.err;
  const std::vector<std::string> logged =
      Rows(db, "SELECT TABLA, ROWS, MODE, length(DIGEST), IMPORTED <> '', BY_USER <> '', "
               "COMMIT_ID IN (SELECT ID FROM COMMIT_LOG WHERE COMMAND = 'import LIB') "
               "FROM IMPORT_LOG");
  EXPECT_EQ(logged, std::vector<std::string>{"LIB|2|add|64|1|1|1"});
  const std::string after_first = DumpTables(db);

  struct Form {
    const char* what;
    std::string csv;
    std::vector<std::string> options;
  };
  const std::vector<Form> same = {
      {"as it was", ReadFile(file), {}},
      {"CRLF and every field quoted",
       "\"EMPLEADO\",\"N_PRESTAMO\",\"FECHA\",\"VALOR\",\"APLICADO\",\"MARCA\"\r\n"
       "\"JOSÉ\",\"PR-4\",\"2025-02-25\",\"100\",\"0\",\"Z\"\r\n"
       "\"E-1\",\"PR-1\",,\"7.5\",\"0\",\"\"\r\n",
       {}},
      {"semicolons, Latin-1, the header in lower case",
       "empleado;n_prestamo;fecha;valor;aplicado;marca\n"
       "JOS\xC9;PR-4;2025-02-25;100;0;Z\n"
       "E-1;PR-1;;7.5;0;\"\"\n",
       {"--delimiter", ";", "--encoding", "latin1"}},
  };
  for (const Form& form : same) {
    SCOPED_TRACE(form.what);
    const Exit again = Import(db, "LIB", WriteFile("same.csv", form.csv), form.options);
    EXPECT_EQ(again.code, 2) << again.err;
    EXPECT_TRUE(Contains(again.err, "the same rows (SHA-256 ")) << again.err;
    EXPECT_TRUE(std::regex_search(
        again.err, std::regex("were imported into LIB already, on \\d{4}-\\d\\d-\\d\\dT[0-9:]{8}Z "
                              "by [ -~]+ \\(2 rows\\); nothing was imported. To import them "
                              "once more, give --again")))
        << again.err;
    EXPECT_EQ(DumpTables(db), after_first);
  }

  // An empty text is not an empty cell; another value is another file.
  const std::vector<std::string> others = {
      "EMPLEADO,N_PRESTAMO,FECHA,VALOR,APLICADO,MARCA\n"
      "JOSÉ,PR-4,2025-02-25,100,0,Z\n"
      "E-1,PR-1,,7.5,0,\n",
      "EMPLEADO,N_PRESTAMO,FECHA,VALOR,APLICADO,MARCA\n"
      "JOSÉ,PR-4,2025-02-25,100,0,Z\n",
  };
  for (const std::string& csv : others) {
    const Exit other = Import(db, "LIB", WriteFile("other.csv", csv));
    EXPECT_EQ(other.code, 0) << csv << other.err;
  }
  const Exit again = Import(db, "LIB", file, {"--again"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(Rows(db, "SELECT count(*) FROM LIB WHERE MARCA = 'Z'"),
            std::vector<std::string>{"4"});
  EXPECT_EQ(Rows(db, "SELECT count(*) FROM IMPORT_LOG WHERE TABLA = 'LIB'"),
            std::vector<std::string>{"4"});
}

// A file of a keyed table imported again meets its first key in the table:
// it is told as the repeat it is, and with --again as the key it is. A
// replacing import is a repeat of the same rows too; a file without rows
// never is.
TEST_F(ImportLogTest, ARepeatIsToldAsSuchBeforeTheKeysItMeets) {
  const std::string db = NewFixture();
  const std::string tnm = WriteFile("tnm.csv", "CODIGO,DIAS\nSEM,7\nCAT,14\n");
  ASSERT_EQ(Import(db, "TNM", tnm).code, 0);
  const std::string after = DumpTables(db);
  const Exit repeat = Import(db, "TNM", tnm);
  EXPECT_EQ(repeat.code, 2);
  EXPECT_TRUE(Contains(repeat.err, "were imported into TNM already")) << repeat.err;
  const Exit keyed = Import(db, "TNM", tnm, {"--again"});
  EXPECT_EQ(keyed.code, 2);
  EXPECT_TRUE(Contains(keyed.err, "line 2: the key CODIGO 'SEM' is already in TNM")) << keyed.err;
  EXPECT_EQ(DumpTables(db), after);

  const std::string days = WriteFile("days.csv", "CODIGO,DIAS\nSEM,6\n");
  EXPECT_EQ(Import(db, "TNM", days, {"--replace"}).code, 0);
  const Exit replaced = Import(db, "TNM", days, {"--replace"});
  EXPECT_EQ(replaced.code, 2);
  EXPECT_TRUE(Contains(replaced.err, "were imported into TNM already")) << replaced.err;
  EXPECT_EQ(Import(db, "TNM", days, {"--replace", "--again"}).code, 0);
  EXPECT_EQ(Rows(db, "SELECT MODE, ROWS FROM IMPORT_LOG ORDER BY MODE, ROWS"),
            (std::vector<std::string>{"add|2", "replace|1", "replace|1"}));

  const std::string empty = WriteFile("empty.csv", "CODIGO,DIAS\n");
  EXPECT_EQ(Import(db, "TNM", empty).code, 0);
  EXPECT_EQ(Import(db, "TNM", empty).code, 0);
}

}  // namespace
}  // namespace pgksi::payroll::testing
