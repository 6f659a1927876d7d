// pgksi_pg_floor URI PERIOD ROWS: what a PostgreSQL payroll database must
// do at least for a run of PERIOD, timed on the run's own database (URI is a
// libpq connection URI or keyword string; the password comes from libpq's
// environment or password file).
//
// One set-based query reads the pending ledger amounts of every loan of the
// period's payroll type (the marked rows with a positive amount, VALOR less
// APLICADO, as the capital rule sums them), and ROWS result rows are written
// into RESULT as it streams, spread evenly over the loans, in one
// transaction that commits. The query streams through a cursor, a batch of
// rows at a time, and each batch's result rows go in by one COPY: memory
// stays flat in the number of loans, and the round trips (two a batch) are
// few. The rows go to a RUN row of their own, deleted again afterwards
// (untimed), so the database is left as it was.
//
// Prints one line of key=value pairs: loans, rows, query_s (the query alone,
// run once before), floor_s (query and writes, commit included).
#include <libpq-fe.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

constexpr const char* kPendingSql =
    "SELECT M.EMPLEADO, M.N_PRESTAMO, coalesce(sum(CASE WHEN trim(L.MARCA) <> '' AND "
    "L.VALOR > 0 THEN L.VALOR - L.APLICADO END), 0) "
    "FROM MSP M LEFT JOIN LIB L ON L.EMPLEADO = M.EMPLEADO AND L.N_PRESTAMO = M.N_PRESTAMO "
    "WHERE M.TIPO_NOMINA = $1 GROUP BY M.N_PRESTAMO, M.EMPLEADO ORDER BY M.N_PRESTAMO";

// Loans fetched a batch: some megabytes of rows in memory at a time, and
// 100 batches for a million loans.
constexpr int kFetchRows = 10000;

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs `sql` with text parameters; throws naming the statement and the
// server's message unless it ends in `expected`.
Result Exec(PGconn* conn, const std::string& sql, std::initializer_list<std::string> params = {},
            ExecStatusType expected = PGRES_COMMAND_OK) {
  const char* values[4] = {};
  int n = 0;
  for (const std::string& p : params) values[n++] = p.c_str();
  Result result(PQexecParams(conn, sql.c_str(), n, nullptr, values, nullptr, nullptr, 0),
                &PQclear);
  if (PQresultStatus(result.get()) != expected) {
    throw std::runtime_error(sql.substr(0, 60) + ": " + PQerrorMessage(conn));
  }
  return result;
}

// Appends `text` as a field of COPY's text format.
void AppendCopyText(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
}

template <typename Number>
void AppendNumber(std::string& out, Number value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// Streams the period's loans with their pending sums through a cursor,
// calling on_batch(batch) for each fetched batch; returns the loans read.
// Runs inside the caller's transaction.
template <typename OnBatch>
long long ReadPending(PGconn* conn, const std::string& type, OnBatch on_batch) {
  // A cursor is planned for its first rows unless told otherwise; this one
  // is read to the end.
  Exec(conn, "SET LOCAL cursor_tuple_fraction = 1");
  Exec(conn, std::string("DECLARE pending NO SCROLL CURSOR FOR ") + kPendingSql, {type});
  const std::string fetch = "FETCH " + std::to_string(kFetchRows) + " FROM pending";
  long long loans = 0;
  for (;;) {
    Result batch = Exec(conn, fetch, {}, PGRES_TUPLES_OK);
    const int n = PQntuples(batch.get());
    if (n == 0) break;
    on_batch(batch.get());
    loans += n;
  }
  Exec(conn, "CLOSE pending");
  return loans;
}

// Sends `rows` (COPY text format) into RESULT.
void CopyResults(PGconn* conn, const std::string& rows) {
  Exec(conn,
       "COPY RESULT (RUN, PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR, SEQ, ROL) FROM STDIN",
       {}, PGRES_COPY_IN);
  if (PQputCopyData(conn, rows.data(), static_cast<int>(rows.size())) != 1 ||
      PQputCopyEnd(conn, nullptr) != 1) {
    throw std::runtime_error(std::string("COPY RESULT: ") + PQerrorMessage(conn));
  }
  Result end(PQgetResult(conn), &PQclear);
  if (PQresultStatus(end.get()) != PGRES_COMMAND_OK) {
    throw std::runtime_error(std::string("COPY RESULT: ") + PQerrorMessage(conn));
  }
  while (PGresult* more = PQgetResult(conn)) PQclear(more);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pgksi_pg_floor URI PERIOD ROWS\n");
    return 2;
  }
  const std::string period = argv[2];
  const long long rows = std::atoll(argv[3]);
  std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(argv[1]), &PQfinish);
  PGconn* conn = connection.get();
  if (PQstatus(conn) != CONNECTION_OK) {
    // libpq's message names host and port, never the password.
    std::fprintf(stderr, "pgksi_pg_floor: cannot connect: %s", PQerrorMessage(conn));
    return 1;
  }
  try {
    Result type_row =
        Exec(conn, "SELECT TIPO_NOMINA FROM CPR WHERE CODIGO = $1", {period}, PGRES_TUPLES_OK);
    if (PQntuples(type_row.get()) != 1) {
      std::fprintf(stderr, "pgksi_pg_floor: no period %s in CPR\n", period.c_str());
      return 2;
    }
    const std::string type = PQgetvalue(type_row.get(), 0, 0);

    // The query alone.
    double sum = 0;
    auto started = std::chrono::steady_clock::now();
    Exec(conn, "BEGIN READ ONLY");
    const long long loans = ReadPending(conn, type, [&](PGresult* batch) {
      for (int i = 0, n = PQntuples(batch); i < n; ++i) sum += std::strtod(PQgetvalue(batch, i, 2), nullptr);
    });
    Exec(conn, "COMMIT");
    const double query_s = Seconds(started);
    if (sum < 0) std::fprintf(stderr, "(negative pending total)\n");

    // The query and the writes, in one transaction.
    started = std::chrono::steady_clock::now();
    Exec(conn, "BEGIN");
    Result next = Exec(conn, "SELECT coalesce(max(ID), 0) + 1 FROM RUN", {}, PGRES_TUPLES_OK);
    const std::string run = PQgetvalue(next.get(), 0, 0);
    Exec(conn,
         "INSERT INTO RUN (ID, PERIODO, STARTED, TP_CALC_INT, PLUGIN) "
         "VALUES ($1, $2, '2000-01-01T00:00:00Z', 'N', 'floor')",
         {run, period});
    std::string prefix = run + "\t";
    AppendCopyText(prefix, period);
    prefix += "\t";
    long long loan = 0, written = 0;
    std::string copy;
    ReadPending(conn, type, [&](PGresult* batch) {
      copy.clear();
      for (int i = 0, n = PQntuples(batch); i < n; ++i) {
        ++loan;
        // Rows spread evenly: after loan i, rows * i / loans of them are
        // written.
        const long long due = loans > 0 ? rows * loan / loans : 0;
        for (; written < due; ++written) {
          copy += prefix;
          AppendCopyText(copy, PQgetvalue(batch, i, 0));
          copy += "\t";
          AppendCopyText(copy, PQgetvalue(batch, i, 1));
          copy += "\tKFLR\t";
          AppendNumber(copy, std::strtod(PQgetvalue(batch, i, 2), nullptr));
          copy += "\t";
          AppendNumber(copy, written + 1);
          copy += "\tcapital\n";
        }
      }
      if (!copy.empty()) CopyResults(conn, copy);
    });
    Exec(conn, "COMMIT");
    const double floor_s = Seconds(started);

    Exec(conn, "BEGIN");
    Exec(conn, "DELETE FROM RESULT WHERE RUN = $1", {run});
    Exec(conn, "DELETE FROM RUN WHERE ID = $1", {run});
    Exec(conn, "COMMIT");
    std::printf("loans=%lld rows=%lld query_s=%.3f floor_s=%.3f\n", loans, rows, query_s, floor_s);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pgksi_pg_floor: %s", e.what());
    return 1;
  }
  return 0;
}
