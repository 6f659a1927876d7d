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
// kNotDatabase, kOtherSchema, kReadOnly, kLocked, kBadInput, kFailure, and
// kOutcomeUnknown for a commit that no server could tell the outcome of,
// store/commit_log.h) and whose text names the database and the step that
// failed. Backend result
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
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "store/ledger_reader.h"
#include "store/ledger_mode.h"
#include "store/value.h"

namespace pgksi::payroll {

class Connection;
class Cursor;
class LedgerBatch;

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
  // once (input/checks.h) needs little.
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

  // Readies a database of CreateNew for a load that fills it from nothing
  // and is thrown away unless it completes (the demo payroll): on SQLite,
  // no journal on disk, no syncs until it is closed, a large page cache and
  // no reference checks; on a server, whose load is one transaction,
  // nothing. REQUIRES: no transaction open. Throws Error.
  void LoadInBulk();
  // Gathers the statistics that the query planner uses, of the payroll's
  // tables, after a load. REQUIRES: no transaction open. Throws Error.
  void GatherStatistics();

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

  // How the database is named in messages: the SQLite file's path, or the
  // connection text as libpq read it, without its password
  // (store/postgres/conninfo.h); reopening it opens the same database.
  const std::string& path() const { return path_; }
  int busy_timeout_ms() const { return busy_timeout_ms_; }
  // From now on, a lock is waited for `ms` milliseconds: a writer that
  // would not wait to begin (a short busy timeout) waits as long as any
  // command once it holds its lock. Throws Error.
  void SetBusyTimeout(int ms);
  // The version of the payroll schema the database holds: kSchemaVersion,
  // or an older one in a file opened for reading (store/schema.h); 0 for a
  // database of CreateNew or CreateInMemory until CreateSchema has run.
  int schema_version() const;

  // From now on a Statement of this connection that goes away is kept,
  // reset and without its parameters, and handed to the next Statement of
  // the same text instead of being prepared anew: for a connection that
  // runs the same few statements over and over (a service's connections,
  // kept from one request to the next). A few dozen are kept at most; on a
  // backend that cannot keep them each is prepared anew, as without it.
  void KeepStatements();

  // Runs one or more statements that return no rows.
  void Exec(std::string_view sql);

  // The rows inserted, changed or deleted by the last INSERT, UPDATE or
  // DELETE that this connection ran.
  std::int64_t Changes() const;

  // The reader of the ledger rows of a batch of loans by one statement, in
  // this backend's way (store/ledger_batch.h). REQUIRES: the database
  // outlives it.
  std::unique_ptr<LedgerBatch> OpenLedgerBatch();

  // The ledger reader of this connection (store/ledger_reader.h), through
  // which the plug-in's ledger statement runs on the table LIB (in the
  // connection's transaction). REQUIRES: the database outlives it.
  std::unique_ptr<LedgerReader> OpenLedger(LedgerMode mode = LedgerMode::kPrepared);

  // The backend behind this database, for the store's own code (a backend
  // reaching its connection, CreateSchema). Throws Error once closed.
  Connection& connection() const;

 private:
  explicit Database(std::unique_ptr<Connection> connection);

  std::unique_ptr<Connection> connection_;
  std::string path_;
  int busy_timeout_ms_ = kDefaultBusyTimeoutMs;
};

// Whether `name` names a database on a server (a connection text,
// "postgresql://..." or "host=... dbname=...") rather than the path of a file.
bool NamesServerDatabase(std::string_view name);

// The folder where a command keeps scratch files for the database `name`:
// TMPDIR when set, else the database file's own folder (whose file system
// the command already needs room on) rather than a system folder that may
// be small or full; for a database on a server, which has no folder here,
// /tmp.
std::string ScratchFolder(const std::string& name);

// Removes the database file `path` and what its backend keeps beside it (a
// rollback journal): what a new database that was not completed leaves.
// Never throws.
void RemoveDatabaseFile(const std::string& path);

// How the database that `path` (as given to Open) names is shown before or
// without opening it: what Database::path() shows once it is open, or, for
// a connection text that cannot be used, a placeholder holding nothing of it.
std::string ShownDatabaseName(const std::string& path);

// Whether, while `db` holds a write transaction, no other connection can
// commit (store/backend.h Connection::WritersExcludeOneAnother): a reader
// opened then sees what `db`'s transaction saw before it wrote.
bool WritersExcludeOneAnother(Database& db);

// A name for what `db`'s open transaction sees now, by which another
// connection's read transactions see the same (ReadInSnapshot), while that
// transaction stays open; "" where the backend cannot share one (SQLite,
// whose one writer makes WritersExcludeOneAnother hold instead). The
// transaction's own writes are not in it. Throws Error when the server
// fails.
std::string ExportSnapshot(Database& db);
// Makes the read transactions that `db` begins from now on see the
// snapshot `name` (ExportSnapshot of another connection) rather than the
// latest commits. Throws Error(kFailure) for a name that no backend gave.
void ReadInSnapshot(Database& db, const std::string& name);

// The database server's role of `db`'s connection (PostgreSQL's
// current_user), or "" where the database has no roles (SQLite). Throws
// Error when the server fails.
std::string ServerRole(Database& db);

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
    // For a statement that reads none of the tables that batched rows go to
    // (a run's reads of its loans, while the rows of the loans before wait):
    // a server backend runs it without sending the rows waiting first, so
    // that they go in large pieces rather than a COPY before each read.
    kBesideBatches,
    // For a statement that returns no rows, run by Step in a write
    // transaction, whose failure fails the whole transaction and whose
    // Changes() nobody reads (a run's deletes of the run it replaces, the
    // rows that a command's bookkeeping writes): a server backend sends it
    // without waiting for its reply, which it reads with the next statement
    // that waits (or the commit), so that several take one round trip. Its
    // Step returns false at once; its failure is reported by that later
    // step or by the commit, naming it. TryStep runs it at once.
    kQueued,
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

// What a write transaction asks of the backend for its length, beyond the
// write itself. How each is done is the backend's own (on SQLite,
// store/journal_mode.h); a backend that needs nothing for one does nothing.
struct WriteOptions {
  // Other connections (the workers of a run with --jobs, reading commands
  // started meanwhile) read the database as last committed while the
  // transaction writes, and never wait for it. On SQLite a write in bulk
  // keeps the file in WAL mode for the transaction, any other write keeps
  // its changed pages in memory until the commit; a server does so itself.
  bool readers_never_wait = false;
  // The transaction writes rows in bulk (a run's results, a post's or a
  // reopen's changes to the loans and their log): what it changes is not to
  // be held in memory until the commit, so that its memory stays flat
  // however many rows it writes.
  bool bulk = false;
  // The KiB of the backend's page cache for the transaction's length (0:
  // the connection's own): on SQLite, with `bulk`, a cache that holds the
  // pages a write goes back to spills each changed page to the WAL fewer
  // times. A server keeps its own.
  int page_cache_kib = 0;
  // The writes refer only to rows that the transaction read or wrote itself:
  // the backend's check of each reference (foreign key) is left out, as
  // WriterChecksReferences does.
  bool unchecked_references = false;
  // Where a warning about the database's state afterwards is told (a
  // journal mode that could not be given back), and the command it names.
  std::FILE* messages = stderr;
  const char* command = "run";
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
  // A transaction of `kind` with `options`, which apply to a write one only
  // (kWrite, kWriteShared): set before it begins, undone after it ends,
  // whether committed or rolled back. Throws Error when the backend cannot
  // set them up or the transaction cannot begin; nothing is left set then.
  Transaction(Database& db, Kind kind, const WriteOptions& options);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Commits. A write transaction first stores its marker in COMMIT_LOG,
  // with `command`, what commits ("import MSP", "post of period 'P1'"), so
  // that a commit whose reply is lost is found out (store/commit_log.h):
  // found committed, Commit returns; found not committed, it throws
  // kFailure; when no server can tell, kOutcomeUnknown. Throws Error; the
  // transaction is then rolled back. A write transaction whose file was
  // deleted or renamed since it was opened is not committed (kFailure).
  void Commit(std::string_view command = {});

  // The marker of a write transaction, the ID of the COMMIT_LOG row that
  // its commit writes (store/commit_log.h); empty for a read transaction.
  // Rows that the transaction writes may name it (IMPORT_LOG.COMMIT_ID).
  const std::string& marker() const { return marker_; }

  // Undoes the transaction now, rather than when it goes away. Never
  // throws; does nothing once committed or rolled back.
  void Rollback();

 private:
  struct Aside;  // what the options keep for the transaction's length

  Database& db_;
  Kind kind_;
  bool open_ = true;
  std::string marker_;
  std::unique_ptr<Aside> aside_;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_DATABASE_H_
