// store/backend.h: what a database system implements to hold payroll
// databases.
//
// Database, Statement and Transaction (store/database.h) forward every call
// to a Connection and its Cursors. A backend implements the two classes and
// a function that opens a Connection; store/database.cc picks the function
// by the form of the name it is given. The SQLite backend is in store/sqlite/
// (OpenSqliteConnection and friends, declared below); a
// PostgreSQL backend (store/postgres/) provides OpenPostgresConnection and
// CreatePostgresDatabase; without libpq, store/no_postgres.cc refuses them.
//
// Every method reports a failure by throwing payroll::Error with the kind
// the failure implies (base/error.h) and a text that names the database
// and the step; Cursor::Step alone returns kFailed and keeps the failure for
// the caller to explain or throw.
#ifndef PGKSI_STORE_BACKEND_H_
#define PGKSI_STORE_BACKEND_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/ledger_reader.h"
#include "store/database.h"
#include "store/ledger_batch.h"
#include "store/ledger_mode.h"
#include "store/schema.h"
#include "store/value.h"

namespace pgksi::payroll {

// A prepared statement. Parameters count from 1, columns from 0.
class Cursor {
 public:
  virtual ~Cursor() = default;

  virtual void BindText(int index, std::string_view text) = 0;
  virtual void BindReal(int index, double value) = 0;
  virtual void BindInt(int index, std::int64_t value) = 0;
  virtual void BindNull(int index) = 0;

  // Runs to the next row. On kFailed the failure is kept until the next
  // Step or Reset, for violation(), failure_message() and Fail().
  virtual StepResult Step() = 0;
  // As Step, for a caller that goes on after a failure (Statement::TryStep):
  // a backend whose failed statement spoils the transaction runs it so that
  // it does not.
  virtual StepResult TryStep() { return Step(); }
  virtual Violation violation() const = 0;
  virtual std::string failure_message() const = 0;
  [[noreturn]] virtual void Fail(std::string_view what) const = 0;
  // Ready to run again, with no parameter bound. Never throws.
  virtual void Reset() = 0;

  virtual int column_count() const = 0;
  virtual ValueType ColumnType(int column) const = 0;
  virtual std::string_view ColumnName(int column) const = 0;
  virtual std::string_view Text(int column) const = 0;
  virtual double Real(int column) const = 0;
  virtual std::int64_t Int(int column) const = 0;
  // The column's type and value in one call, into `value`, whose text buffer
  // is reused: what the loan reader does for every column it checks.
  virtual void Read(int column, Value& value) const;

  // The statement's text, for messages.
  virtual std::string_view sql() const = 0;
};

// What a connection found out about a commit whose reply was lost.
enum class CommitOutcome {
  kStored,     // the transaction's marker is in COMMIT_LOG: it committed
  kNotStored,  // it is not, and the transaction is over: nothing of it is stored
  kUnknown,    // no server was reached, or none could tell
};

// A connection to one database.
class Connection {
 public:
  virtual ~Connection() = default;

  // Closes the connection; throws when it cannot (a cursor still open).
  virtual void Close() = 0;

  virtual void Exec(std::string_view sql) = 0;
  virtual std::unique_ptr<Cursor> Prepare(std::string_view sql) = 0;
  // Database::KeepStatements; a backend without it prepares each anew.
  virtual void KeepStatements() {}
  // A statement of Statement::kBatched: the backend may keep its runs and
  // send many at once. By default, one as Prepare makes.
  virtual std::unique_ptr<Cursor> PrepareBatched(std::string_view sql) { return Prepare(sql); }
  // A statement of Statement::kBesideBatches: it may run while batched rows
  // still wait. By default, one as Prepare makes.
  virtual std::unique_ptr<Cursor> PrepareBeside(std::string_view sql) { return Prepare(sql); }
  // A statement of Statement::kQueued: its Step may be sent without waiting
  // for its reply. By default, one as Prepare makes.
  virtual std::unique_ptr<Cursor> PrepareQueued(std::string_view sql) { return Prepare(sql); }
  virtual std::int64_t Changes() const = 0;
  // The backend's reader of the ledger rows of a batch of loans by one
  // statement (store/ledger_batch.h), on `db`, whose connection this is.
  virtual std::unique_ptr<LedgerBatch> OpenLedgerBatch(Database& db) = 0;

  // A transaction: a write one takes the write lock at once. Rollback never
  // throws, and does nothing when no transaction is open. Commit of a write
  // transaction throws Error(kInterrupted), for the caller to roll back,
  // when a signal was noted (base/interrupt.h) before it sends COMMIT, the
  // batched rows sent first; from COMMIT on, a signal comes too late.
  virtual void Begin(Transaction::Kind kind) = 0;
  virtual void Commit(Transaction::Kind kind) = 0;
  virtual void Rollback() = 0;
  // In the open write transaction, waits for and takes the lock named
  // `name` until the transaction ends (TakeNamedLock, store/database.h). A
  // backend whose write transactions exclude one another needs none, and
  // does nothing (this default).
  virtual void TakeNamedLock(std::string_view /*name*/) {}
  // True after a Commit that threw because the connection was lost while
  // the commit was sent or its reply awaited, so that the server may have
  // committed: the caller then asks FindCommit (store/commit_log.h). False
  // after any other failure, which leaves the transaction not committed,
  // and on a backend whose commits are local (this default).
  virtual bool CommitReplyLost() const { return false; }
  // After CommitReplyLost: connects again by the name the connection was
  // opened with (after a failover it may reach another server) and looks
  // for the COMMIT_LOG row `marker`, waiting for the lost connection's
  // transaction to end where the server still holds it open. A few tries,
  // a few seconds apart. On kStored and kNotStored the connection works
  // again, on its new session; on kUnknown `why` says what the last try
  // met. Never throws.
  virtual CommitOutcome FindCommit(const std::string& /*marker*/, std::string& why) {
    why = "this database cannot be asked";
    return CommitOutcome::kUnknown;
  }

  virtual std::unique_ptr<LedgerReader> OpenLedger(LedgerMode mode) = 0;

  // Whether the next transactions check each reference (foreign key) that
  // their writes make; on by default. A backend that cannot turn its checks
  // off keeps them (this default). REQUIRES: no transaction open.
  virtual void CheckReferences(bool /*check*/) {}

  // Whether a write transaction keeps every other connection from
  // committing until it ends, so that a connection opened meanwhile reads
  // what this one read before it wrote (SQLite's one write lock). By
  // default a backend promises nothing of the kind.
  virtual bool WritersExcludeOneAnother() const { return false; }

  // A name by which another connection's read transactions see what this
  // connection's open transaction sees now (its snapshot, without its own
  // writes): PostgreSQL's pg_export_snapshot, valid while the transaction
  // is open. "" on a backend without (this default).
  virtual std::string ExportSnapshot() { return ""; }
  // The read transactions begun after this see the snapshot `name`
  // (ExportSnapshot of another connection). Throws Error(kFailure) for a
  // name that no backend gave. REQUIRES: a backend whose ExportSnapshot
  // gave `name`; no transaction open.
  virtual void ReadInSnapshot(const std::string& /*name*/) {
    throw Error(ErrorKind::kFailure, "this database shares no snapshots between connections");
  }

  // The role under which a database server lets this connection act (its
  // user, as the server knows it), recorded beside the person who acts
  // (store/actor.h); "" for a database without roles (SQLite, this default).
  virtual std::string ServerRole() { return ""; }

  // The statements that create every table and index of the payroll schema
  // (store/schema.h) in this backend's dialect, each ending with ";\n".
  virtual std::string SchemaSql() const = 0;
  // The statements that create one table and its indexes, and that add one
  // column (with its default) to an existing table: what an upgrade of the
  // schema runs.
  virtual std::string TableSql(const Table& table) const = 0;
  virtual std::string AddColumnSql(const Table& table, const Column& column) const = 0;
  // The statements that gather the query planner's statistics of the
  // payroll's tables (Database::GatherStatistics).
  virtual std::string StatisticsSql() const = 0;
  // Database::LoadInBulk. A backend whose new database is filled in one
  // transaction of its own needs nothing (this default).
  virtual void LoadInBulk() {}
  // What else the upgrade to schema version `version` runs in this
  // backend, after the tables and columns of that version: on PostgreSQL,
  // version 7's checks of the references of rows in bulk once a statement.
  // Nothing by default.
  virtual std::string UpgradeStepSql(int /*version*/) const { return {}; }
  // The version of the payroll schema that META names (kFirstSchemaVersion
  // up to kSchemaVersion; Open refuses any other).
  virtual int schema_version() const = 0;
  virtual void set_schema_version(int version) = 0;

  // The name the database was opened by, and how long a lock is waited for.
  virtual const std::string& path() const = 0;
  virtual int busy_timeout_ms() const = 0;
  virtual void set_busy_timeout_ms(int ms) = 0;
};

// The start of a statement's text (its first line, at most 60 characters),
// for messages: "running SELECT N_PRESTAMO, EMPLEADO, ...".
std::string SqlExcerpt(std::string_view sql);

// Database::Open, CreateNew and CreateInMemory on SQLite (store/sqlite/):
// the file at `path`, a new one there, or a database in memory.
std::unique_ptr<Connection> OpenSqliteConnection(const std::string& path,
                                                 const OpenOptions& options);
std::unique_ptr<Connection> CreateSqliteFile(const std::string& path, int busy_timeout_ms);
std::unique_ptr<Connection> CreateSqliteInMemory();

// Opens the PostgreSQL database that the connection text `name` names
// (store/postgres/names.h). Throws Error (kBadInput when no PostgreSQL
// backend is built in).
std::unique_ptr<Connection> OpenPostgresConnection(const std::string& name,
                                                   const OpenOptions& options);
// Connects for Database::CreateNew: the database must exist and, unless
// `replace`, hold no tables in its current schema.
std::unique_ptr<Connection> CreatePostgresDatabase(const std::string& name, int busy_timeout_ms,
                                                   bool replace);

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_BACKEND_H_
