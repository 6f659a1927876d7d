#include "store/sqlite/ledger.h"

#include <sqlite3.h>

#include <climits>
#include <cstdint>
#include <string>

#include "base/latin1.h"
#include "store/ledger_statement.h"

namespace pgksi::payroll {
namespace {

// Marca reaches LIB:Marca with at most this many characters.
constexpr std::size_t kMarcaChars = 10;

// How much of the text after a first statement an error message quotes.
constexpr std::size_t kQuotedTail = 40;

// Characters that may follow the first statement: whitespace runs nothing.
bool OnlyBlanks(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

// Index of the result column `name` (compared without regard to case), or
// -1 when the statement has none.
int FindColumn(sqlite3_stmt* stmt, const char* name) {
  const int n = sqlite3_column_count(stmt);
  for (int i = 0; i < n; ++i) {
    const char* column = sqlite3_column_name(stmt, i);
    if (column != nullptr && sqlite3_stricmp(column, name) == 0) return i;
  }
  return -1;
}

}  // namespace

struct SqliteLedger::Impl {
  sqlite3* db;
  LedgerMode mode = LedgerMode::kPrepared;
  sqlite3_stmt* stmt = nullptr;  // the last query, while it has rows left
  bool row_pending = false;      // stmt holds a row that Next has not yet read
  int valor = -1;
  int aplicado = -1;
  int marca = -1;

  // kPrepared: the per-loan statement, prepared once and reset between
  // loans. While `stmt` is `kept`, the query runs on it.
  sqlite3_stmt* kept = nullptr;
  int kept_valor = -1;
  int kept_aplicado = -1;
  int kept_marca = -1;
  int kept_prepares = -1;  // SQLite's count of re-preparations when the columns were found
  std::uint64_t prepared_runs = 0;
  // The bound values: host texts from the statement, then their UTF-8 form,
  // which the kept statement reads in place (SQLITE_STATIC) while it runs.
  std::string empleado, n_prestamo;
  std::string empleado_utf8, n_prestamo_utf8;

  void Finish() {
    if (stmt == kept) {
      if (stmt != nullptr) sqlite3_reset(stmt);  // ends its read; kept for the next loan
    } else {
      sqlite3_finalize(stmt);
    }
    stmt = nullptr;
    row_pending = false;
  }

  // Fails the query with SQLite's texts for `code`. Reads the message before
  // the statement is finalized, which may reset it.
  bool Fail(int code, std::string& error, std::string& driver_error) {
    error = latin1::FromUtf8Lossy(sqlite3_errstr(code));
    driver_error = latin1::FromUtf8Lossy(sqlite3_errmsg(db));
    Finish();
    return false;
  }

  bool RunPlain(std::string_view statement, std::string& error, std::string& driver_error);
  bool RunKept();
};

// Runs the per-loan statement whose values MatchLedgerStatement left in
// `empleado` and `n_prestamo` on the kept statement. False on any failure,
// with no query open: the caller then runs the text as it came, so that what
// the plug-in sees of a failure is exactly what the text gives.
bool SqliteLedger::Impl::RunKept() {
  if (kept == nullptr) {
    // A failure (no table LIB yet) leaves nothing kept: the next loan tries again.
    if (sqlite3_prepare_v2(db, kLedgerStatementSql, -1, &kept, nullptr) != SQLITE_OK) {
      sqlite3_finalize(kept);
      kept = nullptr;
      return false;
    }
    kept_prepares = -1;
  }
  // The same conversion as the statement's text gets, value by value: a
  // quote converts to itself, so undoubling and converting commute.
  empleado_utf8 = latin1::ToUtf8(empleado);
  n_prestamo_utf8 = latin1::ToUtf8(n_prestamo);
  if (empleado_utf8.size() > static_cast<std::size_t>(INT_MAX) ||
      n_prestamo_utf8.size() > static_cast<std::size_t>(INT_MAX) ||
      sqlite3_bind_text(kept, 1, empleado_utf8.data(), static_cast<int>(empleado_utf8.size()),
                        SQLITE_STATIC) != SQLITE_OK ||
      sqlite3_bind_text(kept, 2, n_prestamo_utf8.data(),
                        static_cast<int>(n_prestamo_utf8.size()), SQLITE_STATIC) != SQLITE_OK) {
    return false;
  }

  const int rc = sqlite3_step(kept);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    // Prepared anew for the next loan, whatever state the failure left.
    sqlite3_finalize(kept);
    kept = nullptr;
    return false;
  }
  // SQLite re-prepares the statement by itself after a change of schema,
  // and `*` may then stand for other columns: find them again.
  const int prepares = sqlite3_stmt_status(kept, SQLITE_STMTSTATUS_REPREPARE, 0);
  if (prepares != kept_prepares) {
    kept_valor = FindColumn(kept, "VALOR");
    kept_aplicado = FindColumn(kept, "APLICADO");
    kept_marca = FindColumn(kept, "MARCA");
    kept_prepares = prepares;
  }
  valor = kept_valor;
  aplicado = kept_aplicado;
  marca = kept_marca;
  stmt = kept;
  if (rc == SQLITE_ROW) {
    row_pending = true;
  } else {
    Finish();
  }
  ++prepared_runs;
  return true;
}

bool SqliteLedger::Impl::RunPlain(std::string_view statement, std::string& error,
                                  std::string& driver_error) {
  const std::string sql = latin1::ToUtf8(statement);
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
    error = "statement too long";
    driver_error = "statement text of " + std::to_string(sql.size()) + " bytes";
    return false;
  }
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return Fail(rc, error, driver_error);

  // Only the first statement would run; refuse the text rather than cut it.
  const std::size_t used = tail != nullptr ? static_cast<std::size_t>(tail - sql.data()) : sql.size();
  const std::string_view rest = std::string_view(sql).substr(used);
  if (!OnlyBlanks(rest)) {
    Finish();
    error = "more than one statement";
    driver_error = "text after the first statement: " +
                   latin1::FromUtf8Lossy(rest.substr(0, kQuotedTail)) +
                   (rest.size() > kQuotedTail ? "..." : "");
    return false;
  }
  if (stmt == nullptr) {  // only blanks or comments: nothing to run
    error = "no statement";
    driver_error = "statement text holds no SQL statement";
    return false;
  }

  valor = FindColumn(stmt, "VALOR");
  aplicado = FindColumn(stmt, "APLICADO");
  marca = FindColumn(stmt, "MARCA");

  // Step at once, so that an error found while running is a failed query.
  rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    row_pending = true;
  } else if (rc == SQLITE_DONE) {
    Finish();
  } else {
    return Fail(rc, error, driver_error);
  }
  error.clear();
  driver_error.clear();
  return true;
}

SqliteLedger::SqliteLedger(sqlite3* db, LedgerMode mode) : impl_(std::make_unique<Impl>()) {
  impl_->db = db;
  impl_->mode = mode;
}

SqliteLedger::~SqliteLedger() {
  impl_->Finish();
  sqlite3_finalize(impl_->kept);
}

LedgerMode SqliteLedger::mode() const { return impl_->mode; }

std::uint64_t SqliteLedger::prepared_runs() const { return impl_->prepared_runs; }

bool SqliteLedger::Run(std::string_view statement, std::string& error,
                       std::string& driver_error) {
  Impl& m = *impl_;
  m.Finish();
  if (m.mode == LedgerMode::kPrepared &&
      MatchLedgerStatement(statement, m.empleado, m.n_prestamo) && m.RunKept()) {
    error.clear();
    driver_error.clear();
    return true;
  }
  return m.RunPlain(statement, error, driver_error);
}

bool SqliteLedger::Next(Row& row) {
  Impl& m = *impl_;
  if (m.stmt == nullptr) return false;
  if (m.row_pending) {
    m.row_pending = false;
  } else if (sqlite3_step(m.stmt) != SQLITE_ROW) {
    // End of rows, or an error part-way: either way the rows end here.
    m.Finish();
    return false;
  }
  // NULL and missing columns read as 0 and the empty text.
  row.valor = m.valor >= 0 ? sqlite3_column_double(m.stmt, m.valor) : 0.0;
  row.aplicado = m.aplicado >= 0 ? sqlite3_column_double(m.stmt, m.aplicado) : 0.0;
  row.marca.clear();
  if (m.marca >= 0) {
    const unsigned char* text = sqlite3_column_text(m.stmt, m.marca);
    if (text != nullptr) {
      const int bytes = sqlite3_column_bytes(m.stmt, m.marca);
      row.marca = latin1::FromUtf8Lossy(
          std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes)));
      if (row.marca.size() > kMarcaChars) row.marca.resize(kMarcaChars);
    }
  }
  return true;
}

std::string SqliteLedger::Quote(std::string_view value) {
  // As SQLite's "%.*Q" writes it, without its formatter (once a loan): in
  // quotes, each quote doubled, ending at a NUL byte as %Q does.
  std::string out;
  out.reserve(value.size() + 2);
  out += '\'';
  for (const char c : value) {
    if (c == '\0') break;
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

}  // namespace pgksi::payroll
