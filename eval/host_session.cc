/*
 * Prepares the calling thread's host for one call of the plug-in and takes it apart again. The
 * constructor fills the host from the case, loads the case's ledger rows into a fresh in-memory
 * SQLite database, empties the result queue and last of all attaches the call log. The host is
 * handed plain pointers to the log and the ledger that the session owns, so the session must live
 * through the call, and Detach clears those pointers before their targets go.
 */
#include "eval/host_session.h"
#include "store/schema.h"
#include "store/sqlite/ledger.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include <sqlite3.h>

#include "call/host_fill.h"
#include "standin/latin1.h"

namespace pgksi::eval {
namespace {

// The SQLite message is copied into the exception here, so it outlives the database that unwinding
// closes.
[[noreturn]] void DatabaseFailure(sqlite3* db, const char* what) {
  throw std::runtime_error(std::string("cannot set up the ledger database: ") + what + ": " +
                           (db ? sqlite3_errmsg(db) : "out of memory"));
}

// Binds a host text as the UTF-8 text the database holds.
void BindHostText(sqlite3* db, sqlite3_stmt* stmt, int index, const std::string& text) {
  std::string utf8 = latin1::ToUtf8(text);
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once; utf8 is gone before the statement is
  // stepped.
  if (sqlite3_bind_text(stmt, index, utf8.data(), static_cast<int>(utf8.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    DatabaseFailure(db, "bind");
  }
}

void InsertRows(sqlite3* db, const std::vector<payroll::LedgerEntry>& rows) {
  sqlite3_stmt* stmt = nullptr;
  const char* sql =
      "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, VALOR, APLICADO, MARCA) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) DatabaseFailure(db, "prepare");
  try {
    for (const payroll::LedgerEntry& row : rows) {
      // A stepped statement must be reset before it is bound again. Bindings survive the reset, so
      // a row without a date has to bind null or it would keep the previous row's date.
      sqlite3_reset(stmt);
      BindHostText(db, stmt, 1, row.empleado);
      BindHostText(db, stmt, 2, row.n_prestamo);
      if (row.fecha) {
        BindHostText(db, stmt, 3, *row.fecha);
      } else {
        sqlite3_bind_null(stmt, 3);
      }
      sqlite3_bind_double(stmt, 4, row.valor);
      sqlite3_bind_double(stmt, 5, row.aplicado);
      BindHostText(db, stmt, 6, row.marca);
      if (sqlite3_step(stmt) != SQLITE_DONE) DatabaseFailure(db, "insert");
    }
  } catch (...) {
    // sqlite3_close refuses to close a connection that still has a statement, so the statement is
    // finalized on failure too.
    sqlite3_finalize(stmt);
    throw;
  }
  sqlite3_finalize(stmt);
}

}  // namespace

HostSession::HostSession(const payroll::Loan& c) {
  standin::ThreadHost& host = standin::ThreadHost::Current();
  host.set_call_log(nullptr);
  payroll::FillHost(c);
  host.set_library(nullptr);

  try {
    OpenLedger(c);
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the host is detached here.
    Detach();
    throw;
  }
  host.set_alert_policy(c.on_alert);

  standin::ResultQueue& queue = standin::ResultQueue::Process();
  // The queue is shared by the process: rows left by an earlier call would otherwise count as this
  // case's.
  queue.Clear();
  std::memset(queue.buffer(), 0, PGK_GLO_TAB_N_SIZE);

  host.set_call_log(&calls_);
}

void HostSession::OpenLedger(const payroll::Loan& c) {
  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // A failed open can still leave a handle that must be closed. Its message is copied first, and
    // db_ is already null, so Detach does not close it twice.
    sqlite3* db = db_;
    db_ = nullptr;
    std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("cannot open the ledger database: " + message);
  }
  // Without the table, the plug-in's query fails as it would on a host
  // whose database lacks it.
  if (c.has_ledger_table) {
    if (sqlite3_exec(db_, pgksi::payroll::LedgerTableSql().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      DatabaseFailure(db_, "create table LIB");
    }
    InsertRows(db_, c.ledger);
  }
  sqlite_ledger_ = std::make_unique<pgksi::payroll::SqliteLedger>(db_);
  standin::ThreadHost& host = standin::ThreadHost::Current();
  if (c.ledger_failure) {
    // The failing ledger is given a pointer to the SQLite one, which is why Detach destroys it
    // first.
    failing_ledger_ = std::make_unique<standin::FailingLedger>(
        c.ledger_failure->error, c.ledger_failure->driver_error, sqlite_ledger_.get());
    host.set_ledger(failing_ledger_.get());
  } else {
    host.set_ledger(sqlite_ledger_.get());
  }
}

HostSession::~HostSession() { Detach(); }

// Works on a half-built session as well: resetting an empty pointer and closing a null database do
// nothing. The connection is closed last, after the ledger that was built on it.
void HostSession::Detach() {
  standin::ThreadHost& host = standin::ThreadHost::Current();
  host.set_call_log(nullptr);
  host.set_ledger(nullptr);
  failing_ledger_.reset();
  sqlite_ledger_.reset();
  sqlite3_close(db_);
  db_ = nullptr;
}

}  // namespace pgksi::eval
