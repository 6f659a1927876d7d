#include <sqlite3.h>

#include <climits>
#include <new>

#include "standin/latin1.h"
#include "standin/ledger.h"

namespace pgksi::standin {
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
  sqlite3_stmt* stmt = nullptr;  // the last query, while it has rows left
  bool row_pending = false;      // stmt holds a row that Next has not yet read
  int valor = -1;
  int aplicado = -1;
  int marca = -1;

  void Finish() {
    sqlite3_finalize(stmt);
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
};

SqliteLedger::SqliteLedger(sqlite3* db) : impl_(std::make_unique<Impl>()) { impl_->db = db; }

SqliteLedger::~SqliteLedger() { impl_->Finish(); }

bool SqliteLedger::Run(std::string_view statement, std::string& error,
                       std::string& driver_error) {
  Impl& m = *impl_;
  m.Finish();
  const std::string sql = latin1::ToUtf8(statement);
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
    error = "statement too long";
    driver_error = "statement text of " + std::to_string(sql.size()) + " bytes";
    return false;
  }
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(m.db, sql.data(), static_cast<int>(sql.size()), &m.stmt, &tail);
  if (rc != SQLITE_OK) return m.Fail(rc, error, driver_error);

  // Only the first statement would run; refuse the text rather than cut it.
  const std::size_t used = tail != nullptr ? static_cast<std::size_t>(tail - sql.data()) : sql.size();
  const std::string_view rest = std::string_view(sql).substr(used);
  if (!OnlyBlanks(rest)) {
    m.Finish();
    error = "more than one statement";
    driver_error = "text after the first statement: " +
                   latin1::FromUtf8Lossy(rest.substr(0, kQuotedTail)) +
                   (rest.size() > kQuotedTail ? "..." : "");
    return false;
  }
  if (m.stmt == nullptr) {  // only blanks or comments: nothing to run
    error = "no statement";
    driver_error = "statement text holds no SQL statement";
    return false;
  }

  m.valor = FindColumn(m.stmt, "VALOR");
  m.aplicado = FindColumn(m.stmt, "APLICADO");
  m.marca = FindColumn(m.stmt, "MARCA");

  // Step at once, so that an error found while running is a failed query.
  rc = sqlite3_step(m.stmt);
  if (rc == SQLITE_ROW) {
    m.row_pending = true;
  } else if (rc == SQLITE_DONE) {
    m.Finish();
  } else {
    return m.Fail(rc, error, driver_error);
  }
  error.clear();
  driver_error.clear();
  return true;
}

bool SqliteLedger::Next(LedgerRow& row) {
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
  // "%.*Q" reads exactly value.size() bytes: host texts need no terminator.
  if (value.size() > static_cast<std::size_t>(INT_MAX / 2)) throw std::bad_alloc();
  // An empty view may have no data; %Q would write NULL for a null pointer.
  const char* bytes = value.data() != nullptr ? value.data() : "";
  char* literal = sqlite3_mprintf("%.*Q", static_cast<int>(value.size()), bytes);
  if (literal == nullptr) throw std::bad_alloc();
  std::string out(literal);
  sqlite3_free(literal);
  return out;
}

}  // namespace pgksi::standin
