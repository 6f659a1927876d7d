// store/database.h: a connection to a payroll database, with statements and
// transactions.
//
// This is the one interface through which the engine reads and writes a
// payroll database. Database, Statement and Transaction are what callers
// hold; none of them shows which database system is behind it. Each is a
// thin handle over a backend (store/backend.h): a Connection, and a Cursor
// per prepared statement. The backend is picked when the database is
// opened: a libpq connection text ("postgresql://...", "postgres://..." or
// "host=... dbname=...", store/postgres/names.h) goes to the PostgreSQL
// backend (store/postgres/), anything else is the path of an SQLite file
// (store/sqlite/).
//
// One error model: every failure is thrown as a payroll::Error
// (base/error.h) whose kind tells the caller what went wrong (kMissing,
// kNotDatabase, kOtherSchema, kReadOnly, kLocked, kBadInput, kFailure) and
// whose text names the database and the step that failed. Backend result
// codes never reach callers. The one exception is Statement::TryStep, for
// callers that explain a refused row themselves (a duplicate key in an
// import); they still throw through Statement::Fail.
//
// Opening never creates a file: only Database::CreateNew does, for the demo
// payroll. On a server the database itself is made by its administrator
// (createdb); CreateNew fills an empty one.
#ifndef PGKSI_STORE_DATABASE_H_
#define PGKSI_STORE_DATABASE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "standin/ledger.h"
#include "store/ledger_mode.h"
#include "store/value.h"

namespace pgksi::payroll {

class Connection;
class Cursor;

// How long a connection waits for another connection's lock before it gives
// up with ErrorKind::kLocked.
inline constexpr int kDefaultBusyTimeoutMs = 5000;

// Tells the store that each connection will be used from one thread only,
// so that it needs no lock around each call, and keeps no memory
// statistics. Takes effect only before the first connection is opened;
// after that the defaults stay, which are as correct.
void UseConnectionsFromOneThreadEach();

enum class OpenMode {
  kRead,   // the command only reads
  kWrite,  // the command writes: a read-only file or folder is refused at once
};

struct OpenOptions {
  OpenMode mode = OpenMode::kWrite;
  int busy_timeout_ms = kDefaultBusyTimeoutMs;
  // The most memory the connection keeps for database pages, in KiB; 0 for
  // the backend's own default. A connection of one scan among several at
  // once (payroll/checks.h) needs little.
  int page_cache_kib = 0;
};

class Database {
 public:
  // Opens the payroll database at `path`. Throws Error of kind kMissing (no
  // file there), kNotDatabase (not an SQLite database, or damaged),
  // kOtherSchema (META missing or naming another schema or version),
  // kReadOnly (mode kWrite and the file or its folder is read-only), kLocked.
  // In mode kWrite, a file left in WAL mode by a run with workers is given
  // its own journal mode back when no other connection has it open
  // (store/journal_mode.h). A PostgreSQL connection text opens the database
  // on the server (kBadInput when this pgksi is built without PostgreSQL).
  static Database Open(const std::string& path, const OpenOptions& options = {});

  // Opens `path` for writing, creating it when missing. REQUIRES: the file
  // holds no tables yet (an empty file, such as a new temporary one); the
  // caller then runs CreateSchema. A PostgreSQL connection text names a
  // database that must exist and hold no tables; with `replace` it may hold
  // the payroll's, which the caller drops (DropPayrollTables) in the
  // transaction that makes them anew. Throws Error.
  static Database CreateNew(const std::string& path,
                            int busy_timeout_ms = kDefaultBusyTimeoutMs, bool replace = false);

  // A database that lives in memory only, empty, for as long as the object:
  // the ledger of one case that the evaluator hands the plug-in. It holds
  // no payroll schema; the caller creates what it needs. Throws Error.
  static Database CreateInMemory();

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Closes the connection; a later use is an error. Throws Error when the
  // backend cannot close it (a statement still open).
  void Close();

  const std::string& path() const { return path_; }
  int busy_timeout_ms() const { return busy_timeout_ms_; }
  // The version of the payroll schema the database holds: kSchemaVersion,
  // or an older one in a file opened for reading (store/schema.h).
  int schema_version() const;

  // Runs one or more statements that return no rows.
  void Exec(std::string_view sql);

  // The rows inserted, changed or deleted by the last INSERT, UPDATE or
  // DELETE that this connection ran.
  std::int64_t Changes() const;

  // True when a statement costs a round trip to a server: a reader then
  // reads the rows of many loans with one statement joined to the loans (on
  // SQLite, in the process, it reads a range of LIB's index instead, which
  // needs no join and no sort).
  bool reads_in_bulk() const;

  // The round trips to the server since the database was opened (0 for an
  // SQLite file): what a command in bulk is measured by.
  std::int64_t round_trips() const;

  // The ledger reader of this connection, through which the stand-in host
  // runs the plug-in's ledger statement on the table LIB (in the
  // connection's transaction). REQUIRES: the database outlives it.
  std::unique_ptr<standin::Ledger> OpenLedger(LedgerMode mode = LedgerMode::kPrepared);

  // The backend behind this database, for the store's own code (a backend
  // reaching its connection, CreateSchema). Throws Error once closed.
  Connection& connection() const;

 private:
  explicit Database(std::unique_ptr<Connection> connection);

  std::unique_ptr<Connection> connection_;
  std::string path_;
  int busy_timeout_ms_ = kDefaultBusyTimeoutMs;
};

// Whether, while `db` holds a write transaction, no other connection can
// commit (store/backend.h Connection::WritersExcludeOneAnother): a reader
// opened then sees what `db`'s transaction saw before it wrote.
bool WritersExcludeOneAnother(Database& db);

// Waits for the lock named `name` and holds it until the open write
// transaction of `db` ends, so that what two transactions do after taking
// the same name happens one after the other, also where their kind lets
// them write at once (Transaction::Kind::kWriteShared): what the second
// reads then is what the first committed. A wait longer than the busy
// timeout is Error(kLocked). On a backend whose writers exclude one another
// (SQLite) the transaction holds every such lock already. Two names may
// share one lock, which makes transactions wait that need not.
// REQUIRES: a write transaction of `db` is open.
void TakeNamedLock(Database& db, std::string_view name);

// For the length of a write transaction whose writes refer only to rows
// that it read or wrote itself in the same transaction, leaves out the
// backend's check of every reference (foreign key) that each write makes:
// a run refers to its own RUN row, its period and the loans it read, and
// checks itself that the rows it deletes leave no reference behind
// (run/run_store.h). The checks are on again when it goes away. SQLite checks
// a reference once a row, and leaves them out here; a PostgreSQL database
// checks those of a run's rows once a statement (Table::rows_in_bulk,
// store/postgres/reference_checks.cc), which costs little, and keeps them.
class WriterChecksReferences {
 public:
  // When `needed`, turns the checks off. Throws Error when the backend
  // fails. REQUIRES: no transaction open; `db` outlives this.
  WriterChecksReferences(Database& db, bool needed);
  // Turns them on again. Never throws.
  ~WriterChecksReferences();
  WriterChecksReferences(const WriterChecksReferences&) = delete;
  WriterChecksReferences& operator=(const WriterChecksReferences&) = delete;

 private:
  Database& db_;
  bool off_ = false;
};

// What TryStep found.
enum class StepResult {
  kRow,     // a row is ready
  kDone,    // the statement has run to its end
  kFailed,  // it failed: see violation(), failure_message(), Fail()
};

// Why a step failed, as far as a caller that explains refused rows needs to
// know.
enum class Violation {
  kNone,             // not a constraint: a lock, a full disk, a damaged file...
  kDuplicateKey,     // a primary key or unique index already holds the row's key
  kOtherConstraint,  // NOT NULL, CHECK, FOREIGN KEY, a type the table refuses
};

// A prepared statement of one Database, finalized when it goes away.
// Parameters count from 1, columns from 0. Texts are bound and read as
// UTF-8.
class Statement {
 public:
  // How the statement's runs reach the database.
  enum Sending {
    kEach,  // each Step runs it at once and reports its own failure
    // For an INSERT of one row, or an UPDATE of the row with a given key,
    // whose failure fails the whole transaction (the rows a run stores, the
    // balances a post changes): the backend may keep the rows and send many
    // at once (a server backend, by COPY), so a Step returns kDone at once,
    // Changes() says 1, and the failure of a row is reported by a later Step
    // of any statement of the database, or by the commit. Every other
    // statement of the database sees what such statements did before it.
    // SQLite stores the rows with INSERTs of many rows (store/sqlite/batch.h)
    // and runs the UPDATEs as they come; a server takes both by COPY. The
    // forms: store/simple_insert.h.
    kBatched,
  };

  // REQUIRES: `db` outlives the statement. Throws Error when `sql` does not
  // prepare.
  Statement(Database& db, std::string_view sql, Sending sending = kEach);
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& BindText(int index, std::string_view text);
  Statement& BindReal(int index, double value);
  Statement& BindInt(int index, std::int64_t value);
  Statement& BindNull(int index);

  // Runs the statement to its next row: true when a row is ready, false when
  // it is done. Throws Error on failure.
  bool Step();
  // As Step, but a failure is returned, not thrown, for callers that explain
  // errors themselves. After kFailed, violation() and failure_message() say
  // what failed until the next step or Reset, and Fail throws its Error.
  StepResult TryStep();
  Violation violation() const;
  std::string failure_message() const;
  // Throws the Error of the failed TryStep, with `what` naming the step
  // ("adding line 4 to MSP").
  [[noreturn]] void Fail(std::string_view what) const;
  // Makes the statement ready to run again and clears its bindings.
  void Reset();

  int column_count() const;
  bool IsNull(int column) const;
  ValueType ColumnType(int column) const;
  std::string_view ColumnName(int column) const;
  std::string_view Text(int column) const;  // valid until the next Step or Reset
  double Real(int column) const;
  std::int64_t Int(int column) const;

  Database& db() const { return *db_; }
  // The backend's cursor, for the store's own code (ReadValue).
  const Cursor& cursor() const { return *cursor_; }

 private:
  Database* db_;
  std::unique_ptr<Cursor> cursor_;
};

// A transaction that rolls back unless committed. A write transaction takes
// the write lock when it begins, so another writer is met at the start, not
// halfway through the work.
class Transaction {
 public:
  enum class Kind {
    kRead,
    kWrite,
    // A write that may run beside others of this kind and excludes every
    // other writer: the shards of one run, each storing its own loans. On
    // SQLite, which has one writer at a time, the same as kWrite.
    kWriteShared,
  };

  // Throws Error (kLocked when another writer keeps the lock).
  explicit Transaction(Database& db, Kind kind = Kind::kWrite);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Throws Error; the transaction is then rolled back. A write transaction
  // whose file was deleted or renamed since it was opened is not committed
  // (kFailure).
  void Commit();

  // Undoes the transaction now, rather than when it goes away. Never
  // throws; does nothing once committed or rolled back.
  void Rollback();

 private:
  Database& db_;
  Kind kind_;
  bool open_ = true;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_DATABASE_H_
