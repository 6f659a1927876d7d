// pgksi run: what a run stores, a rerun that replaces it, a dry run, the CSV
// copy, and databases that cannot be run.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

// A run's stored rows, without its ID and times.
const char* const kStoredRows =
    "SELECT 'RESULT', PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, printf('%.17g', VALOR), SEQ, ROL "
    "FROM RESULT UNION ALL "
    "SELECT 'TRACE', PERIODO, SEQ, N_PRESTAMO, TEXTO, '', '', '' FROM TRACE UNION ALL "
    "SELECT 'REJECTED', PERIODO, N_PRESTAMO, TABLA, CLAVE, COLUMNA, PROBLEMA, '' FROM REJECTED "
    "UNION ALL SELECT 'RUN', PERIODO, LOANS, ROWS, HELD, REJECTED, TRACES, TP_CALC_INT FROM RUN "
    "UNION ALL SELECT 'MSP', N_PRESTAMO, F_ULT_INT, PER_I, '', '', '', '' FROM MSP "
    "ORDER BY 1, 2, 3, 4, 5";

// The counts of a summary: its lines but the first and the elapsed time.
std::string Counts(const std::string& summary) {
  std::string out;
  std::size_t start = summary.find('\n') + 1;
  while (start < summary.size()) {
    const std::size_t end = summary.find('\n', start);
    const std::string line = summary.substr(start, end - start);
    if (!line.starts_with("  elapsed")) out += line + "\n";
    start = end + 1;
  }
  return out;
}

class RunTest : public testing::EngineTest {};

TEST_F(RunTest, StoresRowsWithTheirRulesTraceAndFilledLoanFields) {
  const std::string db = NewFixture();
  Exit run = Pgksi({"run", "--db", db, "--period", "P1"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(Contains(run.out,
                       "pgksi run: period P1 (payroll type QUI, 2025-03-01 to "
                       "2025-03-15), interest method D (day count): stored as run 1\n"));
  EXPECT_TRUE(Contains(run.out, "  loans seen               5\n"));
  EXPECT_TRUE(Contains(run.out, "  loans updated            1"));

  // In the order of the loans, each loan's rows in the order of its rules;
  // PR-2 is held back and MM-1 belongs to another payroll type.
  EXPECT_EQ(
      Rows(db, "SELECT N_PRESTAMO || ' ' || CONCEPTO || ' ' || ROL FROM RESULT ORDER BY SEQ"),
      (std::vector<std::string>{"AN-1 KAN capital", "PR-1 INT interest", "PR-1 CAP capital",
                                "PR-1 SEG insurance", "PR-3 CAP capital", "PR-3 SEG insurance",
                                "PR-4 INT interest", "PR-4 CAP capital"}));
  // The ledger's pending amounts bound PR-1's capital: 10000 - 9500.
  EXPECT_EQ(Rows(db, "SELECT VALOR FROM RESULT WHERE N_PRESTAMO = 'PR-1' AND ROL = 'capital'"),
            std::vector<std::string>{"500.0"});
  EXPECT_EQ(Rows(db, "SELECT RUN, PERIODO, EMPLEADO FROM RESULT WHERE N_PRESTAMO = 'PR-4' LIMIT 1"),
            std::vector<std::string>{"1|P1|JOSÉ"});
  // Tracing is on for CAP: a start line for each of its loans, the control
  // line of the loan held back, the no-interest line of the new loan.
  const std::vector<std::string> trace =
      Rows(db, "SELECT N_PRESTAMO || ': ' || TEXTO FROM TRACE ORDER BY SEQ");
  ASSERT_EQ(trace.size(), 6u);
  EXPECT_EQ(trace[0], "PR-1:  INICIA PGDTaPR-1 EMPLEADO E-1  msp:f_inicio 01.01.2024");
  EXPECT_TRUE(trace[2].starts_with("PR-2:  FPAGAR$ 30.03.2025"));
  EXPECT_EQ(trace[5], "PR-4:  INICIA PGDTaPR-4 EMPLEADO JOSÉ  msp:f_inicio 01.09.2024");
  EXPECT_EQ(Rows(db, "SELECT F_ULT_INT, PER_I FROM MSP WHERE N_PRESTAMO = 'PR-3'"),
            std::vector<std::string>{"2025-03-01|15"});
  EXPECT_EQ(Rows(db,
                 "SELECT PERIODO, LOANS, ROWS, HELD, REJECTED, TRACES, TP_CALC_INT, "
                 "FINISHED IS NOT NULL, PLUGIN LIKE '%/libpgksi.so' FROM RUN"),
            std::vector<std::string>{"P1|5|8|1|0|6|D|1|1"});
}

TEST_F(RunTest, RerunReplacesTheEarlierResults) {
  const std::string db = NewFixture("rerun.db");
  // A first run that rejects a loan and stores the rest...
  Exec(db, "UPDATE MSP SET F_INICIO = '2025-02-30' WHERE N_PRESTAMO = 'PR-4'");
  ASSERT_EQ(Pgksi({"run", "--db", db, "--period", "P1", "--skip-invalid"}).code, 0);
  // ...then the input is mended and changed, and the period runs again.
  const char* const mend =
      "UPDATE MSP SET F_INICIO = '2024-09-01' WHERE N_PRESTAMO = 'PR-4';"
      "UPDATE SLD SET SALDO = 2000 WHERE N_PRESTAMO = 'PR-1'";
  Exec(db, mend);
  Exit rerun = Pgksi({"run", "--db", db, "--period", "P1"});
  ASSERT_EQ(rerun.code, 0) << rerun.err;

  // The same as a single run of the mended input.
  const std::string fresh = NewFixture("fresh.db");
  Exec(fresh, mend);
  ASSERT_EQ(Pgksi({"run", "--db", fresh, "--period", "P1"}).code, 0);
  EXPECT_EQ(Rows(db, kStoredRows), Rows(fresh, kStoredRows));
  EXPECT_EQ(Rows(db, "SELECT count(*) FROM RUN"), std::vector<std::string>{"1"});
  EXPECT_EQ(Rows(db, "SELECT count(*) FROM REJECTED"), std::vector<std::string>{"0"});
  // The rerun has an ID of its own: an ID names one run only.
  EXPECT_EQ(Rows(db, "SELECT ID FROM RUN"), std::vector<std::string>{"2"});
}

// Rows of another period that name the run of P1 (as only a hand-made edit
// leaves them): a rerun of P1 would leave them referring to no run, and is
// refused, with nothing written, whichever of its tables holds them.
TEST_F(RunTest, RerunThatWouldLeaveRowsReferringToNoRunIsRefused) {
  const std::string base = NewFixture("referred.db");
  ASSERT_EQ(Pgksi({"run", "--db", base, "--period", "P1"}).code, 0);
  const struct {
    const char* table;
    const char* insert;
  } cases[] = {
      {"RESULT", "INSERT INTO RESULT (RUN, PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR, SEQ) "
                 "VALUES (1, 'P2', 'E-1', 'PR-1', 'CAP', 1, 99)"},
      {"TRACE", "INSERT INTO TRACE (RUN, PERIODO, SEQ, N_PRESTAMO, TEXTO) "
                "VALUES (1, 'P2', 99, 'PR-1', 'x')"},
      {"REJECTED", "INSERT INTO REJECTED (RUN, PERIODO, N_PRESTAMO, TABLA, CLAVE, PROBLEMA) "
                   "VALUES (1, 'P2', 'PR-1', 'MSP', 'k', 'p')"},
      {"WARNING", "INSERT INTO WARNING (RUN, PERIODO, TABLA, CLAVE, PROBLEMA) "
                  "VALUES (1, 'P2', 'MSP', 'k', 'p')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string db = PathOf(std::string("referred-") + c.table + ".db");
    std::filesystem::copy_file(base, db);
    Exec(db, c.insert);
    const std::string before = DumpTables(db);
    Exit run = Pgksi({"run", "--db", db, "--period", "P1"});
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_TRUE(Contains(run.err, std::string(c.table) +
                                      " holds rows of another period that refer to run 1 of "
                                      "period 'P1', which this run replaces"))
        << run.err;
    EXPECT_EQ(DumpTables(db), before);
  }
}

// A RUN row with the largest ID there can be: the next run cannot be
// numbered, and says so instead of failing on the key.
TEST_F(RunTest, NoIdLeftForARunIsRefusedWithAMessage) {
  const std::string db = NewFixture("full-ids.db");
  Exec(db, "INSERT INTO RUN (ID, PERIODO, STARTED) VALUES (9223372036854775807, 'P1', "
           "'2025-01-01T00:00:00Z')");
  Exit run = Pgksi({"run", "--db", db, "--period", "P1"});
  EXPECT_EQ(run.code, 2);
  EXPECT_TRUE(Contains(run.err, "RUN holds a row with ID 9223372036854775807")) << run.err;
  EXPECT_EQ(Rows(db, "SELECT count(*) FROM RESULT"), std::vector<std::string>{"0"});
}

TEST_F(RunTest, DryRunCalculatesAndWritesNothing) {
  const std::string db = NewFixture();
  const std::string before = DumpTables(db);
  const std::string csv = PathOf("dry.csv");
  Exit dry = Pgksi({"run", "--db", db, "--period", "P1", "--dry-run", "--csv", csv});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_TRUE(Contains(dry.out, "dry run, nothing stored"));
  EXPECT_EQ(DumpTables(db), before);

  // It reports what the run stores, and its CSV holds the run's rows.
  Exit run = Pgksi({"run", "--db", db, "--period", "P1"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(Counts(dry.out), Counts(run.out));
  Exit exported = Pgksi({"export", "--db", db, "results", "--period", "P1"});
  ASSERT_EQ(exported.code, 0) << exported.err;
  EXPECT_EQ(ReadFile(csv), exported.out);
  EXPECT_FALSE(std::filesystem::exists(csv + ".tmp"));
}

TEST_F(RunTest, RefusesWhatCannotBeRunAndWritesNothing) {
  const std::string db = NewFixture();
  const std::string no_payroll = PathOf("other.db");
  Exec(no_payroll, "CREATE TABLE T (X)");

  struct Refusal {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {{"--db", db, "--period", "P9"}, 2, "pgksi run: no period 'P9' in CPR\n"},
      {{"--db", PathOf("missing.db"), "--period", "P1"}, 2, "missing.db: no such file"},
      {{"--db", no_payroll, "--period", "P1"}, 2, "not a payroll database"},
      {{"--db", db, "--period", "P1", "--plugin", PathOf("none.so")},
       1,
       "pgksi run: cannot load plug-in"},
  };
  const std::string before = DumpTables(db);
  for (const Refusal& r : refusals) {
    std::vector<std::string> args{"run"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    Exit run = Pgksi(args);
    EXPECT_EQ(run.code, r.code) << r.message;
    EXPECT_TRUE(Contains(run.err, r.message));
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(DumpTables(db), before);
  EXPECT_FALSE(std::filesystem::exists(PathOf("missing.db")));
}

TEST_F(RunTest, ReadOnlyDatabaseIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
  const std::string db = NewFixture();
  ASSERT_EQ(chmod(db.c_str(), 0444), 0);
  Exit run = Pgksi({"run", "--db", db, "--period", "P1"});
  EXPECT_EQ(run.code, 2);
  EXPECT_TRUE(Contains(run.err, "read-only"));
  // A dry run only reads.
  EXPECT_EQ(Pgksi({"run", "--db", db, "--period", "P1", "--dry-run"}).code, 0);
}

TEST_F(RunTest, LockedDatabaseFailsWithoutWriting) {
  const std::string db = NewFixture();
  const std::string before = DumpTables(db);
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  Exit run = Pgksi({"run", "--db", db, "--period", "P1"});
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(Contains(run.err, "is locked by another connection"));
  EXPECT_EQ(DumpTables(db), before);
}

}  // namespace
}  // namespace pgksi::payroll
