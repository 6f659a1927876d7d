// The ways a run answers the plug-in's ledger query (--ledger plain,
// prepared, batch) store the same run: the same RESULT rows, TRACE records
// and MSP fields, loan for loan, whatever the codes hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::Exit;
using testing::Rows;

const char* const kModes[] = {"plain", "prepared", "batch"};

// What a run stores, without the run's ID and times.
std::vector<std::string> Stored(const std::string& db) {
  std::vector<std::string> out;
  for (const char* sql : {"SELECT PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR, SEQ, ROL FROM "
                          "RESULT ORDER BY SEQ",
                          "SELECT PERIODO, SEQ, N_PRESTAMO, TEXTO FROM TRACE ORDER BY SEQ",
                          "SELECT N_PRESTAMO, F_ULT_INT, PER_I FROM MSP ORDER BY N_PRESTAMO",
                          "SELECT LOANS, ROWS, HELD, REJECTED, TRACES FROM RUN"}) {
    for (std::string& row : Rows(db, sql)) out.push_back(std::move(row));
  }
  return out;
}

// Loans whose codes the plug-in's literals must carry exactly: a quote in
// the employee code and in the loan number, an employee code stored with a
// trailing blank in MSP and without it (or with two) in LIB, two employees
// whose codes differ only in trailing blanks (RTRIM-equal: each loan sees
// the rows of both), and ISO 8859-1 letters in codes and markers.
const char* const kHostileSql = R"sql(
INSERT INTO MSP (N_PRESTAMO, EMPLEADO, CONCEPTO, TIPO_NOMINA, F_INICIO, VALOR, AMORTIZACION,
                 TP_CUOTA, TASA, PER_I, F_ULT_DSCTO, F_ULT_INT, CUOTA, TASA_SEG, BASE_INT) VALUES
  ('PR-''5', 'O''NEIL', 'PRE', 'QUI', '2024-01-01', 60000, 15, 'A', 12, 15, '2025-02-28',
   '2025-02-28', 900, 1, 'J'),
  ('PR-6', 'E-6 ', 'PRE', 'QUI', '2024-01-01', 40000, 15, 'A', 12, 15, '2025-02-28',
   '2025-02-28', 800, 0, 'C'),
  ('PR-7', 'E-7', 'PRE', 'QUI', '2024-01-01', 30000, 15, 'V', 12, 15, '2025-02-28',
   '2025-02-28', 700, 0, 'J'),
  ('PR-8', 'E-7  ', 'PRE', 'QUI', '2024-01-01', 30000, 15, 'A', 12, 15, '2025-02-28',
   '2025-02-28', 700, 0, 'J'),
  ('ÑU-9', 'MUÑOZ', 'PRE', 'QUI', '2024-01-01', 30000, 15, 'A', 12, 15, '2025-02-28',
   '2025-02-28', 700, 0, 'J');
INSERT INTO SLD (N_PRESTAMO, CONCEPTO, SALDO) VALUES
  ('PR-''5', 'CAP', 9000), ('PR-6', 'CAP', 8000), ('PR-7', 'CAP', 7000), ('PR-8', 'CAP', 7000),
  ('ÑU-9', 'CAP', 6000);
INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, VALOR, APLICADO, MARCA) VALUES
  ('O''NEIL', 'PR-''5', '2025-02-01', 3000, 100, 'X'), ('O''NEIL', 'PR-5', '2025-02-01', 999, 0, 'X'),
  ('E-6', 'PR-6', '2025-01-01', 2000, 0, 'A'), ('E-6  ', 'PR-6 ', '2025-02-01', 1500, 500, 'B'),
  ('E-7', 'PR-7', '2025-02-02', 1000, 0, 'M'), ('E-7 ', 'PR-7', '2025-02-01', 800, 0, 'N'),
  ('E-7', 'PR-8', '2025-02-03', 600, 0, 'P'), ('E-7   ', 'PR-8', NULL, 400, 0, 'Q'),
  ('MUÑOZ', 'ÑU-9', '2025-02-01', 2500, 0, 'CESANTÍAS'), ('MUNOZ', 'ÑU-9', '2025-02-01', 7, 0, 'X');
)sql";

class RunLedgerModesTest : public testing::EngineTest {
 protected:
  // Runs `period` of a copy of `source` in each mode; expects each to store
  // what the plain mode stores.
  void ExpectSameInEveryMode(const std::string& source, const std::string& period,
                             const std::vector<std::string>& extra = {}) {
    std::vector<std::string> plain;
    for (const char* mode : kModes) {
      const std::string db = PathOf("run-" + period + "-" + mode + ".db");
      testing::Exec(source, "VACUUM INTO '" + db + "'");
      std::vector<std::string> args{"run", "--db", db, "--period", period, "--ledger", mode};
      args.insert(args.end(), extra.begin(), extra.end());
      const Exit run = Pgksi(args);
      ASSERT_EQ(run.code, 0) << mode << ": " << run.err;
      const std::vector<std::string> stored = Stored(db);
      // The run checks its references itself, not row by row: none is
      // dangling.
      EXPECT_EQ(Rows(db, "SELECT * FROM pragma_foreign_key_check"), std::vector<std::string>{})
          << mode;
      if (plain.empty()) {
        plain = stored;
        ASSERT_FALSE(Rows(db, "SELECT 1 FROM RESULT").empty());
      } else {
        EXPECT_EQ(stored, plain) << "--ledger " << mode << " differs from --ledger plain";
      }
    }
  }
};

TEST_F(RunLedgerModesTest, HostileCodesGiveTheSameRunInEveryMode) {
  const std::string db = NewFixture();
  testing::Exec(db, kHostileSql);
  // Each loan's capital shows the pending amounts that it saw.
  ExpectSameInEveryMode(db, "P1");
  ExpectSameInEveryMode(db, "P2");
}

TEST_F(RunLedgerModesTest, AStatementThatFailsFallsBackToItsTextInEveryMode) {
  // The rows of PR-4 cannot be read whole: the plug-in's "Select *" fails
  // in every mode, with the same alert, and the run goes on past it.
  const std::string db = NewFixture();
  testing::Exec(db,
                "ALTER TABLE LIB ADD COLUMN BROKEN ANY AS (CASE WHEN N_PRESTAMO = 'PR-4' "
                "THEN json_extract('not json', '$') END)");
  ExpectSameInEveryMode(db, "P1", {"--on-query-error", "continue"});
  EXPECT_EQ(Rows(PathOf("run-P1-batch.db"),
                 "SELECT ALERTED FROM (SELECT count(*) AS ALERTED "
                 "FROM TRACE WHERE N_PRESTAMO = 'PR-4')"),
            Rows(PathOf("run-P1-plain.db"),
                 "SELECT ALERTED FROM (SELECT count(*) AS ALERTED "
                 "FROM TRACE WHERE N_PRESTAMO = 'PR-4')"));
}

TEST_F(RunLedgerModesTest, ADemoPayrollGivesTheSameRunInEveryMode) {
  const std::string db = PathOf("demo.db");
  const Exit demo = Pgksi({"demo", "--db", db, "--loans", "600", "--payroll-type", "CAT"});
  ASSERT_EQ(demo.code, 0) << demo.err;
  ExpectSameInEveryMode(db, "B2025-03");
}

TEST_F(RunLedgerModesTest, BalanceKeysAreComparedAsTheDatabaseComparesThem) {
  // The run reads the balances of a batch of loans in one range of SLD:
  // keys with trailing blanks (equal under RTRIM) still reach their loans,
  // and balances of other payroll types' loans inside the range reach none.
  const std::string demo = PathOf("spread.db");
  const Exit made = Pgksi({"demo", "--db", demo, "--loans", "800"});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string blanks = PathOf("blanks.db");
  testing::Exec(demo, "VACUUM INTO '" + blanks + "'");
  testing::Exec(blanks,
                "PRAGMA foreign_keys = OFF; UPDATE SLD SET N_PRESTAMO = N_PRESTAMO || '  ' "
                "WHERE N_PRESTAMO IN (SELECT N_PRESTAMO FROM MSP WHERE TIPO_NOMINA = 'QUI' "
                "ORDER BY N_PRESTAMO LIMIT 40)");
  for (const std::string& db : {demo, blanks}) {
    const Exit run = Pgksi({"run", "--db", db, "--period", "Q2025-03-1"});
    ASSERT_EQ(run.code, 0) << run.err;
  }
  EXPECT_EQ(Stored(blanks), Stored(demo));
}

}  // namespace
}  // namespace pgksi::payroll
