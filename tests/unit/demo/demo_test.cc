// The demo payroll: every kind of loan is there, the same seed gives the same
// payroll, and its data meets the rules that an import checks.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "demo/demo.h"
#include "base/error.h"
#include "exchange/export.h"
#include "exchange/import.h"
#include "store/meta.h"
#include "tests/e2e/payroll_test_util.h"

namespace pgksi::payroll {
namespace {

using testing::Contains;
using testing::Count;
using testing::Query;

class DemoTest : public testing::ScratchTest {
 protected:
  // A demo database of `loans` loans written with `seed`.
  Database Demo(const std::string& name, std::int64_t loans, std::uint64_t seed) {
    // The last argument, false, refuses a file that already exists, so a test must give each of
    // its databases a name of its own.
    WriteDemoDatabase(PathOf(name), {.loans = loans, .seed = seed}, false);
    return Database::Open(PathOf(name));
  }

  // Every row of every table, as CSV.
  static std::string Dump(Database& db, bool importable_only = false) {
    std::ostringstream out;
    for (const Table& table : Tables()) {
      // Tables that cannot be imported are left out when a dump is compared with a database filled
      // by import, or when only the payroll data itself should count.
      if (importable_only && !table.importable) continue;
      if (std::string_view(table.name) == "COMMIT_LOG") continue;  // a random marker
      out << "== " << table.name << "\n";
      ExportTable(db, table.name, out);
    }
    return out.str();
  }
};

TEST_F(DemoTest, HoldsEveryKindOfLoanAndPeriod) {
  Database db = Demo("demo.db", 300, 7);
  // Each condition below is appended after this WHERE. The inner joins drop a loan whose payroll
  // type or concept is unknown, so such a loan cannot satisfy a case.
  const std::string loans_with =
      "SELECT count(*) FROM MSP JOIN TNM ON TNM.CODIGO = MSP.TIPO_NOMINA "
      "JOIN CMP ON CMP.CODIGO = MSP.CONCEPTO WHERE ";
  struct Case {
    const char* what;
    std::string sql;
  } nonempty[] = {
      {"installment mode A", loans_with + "TP_CUOTA = 'A'"},
      {"installment mode V", loans_with + "TP_CUOTA = 'V'"},
      {"actual-day year base", loans_with + "BASE_INT = 'J'"},
      {"360-day year base", loans_with + "BASE_INT <> 'J'"},
      {"insurance above threshold",
       loans_with + "CPT_SEGURO <> '' AND TASA_SEG > 0 AND VALOR > TOPE_SEG"},
      {"insurance at or below threshold",
       loans_with + "CPT_SEGURO <> '' AND TASA_SEG > 0 AND VALOR <= TOPE_SEG"},
      {"no interest concept", loans_with + "CPT_INTERES = ''"},
      {"other rhythm, payment control on",
       loans_with + "AMORTIZACION <> TNM.DIAS AND EXISTS (SELECT 1 FROM VCP WHERE "
                    "VCP.CONCEPTO = CMP.CPT_CAPITAL AND NOMBRE = 'Msp:CtlPag' AND "
                    "upper(rtrim(VALOR)) = 'S')"},
      {"other rhythm, payment control off",
       loans_with + "AMORTIZACION <> TNM.DIAS AND NOT EXISTS (SELECT 1 FROM VCP WHERE "
                    "VCP.CONCEPTO = CMP.CPT_CAPITAL AND NOMBRE = 'Msp:CtlPag' AND "
                    "upper(rtrim(VALOR)) = 'S')"},
      {"traced concept", loans_with + "EXISTS (SELECT 1 FROM VCP WHERE VCP.CONCEPTO = "
                                      "CMP.CPT_CAPITAL AND NOMBRE = 'Msp:DebugPgKSI' AND "
                                      "VALOR = '1')"},
      {"no deduction yet", loans_with + "F_ULT_DSCTO IS NULL"},
      {"no last interest date", loans_with + "F_ULT_INT IS NULL"},
      {"interest period to fill", loans_with + "PER_I = 0"},
      {"balance below installment",
       loans_with + "(SELECT SALDO FROM SLD WHERE SLD.N_PRESTAMO = MSP.N_PRESTAMO) "
                    "BETWEEN 0.01 AND CUOTA - 0.01"},
      {"ledger row marked and pending",
       "SELECT count(*) FROM LIB WHERE rtrim(MARCA) <> '' AND VALOR > 0"},
      {"ledger row without marker", "SELECT count(*) FROM LIB WHERE MARCA IS NULL OR MARCA = ''"},
      {"ledger row of blanks", "SELECT count(*) FROM LIB WHERE MARCA = '   '"},
      {"ledger row not counted (VALOR <= 0)",
       "SELECT count(*) FROM LIB WHERE MARCA <> '' AND VALOR <= 0"},
      {"ledger row without a date", "SELECT count(*) FROM LIB WHERE FECHA IS NULL"},
  };
  // EXPECT_GT does not end the test, so one run names every kind of loan or ledger row that the
  // demo lacks.
  for (const Case& c : nonempty) {
    EXPECT_GT(Count(db, c.sql), 0) << c.what;
  }

  // The counts add up to 26 + 12 + 24 + 52 = 114 periods. The check after this one pairs each
  // period with one that starts the day after it ends; the last period of each of the four types
  // has no such successor, which leaves 110 pairs.
  EXPECT_EQ(Query(db, "SELECT group_concat(CODIGO || '=' || DIAS || ':' || (SELECT count(*) "
                      "FROM CPR WHERE TIPO_NOMINA = TNM.CODIGO), ' ') FROM TNM"),
            "CAT=14.0:26 MEN=30.0:12 QUI=15.0:24 SEM=7.0:52");
  // Each payroll type's periods cover its year without gap or overlap.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM CPR A JOIN CPR B ON A.TIPO_NOMINA = B.TIPO_NOMINA "
                      "AND B.F_INI > A.F_INI WHERE julianday(B.F_INI) = julianday(A.F_FIN) + 1"),
            Count(db, "SELECT count(*) - 4 FROM CPR"));
  EXPECT_EQ(Count(db, "SELECT count(*) FROM MSP"), 300);
  // One balance for each loan, under its capital concept.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM MSP JOIN CMP ON CMP.CODIGO = MSP.CONCEPTO "
                      "JOIN SLD ON SLD.N_PRESTAMO = MSP.N_PRESTAMO AND SLD.CONCEPTO = "
                      "CMP.CPT_CAPITAL"),
            300);
  // About five ledger rows a loan, all of them of known loans.
  const std::int64_t ledger = Count(db, "SELECT count(*) FROM LIB");
  // For 300 loans the count must lie strictly between 1200 and 1800.
  EXPECT_GT(ledger, 4 * 300);
  EXPECT_LT(ledger, 6 * 300);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM LIB WHERE NOT EXISTS (SELECT 1 FROM MSP WHERE "
                      "MSP.N_PRESTAMO = LIB.N_PRESTAMO AND MSP.EMPLEADO = LIB.EMPLEADO)"),
            0);
  EXPECT_EQ(Query(db, "SELECT VALOR FROM VSV WHERE NOMBRE = 'MSP:TpCalcInt'"), "N");
  // SQLite's check returns one row for each broken reference, so zero rows means that every
  // foreign key finds its parent.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
}

TEST_F(DemoTest, SameSeedSamePayroll) {
  Database a = Demo("a.db", 200, 42);
  Database b = Demo("b.db", 200, 42);
  Database c = Demo("c.db", 200, 43);
  EXPECT_EQ(Dump(a), Dump(b));
  // With the seed changed, the difference must show in the importable tables themselves; a
  // difference only in the other tables would not be enough.
  EXPECT_NE(Dump(a, true), Dump(c, true));
}

// The demo's money is in the currency's minor units, as META has them: whole
// yen, thousandths of a dinar, as posting keeps balances.
TEST_F(DemoTest, MoneyIsInTheMinorUnitsOfMeta) {
  // UNION ALL keeps equal amounts as separate rows, so the counts below are of stored amounts and
  // not of distinct values.
  const char* amounts =
      "SELECT CUOTA FROM MSP UNION ALL SELECT SALDO FROM SLD UNION ALL "
      "SELECT VALOR FROM LIB UNION ALL SELECT APLICADO FROM LIB";
  struct Case {
    const char* currency;
    int decimals;
  } cases[] = {{"JPY", 0}, {"USD", 2}, {"KWD", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.currency);
    const std::string name = std::string(c.currency) + ".db";
    WriteDemoDatabase(PathOf(name),
                      {.loans = 300, .seed = 5, .currency = c.currency, .money_decimals = c.decimals},
                      false);
    Database db = Database::Open(PathOf(name));
    EXPECT_EQ(MoneyDecimals(db), c.decimals);
    // The factor that turns an amount into minor units: 1 for JPY, 100 for USD, 1000 for KWD.
    const double unit = std::pow(10.0, c.decimals);
    std::int64_t amounts_seen = 0, finer = 0, off_unit = 0;
    Statement s(db, amounts);
    while (s.Step()) {
      const double v = s.Real(0);
      ++amounts_seen;
      // Within the minor units, and (for all but the last one) not all of
      // them on a coarser unit, as they would be rounded to cents.
      const double tolerance = 1e-6 * std::max(1.0, std::fabs(v));
      // A decimal amount is seldom exact in binary, so the distance to a whole number of units is
      // compared with a tolerance that grows with the amount. For KWD, 12.345 * 1000 is 12345 and
      // passes, while 12.3456 gives 12345.6, is 0.4 away and counts as off the unit.
      if (std::fabs(v * unit - std::round(v * unit)) > tolerance) ++off_unit;
      // Dividing by ten tests the next coarser unit. For KWD, 12.345 gives 1234.5 and counts as
      // finer, while 12.340 gives 1234 and does not.
      if (std::fabs(v * unit / 10 - std::round(v * unit / 10)) > 1e-6) ++finer;
    }
    // Without this floor, a query that returned few rows or none would let the check for amounts
    // off the unit pass on nothing.
    EXPECT_GT(amounts_seen, 1000);
    EXPECT_EQ(off_unit, 0);
    if (c.decimals > 0) {
      // More than a quarter of the amounts must use the last decimal. Dinars rounded to hundredths
      // would pass the off-unit check but leave this count at zero. Yen have no decimals to use,
      // so they skip it.
      EXPECT_GT(finer, amounts_seen / 4);
    }
  }
}

TEST_F(DemoTest, DemoDataPassesTheImportChecks) {
  Database demo = Demo("demo.db", 200, 3);
  Database copy = NewDatabase("copy.db");
  for (const Table& table : Tables()) {
    if (!table.importable) continue;
    std::ostringstream csv;
    ExportTable(demo, table.name, csv);
    // The file goes from export to import unchanged, so this also shows that the two agree on the
    // CSV form.
    ImportCsv(copy, table.name, WriteFile(std::string(table.name) + ".csv", csv.str()));
  }
  // Equal dumps show that the import kept every exported row and value, beyond merely accepting
  // them. Only importable tables are compared, since only those were copied.
  EXPECT_EQ(Dump(copy, true), Dump(demo, true));
}

TEST_F(DemoTest, LeavesNoFileWhenRefusedOrStopped) {
  WriteFile("taken.db", "keep me");
  try {
    WriteDemoDatabase(PathOf("taken.db"), {.loans = 10}, false);
    ADD_FAILURE() << "replaced a file without being told to";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kBadInput);
    EXPECT_TRUE(Contains(e.what(), "already exists"));
  }
  EXPECT_EQ(ReadFile(PathOf("taken.db")), "keep me");

  // The flag is set before the calls start, so stopping does not depend on timing.
  std::atomic<bool> stop{true};
  EXPECT_THROW(WriteDemoDatabase(PathOf("stopped.db"), {.loans = 10}, false, &stop), Error);
  // Replacing is allowed here, yet the stop must leave the old file as it was: it may not be
  // emptied or removed before the new database is complete.
  EXPECT_THROW(WriteDemoDatabase(PathOf("taken.db"), {.loans = 10}, true, &stop), Error);
  EXPECT_EQ(ReadFile(PathOf("taken.db")), "keep me");
  std::size_t files = 0;
  // Every entry of the folder counts, so a partial stopped.db or a leftover temporary file would
  // make the total 2. The count has to come before empty.db is written below.
  for (auto& entry : std::filesystem::directory_iterator(dir_)) files += entry.exists();
  EXPECT_EQ(files, 1u) << "only taken.db is left";

  // The same call without the stop flag does replace the text file, and the result opens as a
  // database with the ten loans asked for.
  WriteDemoDatabase(PathOf("taken.db"), {.loans = 10}, true);
  Database db = Database::Open(PathOf("taken.db"));
  EXPECT_EQ(Count(db, "SELECT count(*) FROM MSP"), 10);
  // With schema_only the tables exist but hold no demo rows: the query on TNM runs and counts
  // zero.
  WriteDemoDatabase(PathOf("empty.db"), {.schema_only = true}, false);
  Database empty = Database::Open(PathOf("empty.db"));
  EXPECT_EQ(Count(empty, "SELECT count(*) FROM TNM"), 0);
}

}  // namespace
}  // namespace pgksi::payroll
