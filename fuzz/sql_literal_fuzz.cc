// Host texts as SQL literals. Any text made into a literal by FNSQLFMT (the
// ledger's own quoting, and the standard quoting of a host without a ledger)
// reads back through the real database as itself, and the ledger statement
// that PGKSI builds from an employee code and a loan number selects exactly
// that loan's rows of a table that also holds decoys: other codes and
// numbers that differ by a character, a quote, a case, or a blank inside.
//
// Input: the employee code, a zero byte, the loan number (each any bytes but
// zero).
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "calc/pgksi.h"
#include "store/schema.h"
#include "store/sqlite/ddl.h"
#include "fuzz/fuzz_check.h"
#include "host/records.h"
#include "host/text.h"
#include "pgksi/host_abi.h"
#include "standin/host.h"
#include "base/latin1.h"
#include "standin/ledger.h"
#include "call/host_ledger.h"
#include "store/sqlite/ledger.h"

namespace {

namespace rec = pgksi::records;
using pgksi::standin::ThreadHost;

sqlite3* Db() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    sqlite3_open(":memory:", &d);
    sqlite3_exec(d, pgksi::payroll::LedgerTableSql().c_str(), nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

std::string TakeText(char* text) {
  FUZZ_CHECK(text != nullptr, "FNSQLFMT returns a text");
  std::string out(text);
  FreeText(text);
  return out;
}

// Runs `sql` (a host text) and returns the host texts of its rows' column
// `column`. The text must be one complete statement.
std::vector<std::string> Query(const std::string& sql, int column) {
  const std::string utf8 = pgksi::latin1::ToUtf8(sql);
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(Db(), utf8.data(), static_cast<int>(utf8.size()), &stmt, &tail);
  FUZZ_CHECK(rc == SQLITE_OK && stmt != nullptr, "the statement compiles");
  FUZZ_CHECK(tail == utf8.data() + utf8.size(), "the literal ends the statement");
  std::vector<std::string> out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    FUZZ_CHECK(sqlite3_column_type(stmt, column) == SQLITE_TEXT, "a literal is a text");
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    std::string host;
    FUZZ_CHECK(pgksi::latin1::FromUtf8(
                   std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))),
                   host),
               "the database gives back a host text");
    out.push_back(host);
  }
  sqlite3_finalize(stmt);
  return out;
}

void CheckRoundTrip(const std::string& value) {
  for (bool with_ledger : {true, false}) {
    pgksi::payroll::SqliteLedger reader(Db());
    pgksi::payroll::HostLedger ledger(reader);
    ThreadHost::Current().set_ledger(with_ledger ? &ledger : nullptr);
    const std::string literal = TakeText(FNSQLFMT(value.c_str()));
    ThreadHost::Current().set_ledger(nullptr);
    const std::vector<std::string> back = Query("SELECT " + literal, 0);
    FUZZ_CHECK(back.size() == 1 && back[0] == value, "the literal reads back as the text");
  }
}

// Codes that must not select the loan's rows unless they equal its own as
// host texts (trailing blanks ignored).
std::vector<std::string> NearMisses(const std::string& t) {
  std::vector<std::string> out = {t + "x", t + "'", "'" + t, t + "%", "", " ", "x" + t};
  if (!t.empty()) {
    out.push_back(t.substr(0, t.size() - 1));
    out.push_back(t.substr(1));
    std::string changed = t;
    changed[0] = static_cast<char>(changed[0] == 'A' ? 'a' : 'A');
    out.push_back(changed);
    out.push_back(t + " ");  // the same as t: trailing blanks do not count
    out.push_back(" " + t);
  }
  return out;
}

void AddRow(const std::string& empleado, const std::string& n_prestamo, int row, double valor) {
  static sqlite3_stmt* const stmt = [] {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(Db(), "INSERT INTO LIB VALUES (?, ?, ?, ?, 0, 'M')", -1, &s, nullptr);
    return s;
  }();
  sqlite3_reset(stmt);
  const std::string e = pgksi::latin1::ToUtf8(empleado);
  const std::string n = pgksi::latin1::ToUtf8(n_prestamo);
  const std::string fecha = "2025-01-" + std::to_string(10 + row);  // row order = FECHA order
  sqlite3_bind_text(stmt, 1, e.data(), static_cast<int>(e.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, n.data(), static_cast<int>(n.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 3, fecha.data(), static_cast<int>(fecha.size()), SQLITE_TRANSIENT);
  sqlite3_bind_double(stmt, 4, valor);
  FUZZ_CHECK(sqlite3_step(stmt) == SQLITE_DONE, "a ledger row is added");
}

void CheckLedgerStatement(std::string empleado, std::string n_prestamo) {
  empleado.resize(std::min(empleado.size(), rec::msp::Empleado.width - 1));
  n_prestamo.resize(std::min(n_prestamo.size(), rec::msp::N_Prestamo.width - 1));

  // The loan's rows count 1 each; a decoy selected would take 100000 off
  // the balance and leave no capital at all.
  sqlite3_exec(Db(), "DELETE FROM LIB", nullptr, nullptr, nullptr);
  std::vector<std::string> own_dates;
  int row = 0;
  auto add = [&](const std::string& e, const std::string& n) {
    const bool own = pgksi::text::Equals(e, empleado) && pgksi::text::Equals(n, n_prestamo);
    if (own) own_dates.push_back("2025-01-" + std::to_string(10 + row));
    AddRow(e, n, row++, own ? 1 : 100000);
  };
  add(empleado, n_prestamo);
  for (const std::string& e : NearMisses(empleado)) add(e, n_prestamo);
  for (const std::string& n : NearMisses(n_prestamo)) add(empleado, n);
  add(n_prestamo, empleado);
  add(empleado, n_prestamo);

  // A loan whose installment leaves 1000 for capital out of a balance of
  // 2000: the capital row is 1000 exactly when the pending sum stays small.
  ThreadHost& host = ThreadHost::Current();
  host.ClearRecords();
  host.ClearRuntime();
  pgksi::standin::ResultQueue::Process().Clear();
  rec::WriteText(host.msp(), rec::msp::Empleado, empleado);
  rec::WriteText(host.msp(), rec::msp::N_Prestamo, n_prestamo);
  rec::WriteReal(host.msp(), rec::msp::Cuota, 1000);
  rec::WriteText(host.cmp(), rec::cmp::Cpt_Capital, "CAP");
  host.memory_library().ClearBalances();
  host.memory_library().ClearVariables();
  host.set_library(nullptr);
  host.memory_library().SetDefaultBalance(2000);
  pgksi::payroll::SqliteLedger reader(Db());
  pgksi::payroll::HostLedger ledger(reader);
  host.set_ledger(&ledger);
  std::vector<pgksi::standin::HostCall> log;
  host.set_call_log(&log);
  PGKSI();
  host.set_call_log(nullptr);
  host.set_ledger(nullptr);

  std::string statement;
  int rows_read = 0;
  for (const auto& call : log) {
    FUZZ_CHECK(call.op != "StopAlert", "the ledger statement runs without an error");
    if (call.op == "RunLedgerQuery") statement = std::get<std::string>(call.args.at(0));
    if (call.op == "NextLedgerRow") rows_read += std::get<std::int64_t>(*call.result) == 0;
  }
  FUZZ_CHECK(rows_read == static_cast<int>(own_dates.size()),
             "the host delivers exactly the loan's rows");
  const auto& rows = pgksi::standin::ResultQueue::Process().entries();
  FUZZ_CHECK(rows.size() == 1 && rows[0].amount() == 1000, "no decoy's amount reached the capital");

  // The same statement compiled from its text selects the same rows.
  FUZZ_CHECK(Query(statement, 2) == own_dates, "the statement selects the loan's rows in date order");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t zero = input.find('\0');
  const std::string empleado = input.substr(0, zero);
  std::string n_prestamo = zero == std::string::npos ? "" : input.substr(zero + 1);
  n_prestamo = n_prestamo.substr(0, n_prestamo.find('\0'));

  CheckRoundTrip(empleado);
  CheckRoundTrip(n_prestamo);
  CheckLedgerStatement(empleado, n_prestamo);
  return 0;
}
