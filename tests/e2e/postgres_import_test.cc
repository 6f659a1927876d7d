// An import on PostgreSQL takes a chunk of rows at a time (exchange/import.cc
// CsvImport::TakeChunk): it stores what SQLite stores, refuses a file at the same line
// with the same message whatever is wrong and wherever in a chunk, and sends
// a few statements a chunk, not a few a row.
#include <string>
#include <vector>

#include "base/error.h"
#include "exchange/import.h"
#include "store/database.h"
#include "store/round_trips.h"
#include "tests/e2e/backends.h"

namespace pgksi::payroll::testing {
namespace {

#ifdef PGKSI_WITH_POSTGRES

class PostgresImportTest : public BackendsTest {
 protected:
  void SetUp() override {
    BackendsTest::SetUp();
    PGKSI_SKIP_WITHOUT_POSTGRES();
    sqlite_ = PathOf("payroll.db");
    for (const std::string& db : {sqlite_, server_db()}) {
      Ok({"demo", "--db", db, "--empty", "--force"});
      Database d = Database::Open(db);
      ImportCsv(d, "TNM", WriteFile("tnm.csv", "CODIGO\nQUI\nMEN\n"));
      ImportCsv(d, "CMP", WriteFile("cmp.csv", "CODIGO,CPT_CAPITAL\nVIV,KVIV\nANT,KANT\n"));
    }
  }

  // The loans LO-<from> to LO-<to - 1>, as MSP rows of a CSV.
  static std::string Loans(int from, int to) {
    std::string csv;
    for (int i = from; i < to; ++i) {
      csv += "LO-" + std::to_string(i) + ",E" + std::to_string(i % 97) + "," +
             (i % 3 ? "VIV" : "ANT") + "," + (i % 5 ? "QUI" : "MEN") + ",2025-01-01," +
             std::to_string(1000 + i) + ".5,15,A\n";
    }
    return csv;
  }

  // What `import` (replacing or not) of `csv` into `table` does on `db`: its
  // counts, or its refusal.
  std::string Outcome(const std::string& db, const char* table, const std::string& csv,
                      bool replace, std::int64_t* trips = nullptr) {
    Database d = Database::Open(db);
    const std::string file = WriteFile("in.csv", csv);
    const std::int64_t before = RoundTrips();
    try {
      std::string out;
      if (replace) {
        const ImportCounts c = ReplaceCsv(d, table, file);
        out = std::to_string(c.added) + " added, " + std::to_string(c.updated) + " updated";
      } else {
        out = std::to_string(ImportCsv(d, table, file)) + " added";
      }
      if (trips != nullptr) *trips = RoundTrips() - before;
      return out;
    } catch (const Error& e) {
      return e.what();
    }
  }

  // The same outcome on both databases, and the same rows after it.
  void ExpectSame(const char* table, const std::string& csv, bool replace,
                  const std::string& want) {
    const std::string on_sqlite = Outcome(sqlite_, table, csv, replace);
    EXPECT_TRUE(Contains(on_sqlite, want)) << on_sqlite;
    EXPECT_EQ(Outcome(server_db(), table, csv, replace), on_sqlite);
    EXPECT_EQ(Ok({"export", "--db", server_db(), table}).out,
              Ok({"export", "--db", sqlite_, table}).out);
  }

  std::string sqlite_;
};

const char* const kHeader =
    "N_PRESTAMO,EMPLEADO,CONCEPTO,TIPO_NOMINA,F_INICIO,VALOR,AMORTIZACION,TP_CUOTA\n";

// Files refused for what is wrong in one row, early and late in a chunk and
// in the third chunk: the first wrong row in the file's order wins, whether
// it is wrong in itself, in what it refers to, in its key or in the file's
// form, and nothing of the file is stored.
TEST_F(PostgresImportTest, RefusesAtTheSameRowWithTheSameMessage) {
  const std::string many = Loans(0, 11000);  // more than two chunks
  struct Case {
    std::string csv;
    bool replace;
    std::string want;
  } cases[] = {
      {kHeader + Loans(0, 3) + "LO-9,E1,XYZ,QUI,,1,15,A\n" + Loans(3, 6) +
           "LO-8,E1,VIV,QUI,,abc,15,A\n",
       false, "line 5, column CONCEPTO: 'XYZ' is not in table CMP"},
      {kHeader + Loans(0, 3) + "LO-9,E1,VIV,QUI,,abc,15,A\n" + "LO-8,E1,XYZ,QUI,,1,15,A\n",
       false, "line 5, column VALOR: 'abc' is not a finite decimal number"},
      {kHeader + Loans(0, 3) + "LO-9,E1,VIV,SEM,,1,15,A\nLO-8,\"E1,VIV\n", false,
       "line 5, column TIPO_NOMINA: 'SEM' is not in table TNM"},
      {kHeader + many + "LO-10990 ,E1,VIV,QUI,,1,15,A\n", false,
       "line 11002: the key N_PRESTAMO 'LO-10990 ' is already in MSP"},
      {kHeader + many + "LO-X,E1,VIV,QUI,,1,15,A,extra\n", false,
       "line 11002: 9 fields, but the header names 8 columns"},
      {kHeader + many + "LO-Y,Jos\xE9,VIV,QUI,,1,15,A\n", false,
       "line 11002, column EMPLEADO: byte 0xE9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    ExpectSame("MSP", c.csv, c.replace, c.want);
  }
  // A replacing import of loans not there, without the columns a new row
  // needs, once MSP holds some loans.
  ExpectSame("MSP", kHeader + Loans(0, 100), false, "100 added");
  ExpectSame("MSP", "N_PRESTAMO,CUOTA\nLO-5,3\nLO-77,4\nLO-100,5\n", true,
             "line 4: the key N_PRESTAMO 'LO-100' is not in MSP, and a row to add needs column "
             "EMPLEADO, which the header lacks");
  ExpectSame("MSP", "N_PRESTAMO,CUOTA\nLO-1,3\nLO-2,4\nLO-1 ,5\n", true,
             "line 4: the key N_PRESTAMO 'LO-1 ' is on line 2 of this file too");
}

// Files stored whole: added, then replaced (some rows updated, some added,
// a key with a trailing blank matching a stored one), with a handful of
// statements a chunk.
TEST_F(PostgresImportTest, StoresWhatSqliteStoresInFewStatements) {
  constexpr int kLoans = 12000;
  std::int64_t trips = 0;
  const std::string added = Outcome(server_db(), "MSP", kHeader + Loans(0, kLoans), false, &trips);
  EXPECT_EQ(added, std::to_string(kLoans) + " added");
  EXPECT_EQ(Outcome(sqlite_, "MSP", kHeader + Loans(0, kLoans), false), added);
  EXPECT_LT(trips, kLoans / 100);
  // The same file again is told as the repeat it is, though its first row
  // is refused within a chunk, the rest of the chunk and the file unread.
  // (Each tells when it was imported, a second apart perhaps.)
  for (const std::string& db : {server_db(), sqlite_}) {
    const std::string again = Outcome(db, "MSP", kHeader + Loans(0, kLoans), false);
    EXPECT_TRUE(Contains(again, "were imported into MSP already")) << again;
    EXPECT_TRUE(Contains(again, "(12000 rows); nothing was imported")) << again;
  }
  std::string balances = "N_PRESTAMO,CONCEPTO,SALDO\n";
  for (int i = 0; i < kLoans; i += 2) {
    balances += "LO-" + std::to_string(i) + ",KVIV," + std::to_string(i) + ".25\n";
  }
  ExpectSame("SLD", balances, false, std::to_string(kLoans / 2) + " added");
  std::string replacing = "N_PRESTAMO,CONCEPTO,SALDO\n\"LO-0 \",KVIV,7\n";
  for (int i = 1; i < kLoans; i += 2) {
    replacing += "LO-" + std::to_string(i) + ",KANT," + std::to_string(i) + "\n";
  }
  ExpectSame("SLD", replacing, true,
             std::to_string(kLoans / 2) + " added, 1 updated");
  ExpectSame("MSP", "N_PRESTAMO,CUOTA,TASA\nLO-3,30,2.5\n\"LO-4 \",40,\n", true,
             "0 added, 2 updated");
  ExpectSame("LIB", "EMPLEADO,N_PRESTAMO,FECHA,VALOR\nE1,LO-1,2025-01-02,5\nE1,LO-1,,6\n",
             false, "2 added");
}

#else

TEST(PostgresImportTest, BuiltWithoutLibpq) { GTEST_SKIP() << NoTestPostgresReason(); }

#endif  // PGKSI_WITH_POSTGRES

}  // namespace
}  // namespace pgksi::payroll::testing
