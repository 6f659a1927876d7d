// pgksi import and pgksi export as functions (commands/): what an import
// tells of what it did, its refusals that import nothing, and what an export
// writes of a table or of a run, in the dialect asked for; the pages of a
// run's listing and the lookups that the service answers with.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "commands/export_command.h"
#include "commands/import_command.h"
#include "commands/listing_command.h"
#include "commands/loan_command.h"
#include "commands/lookup.h"
#include "commands/run_command.h"
#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::Contains;
using testing::DumpTables;
using testing::Rows;

// PRE is already in the fixture's CMP under another description and VIV is not, so a replacing
// import of these two rows gives one update and one addition.
const char* const kConcepts =
    "CODIGO,DESCRIPCION,CPT_CAPITAL,CPT_INTERES,CPT_SEGURO,EXCLUIDO,TOPE_SEG\n"
    "PRE,Préstamo personal,CAP,INT,SEG,0,0\n"
    "VIV,Vivienda,KVIV,IVIV,SVIV,0,0\n";

class ExchangeCommandTest : public testing::EngineTest {
 protected:
  // The request keeps only the address of the stream, so the caller's stream must outlive the
  // ImportCommand call. The name is what messages call the source in place of a path.
  static ImportRequest FromText(const std::string& db, const std::string& table,
                                std::istream& in) {
    ImportRequest request;
    request.db = db;
    request.table = table;
    request.in = &in;
    request.name = "standard input";
    return request;
  }

  // Runs the command and hands back the Error it threw, so that a test can check both kind and
  // message. If nothing is thrown, a failure is recorded and a kFailure error with no text is
  // returned, which a check for kBadInput fails too. An exception of another type passes through
  // to the test framework.
  template <typename Command>
  static Error Refusal(Command&& command) {
    try {
      command();
    } catch (const Error& e) {
      return e;
    }
    ADD_FAILURE() << "not refused";
    return Error(ErrorKind::kFailure, "");
  }

  static std::string Export(const ExportRequest& request) {
    std::ostringstream out;
    ExportCommand(request, out);
    return out.str();
  }
};

TEST_F(ExchangeCommandTest, AnImportTellsWhatItAddedAndReplaced) {
  const std::string db = NewFixture();
  // Columns that the header leaves out, such as CPT_INTERES, are not needed for the import to
  // succeed.
  std::istringstream one("CODIGO,DESCRIPCION,CPT_CAPITAL\nEDU,Educación,KEDU\n");
  const ImportResult added = ImportCommand(FromText(db, "cmp", one));
  EXPECT_EQ(added.rows, 1);
  // The table is named as the request spelled it, here in lower case, and a single row is counted
  // as "1 row".
  EXPECT_EQ(ImportText(added), "pgksi import: 1 row from standard input into cmp\n");
  EXPECT_EQ(Rows(db, "SELECT CPT_CAPITAL FROM CMP WHERE CODIGO = 'EDU'"),
            std::vector<std::string>{"KEDU"});

  // One key in the table, one not.
  std::istringstream two(kConcepts);
  ImportRequest replace = FromText(db, "CMP", two);
  replace.replace = true;
  const ImportResult replaced = ImportCommand(replace);
  EXPECT_EQ(replaced.updated, 1);
  EXPECT_EQ(replaced.added, 1);
  EXPECT_EQ(ImportText(replaced),
            "pgksi import: 2 rows from standard input into CMP: 1 updated, 1 added\n");
  // The description was "Préstamo" in the fixture, so this shows that the existing row was
  // rewritten and not just counted.
  EXPECT_EQ(Rows(db, "SELECT DESCRIPCION FROM CMP WHERE CODIGO = 'PRE'"),
            std::vector<std::string>{"Préstamo personal"});
}

TEST_F(ExchangeCommandTest, TheSameRowsAgainAreRefusedUnlessAgain) {
  const std::string db = NewFixture();
  const std::string file = WriteFile("cmp.csv", kConcepts);
  ImportRequest request;
  request.db = db;
  request.table = "CMP";
  request.path = file;
  request.replace = true;
  EXPECT_EQ(ImportCommand(request).source, file);
  // Taken after the first import: the refused repeat must leave this state exactly, although
  // replacing the rows with themselves would do no visible harm.
  const std::string before = DumpTables(db);
  const Error e = Refusal([&] { ImportCommand(request); });
  EXPECT_EQ(e.kind(), ErrorKind::kBadInput);
  EXPECT_TRUE(Contains(e.what(), "were imported into CMP already"));
  EXPECT_EQ(DumpTables(db), before);
  request.repeat = Repeat::kAgain;
  // The first import added VIV, so by now both keys exist and both rows count as updated.
  EXPECT_EQ(ImportCommand(request).updated, 2);
}

TEST_F(ExchangeCommandTest, ABadRowImportsNothing) {
  struct Bad {
    const char* table;
    const char* csv;
    const char* message;
  };
  const Bad kBad[] = {
      {"CMP", "CODIGO,DESCRIPCION,CPT_CAPITAL,EXCLUIDO\nEDU,Educación,KEDU,0\nCAS,Casa,KCAS,x\n",
       "standard input line 3, column EXCLUIDO"},
      {"CMP", "CODIGO,NOPE\nEDU,x\n", "no column 'NOPE' in table CMP"},
      {"SLD", "N_PRESTAMO,CONCEPTO,SALDO\nPR-9,CAP,1\n", "'PR-9' is not in table MSP"},
      {"NOPE", "A\n1\n", "NOPE"},
  };
  // One database serves all cases, since each must leave it unchanged; a case that did write would
  // also make the later comparisons fail.
  const std::string db = NewFixture();
  const std::string before = DumpTables(db);
  for (const Bad& bad : kBad) {
    SCOPED_TRACE(bad.csv);
    std::istringstream in(bad.csv);
    const Error e = Refusal([&] { ImportCommand(FromText(db, bad.table, in)); });
    EXPECT_EQ(e.kind(), ErrorKind::kBadInput);
    EXPECT_TRUE(Contains(e.what(), bad.message));
    EXPECT_EQ(DumpTables(db), before);
  }
}

TEST_F(ExchangeCommandTest, AnExportWritesATableOrARunsListingInItsDialect) {
  const std::string db = NewFixture();
  const std::string cmp = Export({.db = db, .what = "cmp", .period = std::nullopt, .dialect = {}});
  // The first record up to and including its line feed; the + 1 keeps that character in the
  // substring.
  EXPECT_EQ(cmp.substr(0, cmp.find('\n') + 1),
            "CODIGO,DESCRIPCION,CPT_CAPITAL,CPT_INTERES,CPT_SEGURO,EXCLUIDO,TOPE_SEG\r\n");
  EXPECT_TRUE(Contains(cmp, "PRE,Préstamo,CAP,INT,SEG,0,0\r\n"));
  const std::string semicolons = Export({.db = db,
                                         .what = "CMP",
                                         .period = std::nullopt,
                                         .dialect = MakeCsvDialect(";", true, "latin1")});
  // The same é that the default dialect writes as two bytes of UTF-8 is here the single byte 0xE9.
  EXPECT_TRUE(Contains(semicolons, "PRE;Pr\xE9stamo;CAP;INT;SEG;0;0\r\n"));

  RunRequest run;
  run.db = db;
  run.period = "P1";
  run.plugin_path = testing::BinaryPath("libpgksi.so");
  const RunSummary summary = RunCommand(run).summary;
  std::ostringstream out;
  const std::int64_t rows =
      ExportCommand({.db = db, .what = "results", .period = "P1", .dialect = {}}, out);
  EXPECT_EQ(rows, summary.rows);
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(out.str().rfind("PERIODO,EMPLEADO,N_PRESTAMO,CONCEPTO,VALOR\r\n", 0), 0u);

  struct Refused {
    ExportRequest request;
    const char* message;
  };
  // P2 is refused because only P1 has been run here, and TNM because a table has no period to
  // choose.
  const Refused kRefused[] = {
      {{.db = db, .what = "TNM", .period = "P1", .dialect = {}},
       "--period goes with results, rejected, warnings or held-back only, not with a table"},
      {{.db = db, .what = "NOPE", .period = std::nullopt, .dialect = {}}, "NOPE"},
      {{.db = db, .what = "results", .period = "P2", .dialect = {}}, "P2"},
      {{.db = PathOf("none.db"), .what = "TNM", .period = std::nullopt, .dialect = {}},
       "none.db"},
  };
  for (const Refused& r : kRefused) {
    SCOPED_TRACE(r.message);
    const Error e = Refusal([&] { Export(r.request); });
    EXPECT_TRUE(e.refused());
    EXPECT_TRUE(Contains(e.what(), r.message));
  }
}

// A listing's pages are its rows in the listing's order, however they are
// cut; the lookups tell what exists and what was run.
TEST_F(ExchangeCommandTest, AListingsPagesAreItsRowsInOrder) {
  const std::string db = NewFixture();
  // This connection is opened before the run and used after it, so it must see what RunCommand has
  // written meanwhile.
  Database reader = Database::Open(db, {.mode = OpenMode::kRead});
  EXPECT_TRUE(PeriodExists(reader, "P1"));
  EXPECT_FALSE(PeriodExists(reader, "P9"));
  EXPECT_TRUE(LoanExists(reader, "PR-1"));
  // P1 is a period and no loan: each lookup goes by its own kind of code, not by any code that
  // exists.
  EXPECT_FALSE(LoanExists(reader, "P1"));
  EXPECT_TRUE(PayrollTypeExists(reader, "MEN"));
  EXPECT_FALSE(PayrollTypeExists(reader, "PR-1"));
  EXPECT_FALSE(PeriodWasRun(reader, "P1"));

  RunRequest run;
  run.db = db;
  run.period = "P1";
  run.plugin_path = testing::BinaryPath("libpgksi.so");
  const RunSummary summary = RunCommand(run).summary;
  EXPECT_TRUE(PeriodWasRun(reader, "P1"));
  EXPECT_FALSE(PeriodWasRun(reader, "P2"));

  const RunListing* results = FindRunListing("results");
  const ListingRequest whole{.listing = results, .period = "P1", .offset = 0, .limit = {}};
  const ListingPage all = ListingCommand(reader, whole);
  EXPECT_EQ(all.total, summary.rows);
  ASSERT_EQ(static_cast<std::int64_t>(all.rows.size()), all.total);
  EXPECT_EQ(all.columns, (std::vector<std::string>{"EMPLEADO", "N_PRESTAMO", "CONCEPTO", "VALOR"}));
  std::vector<std::vector<ListingValue>> paged;
  // The bound takes in the total itself, so an even total ends with a page past the last row. With
  // 4 rows the offsets are 0, 2 and 4; the last page is empty but must still give the total.
  for (std::int64_t offset = 0; offset <= all.total; offset += 2) {
    const ListingPage page =
        ListingCommand(reader, {.listing = results, .period = "P1", .offset = offset, .limit = 2});
    EXPECT_EQ(page.total, all.total);
    EXPECT_LE(page.rows.size(), 2u);
    paged.insert(paged.end(), page.rows.begin(), page.rows.end());
  }
  // A row dropped or repeated where two pages meet would break this equality.
  EXPECT_EQ(paged, all.rows);
  // Column 3 is VALOR, which must arrive as a number and not as text.
  EXPECT_TRUE(std::holds_alternative<double>(all.rows.front()[3]));
  ListingRequest never_run = whole;
  // A period without a run is refused; it does not give an empty page.
  never_run.period = "P2";
  EXPECT_EQ(Refusal([&] { ListingCommand(reader, never_run); }).kind(), ErrorKind::kBadInput);

  const std::optional<LoanTerms> terms = LoanTermsCommand(reader, "PR-1");
  ASSERT_TRUE(terms.has_value());
  EXPECT_EQ(terms->empleado + "|" + terms->payroll_type + "|" + terms->concept_code,
            Rows(db, "SELECT EMPLEADO || '|' || TIPO_NOMINA || '|' || CONCEPTO FROM MSP "
                     "WHERE N_PRESTAMO = 'PR-1'")
                .front());
  // An unknown loan is an ordinary answer here, an empty optional, and no Error is thrown.
  EXPECT_FALSE(LoanTermsCommand(reader, "NOPE").has_value());
  const std::vector<CodeRow> types = PayrollTypesCommand(reader);
  ASSERT_EQ(types.size(), 2u);
  // std::to_string writes a double with six decimals, hence 30.000000.
  EXPECT_EQ(types[0].code + " " + std::to_string(*types[0].days), "MEN 30.000000");
  EXPECT_FALSE(ConceptsCommand(reader).front().days.has_value());
}

}  // namespace
}  // namespace pgksi::payroll
