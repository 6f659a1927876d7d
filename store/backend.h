// store/backend.h: what a database system implements to hold payroll
// databases.
//
// Database, Statement and Transaction (store/database.h) forward every call
// to a Connection and its Cursors. A backend implements the two classes and
// a function that opens a Connection; store/database.cc picks the function
// by the form of the name it is given. The SQLite backend is in store/sqlite/
// (OpenSqliteConnection and friends, store/sqlite/connection.h); a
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

#include "standin/ledger.h"
#include "store/database.h"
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

// A connection to one database.
class Connection {
 public:
  virtual ~Connection() = default;

  // Closes the connection; throws when it cannot (a cursor still open).
  virtual void Close() = 0;

  virtual void Exec(std::string_view sql) = 0;
  virtual std::unique_ptr<Cursor> Prepare(std::string_view sql) = 0;
  // A statement of Statement::kBatched: the backend may keep its runs and
  // send many at once. By default, one as Prepare makes.
  virtual std::unique_ptr<Cursor> PrepareBatched(std::string_view sql) { return Prepare(sql); }
  virtual std::int64_t Changes() const = 0;
  // True when each statement costs a round trip to a server, so that
  // readers do better to read many loans' rows with one statement joined to
  // the loans than a loan's rows with each (Database::reads_in_bulk).
  virtual bool reads_in_bulk() const { return false; }
  // The round trips to the server since the connection opened: each
  // statement, COPY, begin and commit that waited for its answer. 0 on a
  // backend without a server.
  virtual std::int64_t round_trips() const { return 0; }

  // A transaction: a write one takes the write lock at once. Rollback never
  // throws, and does nothing when no transaction is open.
  virtual void Begin(Transaction::Kind kind) = 0;
  virtual void Commit(Transaction::Kind kind) = 0;
  virtual void Rollback() = 0;
  // In the open write transaction, waits for and takes the lock named
  // `name` until the transaction ends (TakeNamedLock, store/database.h). A
  // backend whose write transactions exclude one another needs none, and
  // does nothing (this default).
  virtual void TakeNamedLock(std::string_view /*name*/) {}

  virtual std::unique_ptr<standin::Ledger> OpenLedger(LedgerMode mode) = 0;

  // Whether the next transactions check each reference (foreign key) that
  // their writes make; on by default. A backend that cannot turn its checks
  // off keeps them (this default). REQUIRES: no transaction open.
  virtual void CheckReferences(bool /*check*/) {}

  // Whether a write transaction keeps every other connection from
  // committing until it ends, so that a connection opened meanwhile reads
  // what this one read before it wrote (SQLite's one write lock). By
  // default a backend promises nothing of the kind.
  virtual bool WritersExcludeOneAnother() const { return false; }

  // The statements that create every table and index of the payroll schema
  // (store/schema.h) in this backend's dialect, each ending with ";\n".
  virtual std::string SchemaSql() const = 0;
  // The statements that create one table and its indexes, and that add one
  // column (with its default) to an existing table: what an upgrade of the
  // schema runs.
  virtual std::string TableSql(const Table& table) const = 0;
  virtual std::string AddColumnSql(const Table& table, const Column& column) const = 0;
  // What else the upgrade to schema version `version` runs in this
  // backend, after the tables and columns of that version: on PostgreSQL,
  // version 5's checks of the references of rows in bulk once a statement.
  // Nothing by default.
  virtual std::string UpgradeStepSql(int /*version*/) const { return {}; }
  // The version of the payroll schema that META names (kFirstSchemaVersion
  // up to kSchemaVersion; Open refuses any other).
  virtual int schema_version() const = 0;
  virtual void set_schema_version(int version) = 0;

  // The name the database was opened by, and how long a lock is waited for.
  virtual const std::string& path() const = 0;
  virtual int busy_timeout_ms() const = 0;
};

// The start of a statement's text (its first line, at most 60 characters),
// for messages: "running SELECT N_PRESTAMO, EMPLEADO, ...".
std::string SqlExcerpt(std::string_view sql);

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
