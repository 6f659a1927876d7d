/*
 * Builds a ledger database in memory from a case and points the calling thread's host at it for as
 * long as a session lives. The constructor fills the host, opens the ledger and only then readies
 * the result queue. OpenLedger wraps the database from CaseLedger in a reader, the reader in a
 * host ledger and, when the case asks for a failure, that in a failing ledger. Set-up and Detach
 * both work on the current thread's ThreadHost, so a session must end on the thread that made it.
 */
#include "call/host_session.h"
#include "store/schema.h"
#include "store/database.h"
#include "base/error.h"

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "call/host_fill.h"
#include "call/host_ledger.h"
#include "base/latin1.h"

namespace pgksi::payroll {
namespace {

// `what` names the step: a failed insert reads "cannot set up the ledger database: insert: " and
// then the database's message.
[[noreturn]] void DatabaseFailure(const char* what, const std::string& message) {
  throw Error(ErrorKind::kFailure,
              std::string("cannot set up the ledger database: ") + what + ": " + message);
}

void InsertRows(payroll::Database& db, const std::vector<payroll::LedgerEntry>& rows) {
  payroll::Statement insert(db,
                            "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, VALOR, APLICADO, "
                            "MARCA) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  // The host texts go in as the UTF-8 texts the database holds.
  for (const payroll::LedgerEntry& row : rows) {
    // One statement serves all the rows, so it goes back to its start before new values are bound.
    insert.Reset();
    insert.BindText(1, latin1::ToUtf8(row.empleado)).BindText(2, latin1::ToUtf8(row.n_prestamo));
    if (row.fecha) {
      insert.BindText(3, latin1::ToUtf8(*row.fecha));
    } else {
      // A missing date is stored as NULL, which keeps it apart from an empty text.
      insert.BindNull(3);
    }
    insert.BindReal(4, row.valor).BindReal(5, row.aplicado).BindText(6, latin1::ToUtf8(row.marca));
    if (insert.TryStep() != payroll::StepResult::kDone) {
      throw Error(ErrorKind::kFailure, insert.failure_message());
    }
  }
}

}  // namespace

HostSession::HostSession(const payroll::Loan& c) {
  standin::ThreadHost& host = standin::ThreadHost::Current();
  host.set_call_log(nullptr);
  payroll::FillHost(c);
  host.set_library(nullptr);

  // The destructor does not run when the constructor throws, so a failed set-up is undone here
  // before the error goes on.
  try {
    OpenLedger(c);
  } catch (...) {
    Detach();
    throw;
  }
  host.set_alert_policy(payroll::HostAlertPolicy(c.on_alert));

  // Under serialized appends other threads' calls may be appending: this
  // session drops only what its own thread left, and leaves the one buffer
  // to the thread that holds it.
  standin::ResultQueue& queue = standin::ResultQueue::Process();
  if (queue.serialized_appends()) {
    queue.TakeAppendedHere();
  } else {
    queue.Clear();
    std::memset(queue.buffer(), 0, PGK_GLO_TAB_N_SIZE);
  }

  // Attached last, so that nothing the set-up does to the host shows up in calls().
  host.set_call_log(&calls_);
}

Database CaseLedger(const payroll::Loan& c) {
  // Optional because the database is made inside the try block but is needed after it.
  std::optional<Database> db;
  try {
    db.emplace(Database::CreateInMemory());
  } catch (const Error& e) {
    throw Error(ErrorKind::kFailure, std::string("cannot open the ledger database: ") + e.what());
  }
  if (c.has_ledger_table) {
    try {
      CreateLedgerTable(*db);
    } catch (const Error& e) {
      DatabaseFailure("create table LIB", e.what());
    }
    try {
      InsertRows(*db, c.ledger);
    } catch (const Error& e) {
      DatabaseFailure("insert", e.what());
    }
  }
  return std::move(*db);
}

void HostSession::OpenLedger(const payroll::Loan& c) {
  try {
    db_ = std::make_unique<payroll::Database>(CaseLedger(c));
  } catch (const Error& e) {
    // Only the text crosses over; the ErrorKind is lost here.
    throw std::runtime_error(e.what());
  }
  reader_ = db_->OpenLedger();
  host_ledger_ = std::make_unique<payroll::HostLedger>(*reader_);
  standin::ThreadHost& host = standin::ThreadHost::Current();
  if (c.ledger_failure) {
    failing_ledger_ = std::make_unique<standin::FailingLedger>(
        c.ledger_failure->error, c.ledger_failure->driver_error, host_ledger_.get());
    host.set_ledger(failing_ledger_.get());
  } else {
    host.set_ledger(host_ledger_.get());
  }
}

HostSession::~HostSession() { Detach(); }

// Frees each object before the one it borrows from: failing ledger, host ledger, reader, database.
// The host lets go of its ledger pointer first. Members still null are no trouble, so this also
// serves a set-up that stopped halfway.
void HostSession::Detach() {
  standin::ThreadHost& host = standin::ThreadHost::Current();
  host.set_call_log(nullptr);
  host.set_ledger(nullptr);
  failing_ledger_.reset();
  host_ledger_.reset();
  reader_.reset();
  db_.reset();
}

}  // namespace pgksi::payroll
