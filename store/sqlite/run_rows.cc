// A worker's row file (store/run_rows.h) as an SQLite file: two tables keyed
// by K, the chunk's number in the high 32 bits and the row's place in the
// chunk (from 1) in the low ones, so that a chunk's rows are one range of
// the key, in their order. The file is a scratch copy for the parent to
// read once: no journal and no syncing, since a failed run throws it away.
#include "store/run_rows.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.h"

namespace pgksi::payroll {

struct RunRowsWriter::Impl {
  std::string path;
  sqlite3* db = nullptr;
  sqlite3_stmt* result = nullptr;
  sqlite3_stmt* trace = nullptr;
  std::int64_t chunk_key = 0;  // the chunk's number << 32
  std::int64_t results = 0;    // rows of the chunk so far
  std::int64_t traces = 0;
  bool open = false;  // a transaction is open

  // Also when the constructor fails part-way (a full folder): the
  // connection and its statements go with the Impl.
  ~Impl() {
    sqlite3_finalize(result);
    sqlite3_finalize(trace);
    sqlite3_close_v2(db);
  }

  [[noreturn]] void Fail(const std::string& what) const {
    throw Error(ErrorKind::kFailure, "the row file " + path + " of a worker, " + what + ": " +
                                         (db != nullptr ? sqlite3_errmsg(db) : "no memory"));
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }
  void Begin() {
    if (!open) Exec("BEGIN");
    open = true;
  }
  void Step(sqlite3_stmt* stmt, const char* what) {
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) Fail(what);
  }
};

namespace {

void BindText(sqlite3_stmt* stmt, int index, std::string_view text) {
  sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

RunRowsWriter::RunRowsWriter(const std::string& path) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.path = path;
  if (sqlite3_open_v2(path.c_str(), &m.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    m.Fail("opening it");
  }
  m.Exec("PRAGMA journal_mode = OFF");
  m.Exec("PRAGMA synchronous = OFF");
  // Once open here (and in the parent, which attached it before starting the
  // workers), the file needs no name: a run killed from now on leaves none.
  if (unlink(path.c_str()) != 0) {
    throw Error(ErrorKind::kFailure,
                "the row file " + path + " of a worker cannot be removed: " + std::strerror(errno));
  }
  m.Exec("CREATE TABLE RESULT_ROWS (K INTEGER PRIMARY KEY, EMPLEADO TEXT, N_PRESTAMO TEXT, "
         "CONCEPTO TEXT, VALOR REAL, ROL TEXT)");
  m.Exec("CREATE TABLE TRACE_ROWS (K INTEGER PRIMARY KEY, N_PRESTAMO TEXT, TEXTO TEXT)");
  if (sqlite3_prepare_v2(m.db,
                         "INSERT INTO RESULT_ROWS (K, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR, ROL) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                         -1, &m.result, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(m.db, "INSERT INTO TRACE_ROWS (K, N_PRESTAMO, TEXTO) VALUES (?1, ?2, ?3)",
                         -1, &m.trace, nullptr) != SQLITE_OK) {
    m.Fail("preparing its statements");
  }
}

RunRowsWriter::~RunRowsWriter() = default;

void RunRowsWriter::BeginChunk(std::uint32_t chunk) {
  Impl& m = *impl_;
  m.chunk_key = static_cast<std::int64_t>(chunk) << 32;
  m.results = 0;
  m.traces = 0;
}

void RunRowsWriter::AddResult(std::string_view empleado, std::string_view n_prestamo,
                              std::string_view concepto, double valor, std::string_view rol) {
  Impl& m = *impl_;
  m.Begin();
  sqlite3_bind_int64(m.result, 1, m.chunk_key + ++m.results);
  BindText(m.result, 2, empleado);
  BindText(m.result, 3, n_prestamo);
  BindText(m.result, 4, concepto);
  sqlite3_bind_double(m.result, 5, valor);
  BindText(m.result, 6, rol);
  m.Step(m.result, "adding a result row");
}

void RunRowsWriter::AddTrace(std::string_view n_prestamo, std::string_view texto) {
  Impl& m = *impl_;
  m.Begin();
  sqlite3_bind_int64(m.trace, 1, m.chunk_key + ++m.traces);
  BindText(m.trace, 2, n_prestamo);
  BindText(m.trace, 3, texto);
  m.Step(m.trace, "adding a trace record");
}

void RunRowsWriter::EndChunk() {
  Impl& m = *impl_;
  if (!m.open) return;
  m.open = false;
  m.Exec("COMMIT");
}

}  // namespace pgksi::payroll
