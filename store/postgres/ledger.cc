#include "store/postgres/ledger.h"

#include <libpq-fe.h>

#include <strings.h>

#include <cstdlib>
#include <new>
#include <string>

#include "base/latin1.h"
#include "store/ledger_statement.h"
#include "store/postgres/connection.h"

namespace pgksi::payroll {
namespace {

// Marca reaches LIB:Marca with at most this many characters.
constexpr std::size_t kMarcaChars = 10;

int FindColumn(const PGresult* r, const char* name) {
  // Names come back folded to lower case; compare without regard to case.
  for (int i = 0; i < PQnfields(r); ++i) {
    const char* column = PQfname(r, i);
    if (column != nullptr && strcasecmp(column, name) == 0) return i;
  }
  return -1;
}

std::string Trimmed(const char* text) {
  std::string out = text != nullptr ? text : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

PostgresLedger::PostgresLedger(PostgresConnection& connection, LedgerMode mode)
    : connection_(connection), mode_(mode) {
  // Undated rows first and ties in the order the rows were stored: the
  // order that SQLite gives the same text, so that a loan's pending sum
  // adds its rows in the same order on both databases (in floating point
  // the order of the additions can change the last digit of a sum). The
  // text as it comes, in kPlain, orders them as PostgreSQL does: undated
  // rows last.
  int params = 0;
  prepared_sql_ = ToDollarParameters(kLedgerStatementSql, params) + " NULLS FIRST, LIB.rowid";
}

PostgresLedger::~PostgresLedger() { PQclear(result_); }

bool PostgresLedger::Take(PGresult* r, std::string& error, std::string& driver_error) {
  if (PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK) {
    result_ = r;
    row_ = 0;
    valor_ = FindColumn(r, "VALOR");
    aplicado_ = FindColumn(r, "APLICADO");
    marca_ = FindColumn(r, "MARCA");
    error.clear();
    driver_error.clear();
    return true;
  }
  // The class of the error by its SQLSTATE, then the server's message.
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  error = latin1::FromUtf8Lossy(std::string("SQLSTATE ") + (state != nullptr ? state : "?????"));
  driver_error = latin1::FromUtf8Lossy(
      primary != nullptr ? std::string(primary)
                         : Trimmed(PQerrorMessage(connection_.handle())));
  PQclear(r);
  return false;
}

bool PostgresLedger::Run(std::string_view statement, std::string& error,
                         std::string& driver_error) {
  PQclear(result_);
  result_ = nullptr;
  if (mode_ == LedgerMode::kPrepared &&
      MatchLedgerStatement(statement, empleado_, n_prestamo_)) {
    PGresult* failure = nullptr;
    const std::string empleado = latin1::ToUtf8(empleado_);
    const std::string n_prestamo = latin1::ToUtf8(n_prestamo_);
    const std::vector<const char*> values = {empleado.c_str(), n_prestamo.c_str()};
    PGresult* r = nullptr;  // run with its prepare, the first time
    connection_.FlushBatches();  // as RunGuarded does
    const std::string* name = connection_.Prepared(
        prepared_sql_, {1042, 1042}, &failure,
        {.kind = AfterPrepare::kRun, .values = &values, .guarded = true}, &r);
    if (name != nullptr) {
      if (r == nullptr) r = connection_.RunGuarded(true, *name, values);
      if (PQresultStatus(r) == PGRES_TUPLES_OK) return Take(r, error, driver_error);
      PQclear(r);
    } else {
      PQclear(failure);
    }
    // Any failure: the text as it came, so that what the plug-in sees of a
    // failure is exactly what the text gives.
  }
  const std::string sql = latin1::ToUtf8(statement);
  if (sql.find('\0') != std::string::npos) {
    error = "SQLSTATE 42601";
    driver_error = "statement text holds a NUL character";
    return false;
  }
  return Take(connection_.RunGuarded(false, sql, {}), error, driver_error);
}

bool PostgresLedger::Next(Row& row) {
  if (result_ == nullptr || row_ >= PQntuples(result_)) {
    PQclear(result_);
    result_ = nullptr;
    return false;
  }
  auto real = [&](int column) {
    if (column < 0 || PQgetisnull(result_, row_, column)) return 0.0;
    return std::strtod(PQgetvalue(result_, row_, column), nullptr);
  };
  row.valor = real(valor_);
  row.aplicado = real(aplicado_);
  row.marca.clear();
  if (marca_ >= 0 && !PQgetisnull(result_, row_, marca_)) {
    row.marca = latin1::FromUtf8Lossy(std::string_view(
        PQgetvalue(result_, row_, marca_),
        static_cast<std::size_t>(PQgetlength(result_, row_, marca_))));
    if (row.marca.size() > kMarcaChars) row.marca.resize(kMarcaChars);
  }
  ++row_;
  return true;
}

std::string PostgresLedger::Quote(std::string_view value) {
  const std::string utf8 = latin1::ToUtf8(value);
  char* literal = PQescapeLiteral(connection_.handle(), utf8.data(), utf8.size());
  if (literal == nullptr) throw std::bad_alloc();
  std::string out;
  const bool converted = latin1::FromUtf8(literal, out);
  PQfreemem(literal);
  if (!converted) out = latin1::FromUtf8Lossy(utf8);
  return out;
}

}  // namespace pgksi::payroll
