// pgksi_floor DB PERIOD ROWS: what the database must do at least for a run
// of PERIOD, timed on the run's own database.
//
// One set-based query reads the pending ledger amounts of every loan of the
// period's payroll type (the marked rows with a positive amount, VALOR less
// APLICADO, as the capital rule sums them), and ROWS result rows are written
// into RESULT while it streams, spread evenly over the loans, in one write
// transaction that commits. The rows go to a RUN row of their own, deleted
// again afterwards (untimed), so the database is left as it was. ROWS is the
// number of result rows that the measured run stored.
//
// Prints one line of key=value pairs: loans, rows, query_s (the query alone,
// run once before), floor_s (query and writes, commit included).
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/database.h"
#include "base/error.h"

namespace {

using pgksi::payroll::Database;
using pgksi::payroll::Statement;
using pgksi::payroll::Transaction;

constexpr const char* kPendingSql =
    "SELECT M.EMPLEADO, M.N_PRESTAMO, total(CASE WHEN trim(L.MARCA) <> '' AND L.VALOR > 0 "
    "THEN L.VALOR - L.APLICADO END) "
    "FROM MSP M LEFT JOIN LIB L ON L.EMPLEADO = M.EMPLEADO AND L.N_PRESTAMO = M.N_PRESTAMO "
    "WHERE M.TIPO_NOMINA = ?1 GROUP BY M.N_PRESTAMO ORDER BY M.N_PRESTAMO";

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string PayrollType(Database& db, const std::string& period) {
  Statement s(db, "SELECT TIPO_NOMINA FROM CPR WHERE CODIGO = ?1");
  s.BindText(1, period);
  if (!s.Step()) {
    throw pgksi::payroll::Error(pgksi::payroll::ErrorKind::kBadInput, "no period " + period);
  }
  return std::string(s.Text(0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pgksi_floor DB PERIOD ROWS\n");
    return 2;
  }
  const std::string period = argv[2];
  const long long rows = std::atoll(argv[3]);
  // As `pgksi run` sets SQLite up.
  sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  try {
    Database db = Database::Open(argv[1]);
    const std::string type = PayrollType(db, period);

    // The query alone.
    long long loans = 0;
    double query_s = 0;
    {
      Transaction read(db, Transaction::Kind::kRead);
      Statement pending(db, kPendingSql);
      const auto started = std::chrono::steady_clock::now();
      pending.BindText(1, type);
      double sum = 0;
      while (pending.Step()) {
        ++loans;
        sum += pending.Real(2);
      }
      query_s = Seconds(started);
      if (sum < 0) std::fprintf(stderr, "(negative pending total)\n");
    }

    // The query and the writes, in one transaction.
    std::int64_t run = 0;
    const auto started = std::chrono::steady_clock::now();
    {
      Transaction write(db, Transaction::Kind::kWrite);
      Statement next(db, "SELECT coalesce(max(ID), 0) + 1 FROM RUN");
      next.Step();
      run = next.Int(0);
      next.Reset();
      Statement add_run(db,
                        "INSERT INTO RUN (ID, PERIODO, STARTED, TP_CALC_INT, PLUGIN) "
                        "VALUES (?1, ?2, '2000-01-01T00:00:00Z', 'N', 'floor')");
      add_run.BindInt(1, run).BindText(2, period);
      add_run.Step();
      Statement insert(db,
                       "INSERT INTO RESULT (RUN, PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR, "
                       "SEQ, ROL) VALUES (?1, ?2, ?3, ?4, 'KFLR', ?5, ?6, 'capital')");
      Statement pending(db, kPendingSql);
      pending.BindText(1, type);
      long long loan = 0, written = 0;
      while (pending.Step()) {
        ++loan;
        // Rows spread evenly: after loan i, rows * i / loans of them are
        // written.
        const long long due = loans > 0 ? rows * loan / loans : 0;
        for (; written < due; ++written) {
          insert.BindInt(1, run).BindText(2, period).BindText(3, pending.Text(0));
          insert.BindText(4, pending.Text(1)).BindReal(5, pending.Real(2));
          insert.BindInt(6, written + 1);
          insert.Step();
          insert.Reset();
        }
      }
      write.Commit("floor of a run (bench)");
    }
    const double floor_s = Seconds(started);

    {
      Transaction clean(db, Transaction::Kind::kWrite);
      Statement drop_rows(db, "DELETE FROM RESULT WHERE RUN = ?1");
      drop_rows.BindInt(1, run);
      drop_rows.Step();
      Statement drop_run(db, "DELETE FROM RUN WHERE ID = ?1");
      drop_run.BindInt(1, run);
      drop_run.Step();
      clean.Commit("floor of a run undone (bench)");
    }
    std::printf("loans=%lld rows=%lld query_s=%.3f floor_s=%.3f\n", loans, rows, query_s, floor_s);
  } catch (const pgksi::payroll::Error& e) {
    std::fprintf(stderr, "pgksi_floor: %s\n", e.what());
    return 1;
  }
  return 0;
}
