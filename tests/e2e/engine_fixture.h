// Shared set-up of the engine's end-to-end tests: a small payroll database
// built from SQL, the pgksi program run as a child process, and dumps of a
// database's tables to compare states.
#ifndef PGKSI_TESTS_E2E_ENGINE_FIXTURE_H_
#define PGKSI_TESTS_E2E_ENGINE_FIXTURE_H_

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "store/database.h"
#include "tests/e2e/payroll_test_util.h"

extern char** environ;

namespace pgksi::payroll::testing {

inline std::string BinaryPath(const std::string& name) {
  return std::string(PGKSI_BINARY_DIR) + "/bin/" + name;
}

struct Exit {
  int code = -1;    // the exit code, or -1 when a signal ended the program
  std::string out;  // standard output
  std::string err;  // standard error
};

// The payroll the tests start from. Two payroll types; periods P1 (1 to 15
// March 2025) and P2 (16 to 31 March) of QUI and M1 of MEN; the day-count
// interest method; payment control and tracing on for the capital concept
// CAP. The loans of QUI:
//   PR-1  mode A, base J, all three rows; two marked ledger rows pending
//         9500 of its balance of 10000 bound its capital to 500
//   PR-2  amortized every 30 days: held back in P1, due in P2
//   PR-3  new: the day-count method fills F_ULT_INT and PER_I, no interest
//   PR-4  Latin-1 texts (JOSÉ, a marker CESANTÍA) through the ledger
//   AN-1  a concept without interest or insurance: a capital row only
// and MM-1 of MEN, which no run of QUI calculates.
inline constexpr const char* kFixtureSql = R"sql(
INSERT INTO TNM (CODIGO, DESCRIPCION, DIAS, FAC_SEG, DIV_SEG) VALUES
  ('QUI', 'Quincenal', 15, 1, 30), ('MEN', 'Mensual', 30, 1, 30);
INSERT INTO CPR (CODIGO, TIPO_NOMINA, F_INI, F_FIN) VALUES
  ('P1', 'QUI', '2025-03-01', '2025-03-15'), ('P2', 'QUI', '2025-03-16', '2025-03-31'),
  ('M1', 'MEN', '2025-03-01', '2025-03-31');
INSERT INTO CMP (CODIGO, DESCRIPCION, CPT_CAPITAL, CPT_INTERES, CPT_SEGURO, EXCLUIDO, TOPE_SEG)
  VALUES ('PRE', 'Préstamo', 'CAP', 'INT', 'SEG', 0, 0), ('ANT', 'Anticipo', 'KAN', '', '', 0, 0);
INSERT INTO VSV (NOMBRE, VALOR) VALUES ('MSP:TpCalcInt', 'D');
INSERT INTO VCP (CONCEPTO, NOMBRE, VALOR) VALUES
  ('CAP', 'Msp:CtlPag', 'S'), ('CAP', 'Msp:DebugPgKSI', '1');
INSERT INTO MSP (N_PRESTAMO, EMPLEADO, CONCEPTO, TIPO_NOMINA, F_INICIO, VALOR, AMORTIZACION,
                 TP_CUOTA, TASA, PER_I, F_ULT_DSCTO, F_ULT_INT, CUOTA, TASA_SEG, BASE_INT) VALUES
  ('PR-1', 'E-1', 'PRE', 'QUI', '2024-01-01', 100000, 15, 'A', 12, 15, '2025-02-28',
   '2025-02-28', 1000, 1.5, 'J'),
  ('PR-2', 'E-2', 'PRE', 'QUI', '2024-06-01', 50000, 30, 'V', 18, 30, '2025-02-28',
   '2025-02-28', 2500, 0, 'C'),
  ('PR-3', 'E-3', 'PRE', 'QUI', '2025-03-01', 20000, 15, 'A', 24, 0, NULL, NULL, 900, 1, 'J'),
  ('PR-4', 'JOSÉ', 'PRE', 'QUI', '2024-09-01', 8000, 15, 'A', 10, 15, '2025-02-28',
   '2025-02-28', 700, 0, 'J'),
  ('AN-1', 'E-1', 'ANT', 'QUI', '2025-01-01', 3000, 15, 'A', 0, 15, '2025-02-28', NULL, 500, 0,
   ''),
  ('MM-1', 'E-9', 'PRE', 'MEN', '2024-01-01', 9000, 30, 'A', 12, 30, '2025-02-28',
   '2025-02-28', 800, 0, 'J');
INSERT INTO SLD (N_PRESTAMO, CONCEPTO, SALDO) VALUES
  ('PR-1', 'CAP', 10000), ('PR-2', 'CAP', 40000), ('PR-3', 'CAP', 20000), ('PR-4', 'CAP', 5000),
  ('AN-1', 'KAN', 1500), ('MM-1', 'CAP', 9000);
INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, VALOR, APLICADO, MARCA) VALUES
  ('E-1', 'PR-1', '2025-01-31', 8000, 500, 'X'), ('E-1', 'PR-1', '2025-02-15', 2000, 0, 'Y'),
  ('E-1', 'PR-1', '2025-02-20', 900, 900, ''), ('JOSÉ', 'PR-4', '2025-02-01', 4800, 0, 'CESANTÍA'),
  ('E-1', 'AN-1', NULL, 100, 0, 'X');
)sql";

// The loans of QUI, in the order of a run.
inline const std::vector<std::string> kFixtureLoans = {"AN-1", "PR-1", "PR-2", "PR-3", "PR-4"};

class EngineTest : public ScratchTest {
 protected:
  // A new database holding the fixture payroll; returns its path.
  std::string NewFixture(const std::string& name = "payroll.db") const {
    Database db = NewDatabase(name);
    db.Exec(kFixtureSql);
    return PathOf(name);
  }

  // Runs bin/pgksi with `args`, standard input from `input`.
  Exit Pgksi(const std::vector<std::string>& args, const std::string& input = "") const {
    const std::string in = WriteFile("stdin.txt", input);
    const std::string out = PathOf("stdout.txt");
    const std::string err = PathOf("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string program = BinaryPath("pgksi");
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    Exit result;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start " << program;
      posix_spawn_file_actions_destroy(&actions);
      return result;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
  }
};

// Runs `sql` on the database at `path` the way another program could: on a
// connection of its own, without the engine's foreign key checks.
inline void Exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << sql << ": " << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

// Every row of every table of the database at `path` but the audit, one
// line per row, each table in a fixed order: two databases with the same
// dump hold the same data. Opens the file for writing, as a run's next user would, so
// that a journal left by a killed run is rolled back first.
inline std::string DumpTables(const std::string& path) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path;
    sqlite3_close(db);
    return out;
  }
  sqlite3_stmt* tables = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name", -1,
                     &tables, nullptr);
  while (sqlite3_step(tables) == SQLITE_ROW) {
    const std::string table = reinterpret_cast<const char*>(sqlite3_column_text(tables, 0));
    // The audit records each attempt, stored or not (store/audit.h): it is
    // not the payroll's data that a command changes or leaves alone.
    if (table == "AUDIT") continue;
    out += "== " + table + "\n";
    sqlite3_stmt* rows = nullptr;
    const std::string sql = "SELECT * FROM \"" + table + "\"";
    sqlite3_prepare_v2(db, sql.c_str(), -1, &rows, nullptr);
    std::vector<std::string> lines;
    while (sqlite3_step(rows) == SQLITE_ROW) {
      std::string line;
      for (int i = 0; i < sqlite3_column_count(rows); ++i) {
        const unsigned char* text = sqlite3_column_text(rows, i);
        line += (i ? "|" : "") + (text ? std::string(reinterpret_cast<const char*>(text)) : "NULL");
      }
      lines.push_back(line);
    }
    sqlite3_finalize(rows);
    std::sort(lines.begin(), lines.end());
    for (const std::string& line : lines) out += line + "\n";
  }
  sqlite3_finalize(tables);
  sqlite3_close(db);
  return out;
}

// The rows of `sql` on the database at `path`, one string per row, columns
// joined with '|'.
inline std::vector<std::string> Rows(const std::string& path, const std::string& sql) {
  Database db = Database::Open(path, {.mode = OpenMode::kRead});
  Statement statement(db, sql);
  std::vector<std::string> rows;
  while (statement.Step()) {
    std::string row;
    for (int i = 0; i < statement.column_count(); ++i) {
      row += (i ? "|" : "") +
             (statement.IsNull(i) ? std::string("NULL") : std::string(statement.Text(i)));
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace pgksi::payroll::testing

#endif  // PGKSI_TESTS_E2E_ENGINE_FIXTURE_H_
