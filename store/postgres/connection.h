// store/postgres/connection.h: the PostgreSQL backend of the store.
//
// A payroll database of this backend is one database (its current schema) on
// a PostgreSQL server, named by a libpq connection text (names.h). The
// tables are the same as in an SQLite file, made from the same descriptions
// (store/schema.h) in PostgreSQL's dialect (ddl.cc).
//
// What the engine's SQL expects of a database, and how this backend gives it:
//   - Parameters written ?1, ?2 (or ?) become $1, $2 before the server sees
//     the statement; texts are bound as the blank-padded character type, so
//     they compare with host texts as the columns do (trailing blanks
//     ignored), reals and integers as float8 and int8, exactly.
//   - A statement that fails inside a transaction ends what the transaction
//     can do (PostgreSQL's rule): the engine never goes on after a failed
//     statement except after the plug-in's ledger statement, which the
//     ledger (ledger.cc) runs under a savepoint, in the same round trip.
//   - A write transaction takes the database's write lock when it begins
//     (an advisory lock of the transaction), as SQLite's BEGIN IMMEDIATE
//     does, so that two writers meet at the start and never halfway; the
//     shared form lets several runs of disjoint loans (the shards of one
//     run) write at once while excluding every other writer. A lock not
//     granted within the busy timeout is ErrorKind::kLocked. A named lock
//     (TakeNamedLock) is an advisory lock of the transaction too, keyed by
//     a hash of the name.
//   - A read transaction sees one snapshot of the database (REPEATABLE READ):
//     that of another connection's transaction after ReadInSnapshot with
//     the name its ExportSnapshot gave (pg_export_snapshot).
//   - Rows inserted through a batched statement (Statement::kBatched) are
//     sent to the server with COPY, many at a time, before any other
//     statement of the connection runs (but one of
//     Statement::kBesideBatches, which reads none of their tables) and
//     before the commit.
//   - A connection lost while COMMIT was sent or its reply awaited leaves
//     the outcome open (CommitReplyLost): FindCommit connects again by the
//     same text, waits for the lost session's server process to end (the
//     statements queued before the COMMIT, its marker's insert among them,
//     may still be ahead of it), then makes sure its transaction has ended
//     by inserting its marker's key into COMMIT_LOG, in a transaction rolled
//     back at once: the insert waits while the lost transaction is still
//     open on the server, finds the key once it has committed and inserts
//     it once it has rolled back (store/commit_log.h). A server that only
//     reads (a standby) is asked whether it holds the row; one that does
//     not cannot tell yet.
// Texts cross as UTF-8; a database whose encoding cannot hold every
// ISO 8859-1 text (the host's) is refused when opened.
//
// Errors: a server that cannot be reached is kFailure, a refused login or a
// password asked for but not given kBadInput, a database that does not
// exist kMissing, a database without the payroll schema (or with another
// version) kOtherSchema; during work, SQLSTATE classes map as SQLite's codes
// do (a lock or deadlock kLocked, anything else kFailure). Messages name the
// database by its connection text as libpq read it, without any password
// (conninfo.h): a text that holds one is refused before anything connects.
#ifndef PGKSI_STORE_POSTGRES_CONNECTION_H_
#define PGKSI_STORE_POSTGRES_CONNECTION_H_

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/backend.h"
#include "store/simple_insert.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace pgksi::payroll {

class CopyBuffer;

// What goes with a statement's prepare, in the same round trip: over a
// slow link each wait is long, and most statements run right after they
// are prepared (or are described, to read their columns).
struct AfterPrepare {
  enum Kind { kNothing, kRun, kDescribe } kind = kNothing;
  // kRun: the parameters, and whether a failure of the statement leaves
  // the transaction as it was before it (RunGuarded); otherwise a failed
  // statement ends what the transaction can do, as any statement does.
  const std::vector<const char*>* values = nullptr;
  bool guarded = false;
};

class PostgresConnection : public Connection {
 public:
  // Takes `conn`, connected. `name` is the connection text as shown
  // (ConnectionText::Shown), by which it is reopened.
  PostgresConnection(PGconn* conn, std::string name, int busy_timeout_ms);
  ~PostgresConnection() override;

  void Close() override;
  void Exec(std::string_view sql) override;
  std::unique_ptr<Cursor> Prepare(std::string_view sql) override;
  std::unique_ptr<Cursor> PrepareBatched(std::string_view sql) override;
  std::unique_ptr<Cursor> PrepareBeside(std::string_view sql) override;
  std::unique_ptr<Cursor> PrepareQueued(std::string_view sql) override;
  std::int64_t Changes() const override { return changes_; }
  std::unique_ptr<LedgerBatch> OpenLedgerBatch(Database& db) override;  // ledger_batch.cc
  void Begin(Transaction::Kind kind) override;
  void Commit(Transaction::Kind kind) override;
  void Rollback() override;
  void TakeNamedLock(std::string_view name) override;
  std::string ServerRole() override;
  std::string ExportSnapshot() override;
  void ReadInSnapshot(const std::string& name) override;
  bool CommitReplyLost() const override { return commit_reply_lost_; }
  CommitOutcome FindCommit(const std::string& marker, std::string& why) override;
  std::unique_ptr<LedgerReader> OpenLedger(LedgerMode mode) override;
  std::string SchemaSql() const override;
  std::string TableSql(const Table& table) const override;
  std::string AddColumnSql(const Table& table, const Column& column) const override;
  std::string StatisticsSql() const override;  // store/postgres/ddl.cc
  std::string UpgradeStepSql(int version) const override;
  int schema_version() const override { return schema_version_; }
  void set_schema_version(int version) override { schema_version_ = version; }
  const std::string& path() const override { return name_; }
  int busy_timeout_ms() const override { return busy_timeout_ms_; }
  // SET lock_timeout: inside a transaction, for the rest of it and after
  // its commit (a rollback puts the old one back, as the next write's
  // connection is opened anew).
  void set_busy_timeout_ms(int ms) override {
    Exec("SET lock_timeout = " + std::to_string(ms));
    busy_timeout_ms_ = ms;
  }

  PGconn* handle() const { return conn_; }
  // Gives up the libpq connection to the caller; the object then holds none.
  PGconn* ReleaseHandle();
  // The connection text as given, password-free (Connect refuses one), to
  // connect again by; never shown: messages show path().
  void set_connect_text(std::string text) { connect_text_ = std::move(text); }
  bool in_transaction() const;
  // The session's current_user, read with the schema (ServerRole asks
  // otherwise).
  void set_server_role(std::string role) { server_role_ = std::move(role); }

  // The name of the server-side prepared statement for `sql` (already in
  // $N form) with parameter types `types`, preparing it on first use.
  // Returns nullptr with `failure` set (the result of the failed PREPARE,
  // owned by the caller) when the server refuses it. When it prepares the
  // statement here and `after` asks for it, `*then` gets the result of the
  // statement's run or description, sent in the same pipeline (owned by the
  // caller, never null); when the statement was prepared before, `*then` is
  // null and the caller runs or describes it itself.
  const std::string* Prepared(const std::string& sql, const std::vector<unsigned>& types,
                              PGresult** failure, AfterPrepare after = {},
                              PGresult** then = nullptr);

  // Runs `sql` (a prepared statement's name when `prepared`), with its
  // parameters, under a savepoint when in a transaction, all in one round
  // trip: a failure leaves the transaction as it was before the statement.
  // Returns the statement's result, owned by the caller; never null.
  // The batched rows waiting are sent first unless `flush` is false (a
  // statement of Statement::kBesideBatches).
  PGresult* RunGuarded(bool prepared, const std::string& sql,
                       const std::vector<const char*>& values, bool flush = true);

  // The connection is in one of three states between uses: settled (every
  // reply read), with statements queued (Queue: in pipeline mode, their
  // replies unread), or with a COPY ahead (FlushBatches kCopyAhead: its
  // answer unread). A COPY cannot run in pipeline mode, and nothing may be
  // sent while a COPY's answer is awaited, so the last two never hold at
  // once: Queue awaits a COPY ahead first, and every COPY (and flush of
  // batched UPDATEs) reads what is queued first. Every use that waits for
  // the server settles the connection first (Settle, or FlushBatches).

  // Whether a statement of Statement::kQueued may be sent now without its
  // reply: in a transaction, the connection as it should be. Awaits a COPY
  // ahead, and throws its refusal.
  bool CanQueue();
  // Sends the prepared statement for `sql` (in $N form) with parameter
  // types `types` (none of them 0) and `values`, preparing it first in the
  // same pipeline where it is not yet, and reads no reply: Drain does,
  // before anything else waits for the server. The batched rows and
  // UPDATEs waiting are sent first, and a COPY ahead awaited. `shown`
  // names the statement in a failure's message. Throws Error when the rows
  // waiting fail.
  void Queue(const std::string& sql, const std::vector<unsigned>& types,
             const std::vector<const char*>& values, std::string shown);
  // Reads the replies of the statements queued (one round trip). Throws
  // the Error of the first that failed, naming it.
  void Drain();
  // Waits for the COPY left ahead (FlushBatches kCopyAhead) and throws its
  // refusal, naming the table.
  void AwaitCopy();
  // AwaitCopy and Drain: nothing sent is left unanswered.
  void Settle() {
    AwaitCopy();
    Drain();
  }

  // The results of `queries` queries sent in pipeline mode and then its
  // sync: the first result of each (null where none came, the connection
  // lost), owned by the caller; the others are cleared.
  std::vector<PGresult*> ReadPipeline(int queries);

  // How FlushBatches leaves the connection once the rows are sent.
  enum class Flush {
    kSettled,     // every reply read
    kCopyAhead,   // the last COPY left to the server while the caller goes
                  // on (not with batched UPDATEs waiting, which go after
                  // it): the next use awaits it (AwaitCopy)
    kKeepQueued,  // the statements queued left unread when no row or UPDATE
                  // waits: Commit sends its COMMIT after them
  };
  // Settles the connection (AwaitCopy; Drain, unless kKeepQueued and
  // nothing waits), then sends every batched row waiting (CopyBuffer) and
  // the batched UPDATEs after them. Throws Error naming the table when the
  // server refuses them.
  void FlushBatches(Flush how = Flush::kSettled);
  // Whether any batched row, or batched UPDATE's row, waits to be sent.
  bool RowsWaiting() const;
  bool UpdatesWaiting() const;
  // The buffer of rows for `table` into `columns`: rows of one table keep
  // their order, whichever statement added them.
  CopyBuffer& BatchFor(const std::string& table, const std::string& columns);
  // The buffer of the rows of the batched UPDATE `update`: its keys and new
  // values, in the order of its WHERE then SET columns, then the row's
  // number. FlushBatches sends them by COPY into a temporary table of the
  // session and changes the table with one UPDATE ... FROM it; where a key
  // comes twice, the later row's values are the ones that stay, as with
  // one UPDATE after another. Sent after the batched INSERTs, so a batched
  // INSERT into the table flushes them first (FlushUpdatesOf).
  CopyBuffer& UpdateBatchFor(const SimpleUpdate& update);
  void FlushUpdatesOf(const std::string& table);
  void set_changes(std::int64_t changes) { changes_ = changes; }

  // Throws the Error for the failed result `result` (which it clears) of
  // the step that `what` names.
  [[noreturn]] void Fail(PGresult* result, std::string_view what) const;
  // Throws the Error for a failure of the connection itself.
  [[noreturn]] void FailConnection(std::string_view what) const;

 private:
  // Takes `fresh`'s session in place of this one's lost one, preparing
  // there every statement prepared here, so that cursors go on working.
  void Adopt(std::unique_ptr<PostgresConnection> fresh);

  PGconn* conn_;
  std::string name_;
  std::string connect_text_;
  bool commit_reply_lost_ = false;  // the last Commit lost its reply (CommitReplyLost)
  int busy_timeout_ms_;
  // The session's server process, read when it connected: libpq tells it
  // no more once the connection is lost, when FindCommit waits for it.
  int backend_pid_;
  int schema_version_ = kSchemaVersion;
  std::int64_t changes_ = 0;
  std::string server_role_;  // current_user, once asked
  std::string read_snapshot_;  // ReadInSnapshot: what read transactions see
  std::map<std::string, std::string> prepared_;  // types + "\n" + sql -> statement name
  std::vector<std::unique_ptr<CopyBuffer>> batches_;
  // What was sent by Queue and not yet read, in order: each statement's
  // prepare (with the key of prepared_ it made) and run.
  struct Queued {
    std::string shown;
    std::string prepared_key;  // a prepare's; "" for a run
    bool commit = false;       // the COMMIT that Commit sends after them
  };
  std::vector<Queued> queued_;
  // Reads the replies of what is queued, leaves pipeline mode, and gives
  // the first failure (owned by the caller, with `failed` its entry), or
  // null. A prepare that did not succeed is forgotten.
  // With `last`, the last one's result, when it succeeded, goes there.
  PGresult* ReadQueued(Queued& failed, PGresult** last = nullptr);
  // Throws the Error of the queued statement `failed` from its result `r`
  // (which it clears).
  [[noreturn]] void FailQueued(PGresult* r, const Queued& failed) const;
  // A COPY sent and not yet answered (FlushBatches kCopyAhead), into this
  // table; never while statements are queued.
  bool copy_ahead_ = false;
  bool copy_ahead_sent_ = false;
  std::string copy_ahead_table_;
  [[noreturn]] void FailedCopy(const std::string& table, const std::string& error,
                               const std::string& state);
  struct UpdateBatch;
  std::vector<std::unique_ptr<UpdateBatch>> update_batches_;
  void FlushUpdates();
  // Lets go of everything that waits, unsent or unanswered: the rows of
  // batched INSERTs and UPDATEs, the COPY ahead's answer, the queued
  // statements' replies (each read, whatever it says). For a rollback, of
  // the transaction or to a savepoint (Exec).
  void DiscardWaiting();
  // The tables of batched UPDATEs that the session holds, and those of them
  // made in the open transaction (gone if it rolls back).
  std::set<std::string> updates_created_, updates_created_now_;
};

// What a server error's SQLSTATE means to a caller that explains refused
// rows.
Violation ViolationOf(std::string_view sqlstate);
// The store's error kind for a server error's SQLSTATE.
ErrorKind KindOf(std::string_view sqlstate);

// `sql` with SQLite's parameters ?N and ? written as PostgreSQL's $N;
// `params` gets the highest parameter number. Quoted texts, quoted names
// and comments are copied as they are.
std::string ToDollarParameters(std::string_view sql, int& params);

// The payroll schema in PostgreSQL's dialect (ddl.cc).
std::string PostgresTableSql(const Table& table);
std::string PostgresColumnSql(const Column& column);

// The key of the advisory lock that stands for the database's write lock:
// the same in every connection to the database ("pgksi" in ASCII). Every
// write transaction of pgksi holds it, shared or not (Begin).
inline constexpr const char* kPostgresWriteLockKey = "112103107115105";

// The functions and triggers that check the references of the tables whose
// rows come in bulk once a statement, and guard the rows they refer to
// (reference_checks.cc); safe to run again. And the statements that drop
// the FOREIGN KEYs that older versions of the schema gave those tables.
std::string PostgresReferenceChecksSql();
std::string PostgresDropRowReferencesSql();

// Database::Open and CreateNew on this backend.
std::unique_ptr<Connection> CreatePostgresConnection(const std::string& name,
                                                     int busy_timeout_ms);

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_POSTGRES_CONNECTION_H_
