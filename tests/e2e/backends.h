// The engine on both databases: a payroll copied from an SQLite file into a
// PostgreSQL database of its own, and what a user sees of a database (the
// CSV of `pgksi export` of every table) to compare the two byte for byte.
#ifndef PGKSI_TESTS_E2E_BACKENDS_H_
#define PGKSI_TESTS_E2E_BACKENDS_H_

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/engine_fixture.h"
#include "tests/e2e/postgres_test_util.h"

namespace pgksi::payroll::testing {

// The tables a payroll team fills, in the order they are imported.
inline const std::vector<std::string> kImportedTables = {"TNM", "CPR", "CMP", "MSP",
                                                         "LIB", "VSV", "VCP", "SLD"};

// An engine test that may also have a PostgreSQL database of its own: a
// test that uses server_db() starts with PGKSI_SKIP_WITHOUT_POSTGRES(), so
// that it is skipped, with the reason, without a test server.
class BackendsTest : public EngineTest {
 protected:
  void TearDown() override {
    server_.reset();
    EngineTest::TearDown();
  }

  // The test's database on the server, made at the first call.
  const std::string& server_db() const {
    if (server_ == nullptr) server_ = std::make_unique<ScratchPostgresDatabase>(*TestPostgresUri());
    return server_->uri();
  }

  // Runs pgksi and expects it to succeed.
  Exit Ok(const std::vector<std::string>& args) const {
    Exit e = Pgksi(args);
    EXPECT_EQ(e.code, 0) << "pgksi " << args[0] << ": " << e.err;
    return e;
  }

  // The server database made empty with the payroll's tables and the
  // currency of the SQLite file `from`, then filled with its rows, through
  // CSV, as a team moves its payroll.
  void CopyPayroll(const std::string& from, const std::string& to) const {
    std::vector<std::string> demo = {"demo", "--db", to, "--empty", "--force"};
    for (const std::string& currency :
         Rows(from, "SELECT VALOR FROM META WHERE NOMBRE = 'currency'")) {
      demo.insert(demo.end(), {"--currency", currency});
    }
    Ok(demo);
    for (const std::string& table : kImportedTables) {
      const std::string file = PathOf(table + ".csv");
      Ok({"export", "--db", from, table, "-o", file});
      Ok({"import", "--db", to, table, file});
    }
  }

  // What a user sees of the database: every table as `pgksi export` writes
  // it, the runs without their times, and the results of the latest runs.
  std::string Seen(const std::string& db) const {
    std::string out;
    for (const char* table : {"TNM", "CPR", "CMP", "MSP", "LIB", "VSV", "VCP", "SLD", "RESULT",
                              "TRACE", "REJECTED", "results", "held-back"}) {
      out += std::string("== ") + table + "\n" + Ok({"export", "--db", db, table}).out;
    }
    // META but for the count of changes, which an import advances.
    out += "== META\n";
    for (const std::string& row :
         Rows(db, "SELECT NOMBRE, VALOR FROM META WHERE NOMBRE <> 'change_count' ORDER BY NOMBRE")) {
      out += row + "\n";
    }
    out += "== RUN\n";
    for (const std::string& row :
         Rows(db, "SELECT ID, PERIODO, TP_CALC_INT, LOANS, ROWS, HELD, REJECTED, TRACES, "
                  "WARNINGS FROM RUN ORDER BY ID")) {
      out += row + "\n";
    }
    out += "== CHANGE_LOG\n";
    for (const std::string& row :
         Rows(db, "SELECT SEQ, KIND, PERIODO, TABLA, N_PRESTAMO, CONCEPTO, COLUMNA, ANTES, "
                  "DESPUES FROM CHANGE_LOG ORDER BY SEQ")) {
      out += row + "\n";
    }
    return out;
  }

  mutable std::unique_ptr<ScratchPostgresDatabase> server_;
};

}  // namespace pgksi::payroll::testing

#endif  // PGKSI_TESTS_E2E_BACKENDS_H_
