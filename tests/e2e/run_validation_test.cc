// Bad input before a run: each bad row is named by table, key, column and
// problem; the run refuses and writes nothing, or with --skip-invalid runs
// the other loans and lists the rejected ones.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::Contains;
using testing::DumpTables;
using testing::Exec;
using testing::Exit;
using testing::Rows;

// The length is 4 + 53 = 57, one past the 56 characters that the message in kBadInputs reports. It
// has to stay above kBadInputs, which reads it while being built: objects at namespace scope in
// one file are initialized in the order they are defined.
const std::string kLongLoan = "PR-1" + std::string(53, 'X');  // 57 characters

// One bad edit and what must come of it. Both table-driven tests below read the same entries, once
// without and once with --skip-invalid.
struct BadInput {
  const char* what;
  // Applied to a fresh fixture database before the run.
  std::string sql;
  // Without the "pgksi run: " prefix and the final newline. It must read as table, key, column,
  // colon, problem, because the skip test rebuilds the same text from the columns of REJECTED.
  std::string message;                // as the run prints it
  // Named as they stand after the edit, and in ascending order, since they are compared with rows
  // sorted by N_PRESTAMO.
  std::vector<std::string> rejected;  // loans left out; none: the whole period is refused
};

const std::vector<BadInput> kBadInputs = {
    {"impossible date",
     "UPDATE MSP SET F_INICIO = '2025-02-30' WHERE N_PRESTAMO = 'PR-1'",
     "MSP 'PR-1' F_INICIO: '2025-02-30' is not a calendar date",
     {"PR-1"}},
    {"date before the host's first day",
     "UPDATE MSP SET F_ULT_DSCTO = '1800-12-31' WHERE N_PRESTAMO = 'PR-4'",
     "MSP 'PR-4' F_ULT_DSCTO: '1800-12-31' is before 1801-01-01, the first day a host date holds",
     {"PR-4"}},
    // Cut to its field, this number would read another loan's ledger rows.
    {"loan number longer than its field",
     "UPDATE MSP SET N_PRESTAMO = '" + kLongLoan + "' WHERE N_PRESTAMO = 'PR-3'",
     "MSP '" + kLongLoan + "' N_PRESTAMO: '" + kLongLoan +
         "' has 57 characters; the host field holds 56",
     {kLongLoan}},
    {"character outside ISO 8859-1",
     "UPDATE MSP SET EMPLEADO = 'E-Ω' WHERE N_PRESTAMO = 'PR-2'",
     "MSP 'PR-2' EMPLEADO: 'E-Ω' holds 'Ω', a character outside ISO 8859-1 that host texts "
     "cannot hold",
     {"PR-2"}},
    {"number that is not finite",
     "UPDATE MSP SET TASA = 1e999 WHERE N_PRESTAMO = 'PR-1'",
     "MSP 'PR-1' TASA: infinity is not a finite number",
     {"PR-1"}},
    {"whole number beyond a LONG",
     "UPDATE MSP SET AMORTIZACION = 3000000000 WHERE N_PRESTAMO = 'PR-1'",
     "MSP 'PR-1' AMORTIZACION: 3000000000 is outside the range of a LONG (-2147483648 to "
     "2147483647)",
     {"PR-1"}},
    {"concept that does not exist",
     "UPDATE MSP SET CONCEPTO = 'XYZ' WHERE N_PRESTAMO = 'AN-1'",
     "MSP 'AN-1' CONCEPTO: 'XYZ' is not a concept of CMP",
     {"AN-1"}},
    {"concept code longer than its field",
     "UPDATE CMP SET CPT_CAPITAL = 'CAPIT' WHERE CODIGO = 'PRE'",
     "CMP 'PRE' CPT_CAPITAL: 'CAPIT' has 5 characters; the host field holds 4",
     {"PR-1", "PR-2", "PR-3", "PR-4"}},
    {"ledger date",
     "UPDATE LIB SET FECHA = '2025-13-01' WHERE N_PRESTAMO = 'PR-1' AND MARCA = 'X'",
     "LIB row 1 of loan 'PR-1' FECHA: '2025-13-01' is not a calendar date",
     {"PR-1"}},
    {"ledger marker longer than its field",
     "UPDATE LIB SET MARCA = 'CESANTÍAS 2' WHERE N_PRESTAMO = 'PR-4'",
     "LIB row 4 of loan 'PR-4' MARCA: 'CESANTÍAS 2' has 11 characters; the host field holds 10",
     {"PR-4"}},
    {"balance that is not finite",
     "UPDATE SLD SET SALDO = -1e999 WHERE N_PRESTAMO = 'PR-2'",
     "SLD 'PR-2', 'CAP' SALDO: -infinity is not a finite number",
     {"PR-2"}},
    {"concept variable that is not UTF-8",
     "UPDATE VCP SET VALOR = CAST(x'53ff' AS TEXT) WHERE NOMBRE = 'Msp:CtlPag'",
     "VCP 'CAP', 'Msp:CtlPag' VALOR: 'S?' is not valid UTF-8",
     {"PR-1", "PR-2", "PR-3", "PR-4"}},
    // A surrogate (U+D800) and an overlong '/' are no characters: shown as
    // '?', never as the bytes that a terminal might read as something else.
    {"employee code holding a surrogate",
     "UPDATE MSP SET EMPLEADO = CAST(x'45eda080' AS TEXT) WHERE N_PRESTAMO = 'PR-2'",
     "MSP 'PR-2' EMPLEADO: 'E\?\?\?' is not valid UTF-8",
     {"PR-2"}},
    {"ledger marker holding an overlong form",
     "UPDATE LIB SET MARCA = CAST(x'58e080af' AS TEXT) WHERE N_PRESTAMO = 'PR-4'",
     "LIB row 4 of loan 'PR-4' MARCA: 'X\?\?\?' is not valid UTF-8",
     {"PR-4"}},
    {"period end",
     "UPDATE CPR SET F_FIN = '2025-02-29' WHERE CODIGO = 'P1'",
     "CPR 'P1' F_FIN: '2025-02-29' is not a calendar date",
     {}},
    {"payroll type",
     "UPDATE TNM SET DIV_SEG = 1e999 WHERE CODIGO = 'QUI'",
     "TNM 'QUI' DIV_SEG: infinity is not a finite number",
     {}},
    {"system variable",
     "UPDATE VSV SET VALOR = 'Ω'",
     "VSV 'MSP:TpCalcInt' VALOR: 'Ω' holds 'Ω', a character outside ISO 8859-1 that host texts "
     "cannot hold",
     {}},
};

class RunValidationTest : public testing::EngineTest {};

TEST_F(RunValidationTest, EachBadRowIsNamedAndTheRunWritesNothing) {
  for (const BadInput& bad : kBadInputs) {
    SCOPED_TRACE(bad.what);
    // The entry's index, taken from its address, gives each entry its own database, such as
    // refuse-2.db for the third. This needs `bad` to be a reference into the vector; a copy would
    // have an unrelated address.
    const std::string db =
        NewFixture(std::string("refuse-") + std::to_string(&bad - &kBadInputs[0]) + ".db");
    Exec(db, bad.sql);
    // Taken after the bad edit, so that a difference can only come from the run.
    const std::string before = DumpTables(db);
    Exit run = Pgksi({"run", "--db", db, "--period", "P1"});
    EXPECT_EQ(run.code, 2);
    // The prefix and the newline pin both ends of the message, so extra text after the problem
    // fails too.
    EXPECT_TRUE(Contains(run.err, "pgksi run: " + bad.message + "\n"));
    EXPECT_TRUE(Contains(run.err, "nothing was run or written"));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(DumpTables(db), before);
  }
}

TEST_F(RunValidationTest, SkipInvalidRunsTheOtherLoansAndListsTheRejectedOnes) {
  for (const BadInput& bad : kBadInputs) {
    SCOPED_TRACE(bad.what);
    const std::string db =
        NewFixture(std::string("skip-") + std::to_string(&bad - &kBadInputs[0]) + ".db");
    Exec(db, bad.sql);
    const std::string before = DumpTables(db);
    Exit run = Pgksi({"run", "--db", db, "--period", "P1", "--skip-invalid"});
    // Must come before the checks below: front() needs at least one rejected loan, and a refused
    // run leaves no RUN row to compare.
    if (bad.rejected.empty()) {  // the period's own rows: no loan can be run
      EXPECT_EQ(run.code, 2);
      EXPECT_TRUE(Contains(run.err, bad.message));
      EXPECT_EQ(DumpTables(db), before);
      continue;
    }
    ASSERT_EQ(run.code, 0) << run.err;
    // Only the first rejected loan is looked for in the printed list; the query on REJECTED covers
    // the others.
    EXPECT_TRUE(
        Contains(run.out, "rejected loans:\n    " + bad.rejected.front() + ": " + bad.message));
    const std::size_t left = testing::kFixtureLoans.size() - bad.rejected.size();
    // Every rejected loan is in REJECTED with the problem, and has no row.
    std::vector<std::string> expected;
    // Loans rejected for one shared row each carry the same message, and one row per loan is
    // expected.
    for (const std::string& loan : bad.rejected) expected.push_back(loan + "|" + bad.message);
    EXPECT_EQ(Rows(db,
                   "SELECT N_PRESTAMO || '|' || TABLA || ' ' || CLAVE || ' ' || COLUMNA || ': ' "
                   "|| PROBLEMA FROM REJECTED ORDER BY N_PRESTAMO"),
              expected);
    for (const std::string& loan : bad.rejected) {
      EXPECT_EQ(Rows(db, "SELECT count(*) FROM RESULT WHERE N_PRESTAMO = '" + loan + "'"),
                std::vector<std::string>{"0"});
    }
    // LOANS leaves out the rejected loans: of five, one rejected gives "4|1", and the bad CMP row
    // gives "1|4".
    EXPECT_EQ(
        Rows(db, "SELECT LOANS, REJECTED FROM RUN"),
        std::vector<std::string>{std::to_string(left) + "|" + std::to_string(bad.rejected.size())});
    // One loan fewer is allowed because PR-2 is held back and stores no result even when its input
    // is good. The comparison yields 1 when it holds. With one loan left the bound is 0, so any
    // count passes.
    EXPECT_EQ(Rows(db, "SELECT count(DISTINCT N_PRESTAMO) >= " + std::to_string(left - 1) +
                           " FROM RESULT"),
              std::vector<std::string>{"1"});
  }
}

TEST_F(RunValidationTest, EveryProblemIsToldBeforeTheRunRefuses) {
  const std::string db = NewFixture();
  // Three bad values in two loans: two columns of one MSP row, and one ledger row of another loan.
  Exec(db,
       "UPDATE MSP SET F_INICIO = '2025-04-31', CUOTA = 1e999 WHERE N_PRESTAMO = 'PR-2';"
       "UPDATE LIB SET APLICADO = 1e999 WHERE N_PRESTAMO = 'AN-1'");
  Exit run = Pgksi({"run", "--db", db, "--period", "P1"});
  EXPECT_EQ(run.code, 2);
  // Both columns of the same row must be reported, so checking cannot stop at a row's first
  // problem.
  EXPECT_TRUE(Contains(run.err, "MSP 'PR-2' F_INICIO: '2025-04-31' is not a calendar date"));
  EXPECT_TRUE(Contains(run.err, "MSP 'PR-2' CUOTA: infinity is not a finite number"));
  EXPECT_TRUE(
      Contains(run.err, "LIB row 5 of loan 'AN-1' APLICADO: infinity is not a finite number"));
  // Problems and loans are counted apart: PR-2 has two and AN-1 one, which makes 3 problems but 2
  // loans.
  EXPECT_TRUE(Contains(run.err, "3 problem(s) in the input (above) of 2 of its 5 loans"));
}

}  // namespace
}  // namespace pgksi::payroll
