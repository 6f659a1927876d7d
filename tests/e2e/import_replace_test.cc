// pgksi import --replace: rows updated and added in one go, all or nothing;
// and the periods that no import may store.
#include <string>
#include <vector>

#include "base/error.h"
#include "exchange/import.h"
#include "store/database.h"
#include "store/meta.h"
#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::Contains;
using testing::DumpTables;
using testing::Exec;
using testing::Exit;
using testing::Rows;

// Adds nothing to EngineTest but a suite name; each test builds its own database with NewFixture,
// so no test sees rows that another one stored.
class ImportReplaceTest : public testing::EngineTest {};

TEST_F(ImportReplaceTest, UpdatesTheRowsWhoseKeyExistsAndAddsTheOthers) {
  const std::string path = NewFixture();
  {
    // The block closes this connection before Rows and the command open the same file themselves.
    Database db = Database::Open(path);
    // Read before the import, so that the check below shows one step for the whole file, although
    // it writes two rows.
    const std::int64_t count = ChangeCount(db);
    // "PR-1 " is PR-1, as the table compares its keys.
    const ImportCounts counts =
        ReplaceCsv(db, "msp", WriteFile("msp.csv",
                                        "N_PRESTAMO,EMPLEADO,CONCEPTO,TIPO_NOMINA,CUOTA\n"
                                        "PR-1 ,E-1,PRE,QUI,1200\n"
                                        "PR-9,E-9,ANT,QUI,300\n"));
    EXPECT_EQ(counts.updated, 1);
    EXPECT_EQ(counts.added, 1);
    EXPECT_EQ(ChangeCount(db), count + 1);
    // A file of the key and one column changes that column only.
    const ImportCounts one =
        ReplaceCsv(db, "MSP", WriteFile("cuota.csv", "N_PRESTAMO,CUOTA\nPR-2,2600\n"));
    // A header without EMPLEADO is enough here because PR-2 exists; a key that had to be added
    // would be refused for lack of that column.
    EXPECT_EQ(one.updated, 1);
    EXPECT_EQ(one.added, 0);
  }
  // The columns that the file leaves out keep their values; the added row
  // takes the defaults.
  EXPECT_EQ(Rows(path,
                 "SELECT N_PRESTAMO, EMPLEADO, CUOTA, TASA, F_INICIO FROM MSP "
                 "WHERE N_PRESTAMO IN ('PR-1', 'PR-2', 'PR-9') ORDER BY N_PRESTAMO"),
            (std::vector<std::string>{"PR-1|E-1|1200.0|12.0|2024-01-01",
                                      "PR-2|E-2|2600.0|18.0|2024-06-01",
                                      "PR-9|E-9|300.0|0.0|NULL"}));
  // PR-9 is the only loan added, to six. Had "PR-1 " been stored as a loan of its own, there would
  // be 8.
  EXPECT_EQ(Rows(path, "SELECT count(*) FROM MSP"), std::vector<std::string>{"7"});

  // The key of SLD is the loan together with the concept: PR-9 comes twice, under KAN and CAP, and
  // counts as two added rows, not as a duplicate.
  Exit cli = Pgksi({"import", "--db", path, "--replace", "SLD",
                    WriteFile("sld.csv", "N_PRESTAMO,CONCEPTO,SALDO\nPR-1,CAP,9000\nPR-9,KAN,"
                                         "300\nPR-9,CAP,1\n")});
  EXPECT_EQ(cli.code, 0) << cli.err;
  EXPECT_EQ(cli.out, "pgksi import: 3 rows from " + PathOf("sld.csv") +
                         " into SLD: 1 updated, 2 added\n");
}

// Several cases put a good row before the bad one, so an unchanged dump shows that the rows
// already accepted are undone as well.
TEST_F(ImportReplaceTest, ABadRowChangesNothing) {
  struct Case {
    const char* table;
    std::string csv;
    std::string message;  // after "bad.csv line "
  } cases[] = {
      {"MSP", "N_PRESTAMO,CUOTA\nPR-1,1200\nPR-2,abc\n",
       "3, column CUOTA: 'abc' is not a finite decimal number"},
      {"MSP", "N_PRESTAMO,CUOTA\nPR-1,1200\nPR-9,5\n",
       "3: the key N_PRESTAMO 'PR-9' is not in MSP, and a row to add needs column EMPLEADO, "
       "which the header lacks"},
      {"MSP", "N_PRESTAMO,CUOTA\nPR-1,1200\nPR-1 ,5\n",
       "3: the key N_PRESTAMO 'PR-1 ' is on line 2 of this file too"},
      {"VCP", "CONCEPTO,NOMBRE,VALOR\nCAP,Msp:CtlPag,N\nCAP,Msp:CtlPag ,S\n",
       "3: the key CONCEPTO 'CAP', NOMBRE 'Msp:CtlPag ' is on line 2 of this file too"},
      {"MSP", "CUOTA\n5\n",
       "1: the header lacks column N_PRESTAMO, which table MSP needs as its key"},
      {"MSP", "N_PRESTAMO,CONCEPTO\nPR-1,XYZ\n",
       "2, column CONCEPTO: 'XYZ' is not in table CMP"},
      {"CPR",
       "CODIGO,TIPO_NOMINA,F_INI,F_FIN\nM1,MEN,2025-03-01,2025-03-31\n"
       "P2,QUI,2025-03-10,2025-03-31\n",
       "3: CPR 'P2' F_INI: period 'P2' (2025-03-10 to 2025-03-31) overlaps period 'P1' "
       "(2025-03-01 to 2025-03-15) of payroll type 'QUI': 2025-03-10 to 2025-03-15 are in both"},
  };
  const std::string path = NewFixture();
  // One dump serves all the cases, since each must leave the tables exactly as it found them.
  const std::string before = DumpTables(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csv);
    {
      Database db = Database::Open(path);
      try {
        ReplaceCsv(db, c.table, WriteFile("bad.csv", c.csv));
        // Reached only when nothing was thrown; it records the failure without leaving the test,
        // so the dump is still compared.
        ADD_FAILURE() << "imported";
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::kBadInput);
        EXPECT_TRUE(Contains(e.what(), PathOf("bad.csv") + " line " + c.message));
      }
    }
    // Compared after the connection is closed, so it shows what the file really holds.
    EXPECT_EQ(DumpTables(path), before);
  }

  // A table without a key is refused before its file is read.
  Exit lib = Pgksi({"import", "--db", path, "--replace", "lib", PathOf("none.csv")});
  // No none.csv is ever written, so an error about the key rather than the file shows which check
  // comes first. The name typed as "lib" is reported as LIB.
  EXPECT_EQ(lib.code, 2);
  EXPECT_TRUE(Contains(lib.err, "pgksi import: table LIB has no key, so a replacing import "
                                "(--replace) cannot tell which of its rows a row of the file "
                                "stands for"));
  EXPECT_EQ(DumpTables(path), before);
}

// Uses the plain ImportCsv, which must check new periods both against each other and against those
// already stored.
TEST_F(ImportReplaceTest, AnImportStoresNoImpossiblePeriod) {
  const std::string path = NewFixture();
  // An overlap that no row of the file is part of is not the import's to
  // refuse (a run of MEN is).
  Exec(path, "INSERT INTO CPR (CODIGO, TIPO_NOMINA, F_INI, F_FIN) "
             "VALUES ('M0', 'MEN', '2025-03-31', '2025-04-29')");
  // Taken after M0 is inserted, so that row belongs to the state each refused import must keep.
  const std::string before = DumpTables(path);
  struct Case {
    std::string csv;
    std::string message;  // after "cpr.csv line "
  } cases[] = {
      {"CODIGO,TIPO_NOMINA,F_INI,F_FIN\nP3,QUI,2025-04-01,2025-04-15\n"
       "P4,QUI,2025-04-10,2025-04-30\n",
       "3: CPR 'P4' F_INI: period 'P4' (2025-04-10 to 2025-04-30) overlaps period 'P3' "
       "(2025-04-01 to 2025-04-15) of payroll type 'QUI': 2025-04-10 to 2025-04-15 are in both"},
      {"CODIGO,TIPO_NOMINA,F_INI,F_FIN\nP3,QUI,2025-04-01,2025-04-15\n"
       "P0,QUI,2025-02-01,2025-03-01\n",
       "3: CPR 'P1' F_INI: period 'P1' (2025-03-01 to 2025-03-15) overlaps period 'P0' "
       "(2025-02-01 to 2025-03-01) of payroll type 'QUI': 2025-03-01 is in both"},
      {"CODIGO,TIPO_NOMINA,F_INI,F_FIN\nP5,QUI,2025-05-10,2025-05-01\n",
       "2: CPR 'P5' F_FIN: 2025-05-01 is before F_INI 2025-05-10: the period ends before it "
       "starts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csv);
    {
      Database db = Database::Open(path);
      try {
        ImportCsv(db, "CPR", WriteFile("cpr.csv", c.csv));
        ADD_FAILURE() << "imported";
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::kBadInput);
        EXPECT_TRUE(Contains(e.what(), PathOf("cpr.csv") + " line " + c.message));
      }
    }
    // The cases share one database and reuse P3, so a P3 left behind by one would spoil the next.
    EXPECT_EQ(DumpTables(path), before);
  }
  Database db = Database::Open(path);
  // P3 was in two refused files and is accepted now, with M0 still in the table. The result is the
  // number of rows imported.
  EXPECT_EQ(ImportCsv(db, "CPR",
                      WriteFile("good.csv", "CODIGO,TIPO_NOMINA,F_INI,F_FIN\n"
                                            "P3,QUI,2025-04-01,2025-04-15\n")),
            1);
}

}  // namespace
}  // namespace pgksi::payroll
