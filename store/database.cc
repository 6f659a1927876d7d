// The store's handles, forwarding to the backend that opened the database.
#include "store/database.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include "base/error.h"
#include "base/work_stored.h"
#include "store/backend.h"
#include "store/commit_log.h"
#include "store/journal_mode.h"
#include "store/schema.h"
#include "store/postgres/conninfo.h"
#include "store/postgres/names.h"

namespace pgksi::payroll {

// Cuts a statement down to what fits in an error message. Without a line break, find gives npos
// and substr takes the whole text. A first line of 75 bytes comes out as its first 60 and three
// dots; one of exactly 60 is left as it is.
std::string SqlExcerpt(std::string_view sql) {
  constexpr std::size_t kMax = 60;
  std::string out(sql.substr(0, sql.find('\n')));
  if (out.size() > kMax) out = out.substr(0, kMax) + "...";
  return out;
}

// ---- Database --------------------------------------------------------------

Database::Database(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)),
      path_(connection_->path()),
      busy_timeout_ms_(connection_->busy_timeout_ms()) {}

// The moved-from handle has no connection left, so Close on it does nothing and other use throws
// in connection(). Statements and transactions refer to the Database object itself, so it must
// stay where it is while they live.
Database::Database(Database&& other) noexcept = default;
Database& Database::operator=(Database&& other) noexcept = default;
Database::~Database() = default;

Database Database::Open(const std::string& path, const OpenOptions& options) {
  Database db(IsPostgresName(path) ? OpenPostgresConnection(path, options)
                                  : OpenSqliteConnection(path, options));
  // A database opened in another mode keeps its older schema, so code that runs on it has to ask
  // schema_version() before it uses newer tables, as Transaction::Commit does for COMMIT_LOG.
  if (options.mode == OpenMode::kWrite && db.schema_version() < kSchemaVersion) {
    UpgradeSchema(db);
  }
  return db;
}

std::string ShownDatabaseName(const std::string& path) {
  return IsPostgresName(path) ? ShownConnectionText(path) : path;
}

int Database::schema_version() const { return connection().schema_version(); }

// The replace flag reaches only the PostgreSQL branch; CreateSqliteFile is not told of it.
Database Database::CreateNew(const std::string& path, int busy_timeout_ms, bool replace) {
  Database db(IsPostgresName(path) ? CreatePostgresDatabase(path, busy_timeout_ms, replace)
                                   : CreateSqliteFile(path, busy_timeout_ms));
  // No payroll schema until CreateSchema makes it, and so no commit log.
  db.connection().set_schema_version(0);
  return db;
}

Database Database::CreateInMemory() {
  Database db(CreateSqliteInMemory());
  db.connection().set_schema_version(0);  // no payroll schema
  return db;
}

void Database::SetBusyTimeout(int ms) {
  // The backend is told first, so that if it throws, the stored timeout still matches what the
  // connection uses.
  connection().set_busy_timeout_ms(ms);
  busy_timeout_ms_ = ms;
}

// The forwarding methods reach the backend through here, so that use after Close ends in an Error
// and not in a null dereference. The path is kept apart from the connection so that the message
// can still name the database.
Connection& Database::connection() const {
  if (connection_ == nullptr) {
    throw Error(ErrorKind::kFailure, path_ + ": the database is used after it was closed");
  }
  return *connection_;
}

// A second call does nothing. If the backend's Close throws, the reset is not reached and the
// handle still counts as open.
void Database::Close() {
  if (connection_ == nullptr) return;
  connection_->Close();
  connection_.reset();
}

void Database::Exec(std::string_view sql) { connection().Exec(sql); }

void Database::KeepStatements() { connection().KeepStatements(); }

void Database::LoadInBulk() { connection().LoadInBulk(); }

void Database::GatherStatistics() { connection().Exec(connection().StatisticsSql()); }

bool NamesServerDatabase(std::string_view name) { return IsPostgresName(name); }

// TMPDIR wins when it is set and not empty. Otherwise a server name, which has no folder of its
// own, gives /tmp, and a file gives the folder it lies in: "/data/pay.db" gives "/data", "/pay.db"
// gives "/", and "pay.db" gives ".".
std::string ScratchFolder(const std::string& name) {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
  if (IsPostgresName(name)) return "/tmp";
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}


bool WritersExcludeOneAnother(Database& db) {
  return db.connection().WritersExcludeOneAnother();
}

std::string ExportSnapshot(Database& db) { return db.connection().ExportSnapshot(); }

void ReadInSnapshot(Database& db, const std::string& name) {
  db.connection().ReadInSnapshot(name);
}

void TakeNamedLock(Database& db, std::string_view name) { db.connection().TakeNamedLock(name); }

std::string ServerRole(Database& db) { return db.connection().ServerRole(); }

WriterChecksReferences::WriterChecksReferences(Database& db, bool needed) : db_(db) {
  if (!needed) return;
  db.connection().CheckReferences(false);
  // Set only once the backend has accepted the switch, so that the destructor turns checking on
  // again only where this object turned it off.
  off_ = true;
}

WriterChecksReferences::~WriterChecksReferences() {
  if (!off_) return;
  try {
    db_.connection().CheckReferences(true);
  } catch (...) {
    // The connection is then at its end (out of memory, closed): the next
    // connection checks again, as every connection starts.
  }
}

std::int64_t Database::Changes() const { return connection().Changes(); }

std::unique_ptr<LedgerBatch> Database::OpenLedgerBatch() {
  return connection().OpenLedgerBatch(*this);
}

std::unique_ptr<LedgerReader> Database::OpenLedger(LedgerMode mode) {
  return connection().OpenLedger(mode);
}

// ---- Statement -------------------------------------------------------------

Statement::Statement(Database& db, std::string_view sql, Sending sending)
    : db_(&db),
      cursor_(sending == kBatched         ? db.connection().PrepareBatched(sql)
              : sending == kBesideBatches ? db.connection().PrepareBeside(sql)
              : sending == kQueued        ? db.connection().PrepareQueued(sql)
                                          : db.connection().Prepare(sql)) {}

Statement::~Statement() = default;

// Indexes follow the ?1, ?2 of the SQL and so start at 1. The Bind methods return the statement
// itself so that calls can be chained.
Statement& Statement::BindText(int index, std::string_view text) {
  cursor_->BindText(index, text);
  return *this;
}

Statement& Statement::BindReal(int index, double value) {
  cursor_->BindReal(index, value);
  return *this;
}

Statement& Statement::BindInt(int index, std::int64_t value) {
  cursor_->BindInt(index, value);
  return *this;
}

Statement& Statement::BindNull(int index) {
  cursor_->BindNull(index);
  return *this;
}

// A failure leaves by exception, so false means that the statement ran to its end: an INSERT that
// succeeds returns false, and a loop over a SELECT stops at false without checking for errors.
bool Statement::Step() {
  switch (cursor_->Step()) {
    case StepResult::kRow:
      return true;
    case StepResult::kDone:
      return false;
    case StepResult::kFailed:
      break;
  }
  cursor_->Fail("running " + SqlExcerpt(cursor_->sql()));
  std::abort();  // Fail always throws
}

// For callers that handle a failure themselves: the result is handed back as it is, where Step
// would throw on kFailed. They can then ask violation() and failure_message(), or call Fail to
// throw after all.
StepResult Statement::TryStep() { return cursor_->TryStep(); }
Violation Statement::violation() const { return cursor_->violation(); }
std::string Statement::failure_message() const { return cursor_->failure_message(); }
void Statement::Fail(std::string_view what) const {
  cursor_->Fail(what);
  std::abort();  // Fail always throws
}
void Statement::Reset() { cursor_->Reset(); }

int Statement::column_count() const { return cursor_->column_count(); }
bool Statement::IsNull(int column) const { return cursor_->ColumnType(column) == ValueType::kNull; }
ValueType Statement::ColumnType(int column) const { return cursor_->ColumnType(column); }
std::string_view Statement::ColumnName(int column) const { return cursor_->ColumnName(column); }
std::string_view Statement::Text(int column) const { return cursor_->Text(column); }
double Statement::Real(int column) const { return cursor_->Real(column); }
std::int64_t Statement::Int(int column) const { return cursor_->Int(column); }

Value ReadValue(const Statement& statement, int column) {
  Value v;
  ReadValue(statement, column, v);
  return v;
}

// Fills a Value the caller owns, so that a loop over many rows can use the same one again and let
// its text keep its storage.
void ReadValue(const Statement& statement, int column, Value& v) {
  statement.cursor().Read(column, v);
}

void Cursor::Read(int column, Value& v) const {
  // The type, both numbers and the text are all set on each call, so nothing of the row before
  // shows through: a Value that held the text "abc" and now reads the integer 7 has integer 7,
  // real 0 and an empty text.
  v.type = ColumnType(column);
  v.real = 0;
  v.integer = 0;
  switch (v.type) {
    case ValueType::kInteger:
      v.integer = Int(column);
      v.text.clear();
      break;
    case ValueType::kReal:
      v.real = Real(column);
      v.text.clear();
      break;
    case ValueType::kText:
    case ValueType::kBlob:
      // The bytes are copied out of the cursor's view, so the Value stays good after the next Step
      // or Reset.
      v.text.assign(Text(column));
      break;
    case ValueType::kNull:
      v.text.clear();
      break;
  }
}

// ---- Transaction -----------------------------------------------------------

Transaction::Transaction(Database& db, Kind kind) : db_(db), kind_(kind) {
  // Drawn before Begin, so that a failing random source throws while no transaction is open yet. A
  // read transaction keeps an empty marker, which Commit takes as having none to write or look
  // for.
  if (kind != Kind::kRead) marker_ = NewCommitMarker();
  try {
    db.connection().Begin(kind);
  } catch (...) {
    open_ = false;
    throw;
  }
}

// Declared in the order they are set up: they are undone the other way round.
struct Transaction::Aside {
  // Each member is filled only when the options ask for it. This one is for bulk writes and is the
  // one that Commit tells of its success.
  std::optional<WalWhileWriting> wal;
  std::optional<WriterChecksReferences> references;
  // Takes the place of wal when the write is not a bulk one; the two are never both set.
  std::optional<ReadersWhileWriting> readers;
  std::optional<CacheWhileWriting> cache;
};

Transaction::Transaction(Database& db, Kind kind, const WriteOptions& options)
    : db_(db), kind_(kind), open_(false) {
  // A read transaction ignores the options: it gets neither a marker nor an aside_.
  if (kind != Kind::kRead) {
    marker_ = NewCommitMarker();
    // The settings are made before Begin because some cannot change later: SQLite, for one,
    // ignores a change of foreign_keys inside a transaction and refuses a switch to or from WAL
    // there.
    aside_ = std::make_unique<Aside>();
    if (options.readers_never_wait && options.bulk) {
      aside_->wal.emplace(db, true, options.messages, options.command);
    }
    if (options.unchecked_references) aside_->references.emplace(db, true);
    if (options.readers_never_wait && !options.bulk) aside_->readers.emplace(db, true);
    if (options.page_cache_kib > 0) aside_->cache.emplace(db, options.page_cache_kib);
  }
  db.connection().Begin(kind);  // on failure aside_ undoes what it set
  open_ = true;
}

// Does nothing to a transaction that Commit has closed. The members go after this body has run, so
// what aside_ set is undone only once the transaction has ended.
Transaction::~Transaction() { Rollback(); }

void Transaction::Commit(std::string_view command) {
  Connection& c = db_.connection();
  // A database of an older schema, opened to be read, has no commit log.
  const bool marked = !marker_.empty() && c.schema_version() >= kCommitLogVersion;
  if (marked) WriteCommitMarker(db_, marker_, command);  // on failure the destructor rolls back
  try {
    c.Commit(kind_);
  } catch (const Error& lost) {
    // An error that is not a lost reply, or one with no marker to look for, goes to the caller
    // with open_ still true, so that the destructor rolls back.
    if (!marked || !c.CommitReplyLost()) throw;
    // The transaction ended with the lost connection. Clearing the flag before the search keeps
    // the destructor from sending a rollback on the connection that FindCommit opens.
    open_ = false;
    std::string why;
    switch (c.FindCommit(marker_, why)) {
      case CommitOutcome::kStored:
        NoteCommitFoundAfterLostReply(
            "the connection to the server was lost while the work was committed; connected "
            "again, pgksi found it committed: the work is stored");
        return;
      case CommitOutcome::kNotStored:
        throw Error(ErrorKind::kFailure,
                    std::string(lost.what()) +
                        "; connected again, pgksi found that the server did not commit the "
                        "transaction: nothing of it was stored");
      case CommitOutcome::kUnknown:
        throw Error(ErrorKind::kOutcomeUnknown,
                    std::string(lost.what()) +
                        ", and no server could tell whether the transaction committed (" + why +
                        "): whether the work was stored is unknown. Before doing it again, see "
                        "what the database holds once its server answers: pgksi periods for "
                        "runs and posts, pgksi export TABLE for imported rows (an import done "
                        "again is refused if its rows were stored)");
    }
  }
  open_ = false;
  // Reached only after a commit that was answered. aside_ is null for read transactions and for
  // those begun without options.
  if (aside_ != nullptr && aside_->wal) aside_->wal->RunStored();
}

void Transaction::Rollback() {
  if (!open_) return;
  // Cleared before the call, so that a rollback is tried once at most, even when it throws.
  open_ = false;
  try {
    db_.connection().Rollback();
  } catch (const Error&) {
    // Closed already: nothing is left to roll back.
  }
}

// ---- The schema ------------------------------------------------------------

void CreateSchema(Database& db) {
  // The tables and their first META rows go to the backend as one text. No Transaction is opened
  // here, unlike in UpgradeSchema.
  std::string sql = db.connection().SchemaSql();
  sql += std::string("INSERT INTO META (NOMBRE, VALOR) VALUES ('schema', '") + kSchemaName +
         "'), ('version', '" + std::to_string(kSchemaVersion) + "'), ('" + kMetaChangeCount +
         "', '0'), ('" + kMetaMoneyDecimals + "', '" + std::to_string(kDefaultMoneyDecimals) +
         "'), ('" + kMetaFourEyes + "', 'off');\n";
  db.Exec(sql);
  // Set only after Exec has succeeded; until then the connection keeps the version it had, 0 after
  // CreateNew or CreateInMemory.
  db.connection().set_schema_version(kSchemaVersion);
}

void DropPayrollTables(Database& db) {
  std::string sql;
  const auto tables = Tables();
  // Walks the list backwards, so that a table listed after those it refers to is dropped before
  // them. IF EXISTS lets this run on a database that holds only some of the tables.
  for (auto t = tables.rbegin(); t != tables.rend(); ++t) {
    sql += std::string("DROP TABLE IF EXISTS ") + t->name + ";\n";
  }
  db.Exec(sql);
}

// Gathers the SQL of each step above the stored version and runs it all in one transaction, so a
// database is upgraded whole or left as it was. The steps add up: from version 4, those for 5, 6
// and 7 run, in that order.
void UpgradeSchema(Database& db) {
  Connection& c = db.connection();
  const int from = c.schema_version();
  // The results of FindTable and FindColumn are used unchecked, here and below, so a name in the
  // kVersion lists must stay in the current schema.
  const Table& run = *FindTable("RUN");
  std::string sql;
  if (from < 2) {
    for (const char* name : kVersion2Tables) sql += c.TableSql(*FindTable(name));
    for (const char* name : kVersion2RunColumns) {
      sql += c.AddColumnSql(run, *FindColumn(run, name));
    }
    sql += std::string("INSERT INTO META (NOMBRE, VALOR) VALUES ('") + kMetaChangeCount +
           "', '0'), ('" + kMetaMoneyDecimals + "', '" + std::to_string(kDefaultMoneyDecimals) +
           "') ON CONFLICT (NOMBRE) DO NOTHING;\n";
  }
  // The new tables come first because the INSERT below fills one of them. Each stored run becomes
  // its own shard 1; a run 12 with no FINISHED gets the row (12, 1, ...) with its STARTED time in
  // that place.
  if (from < 3) {
    for (const char* name : kVersion3Tables) sql += c.TableSql(*FindTable(name));
    for (const char* name : kVersion3RunColumns) {
      sql += c.AddColumnSql(run, *FindColumn(run, name));
    }
    // Every run stored so far ran the whole period and committed whole.
    sql +=
        "INSERT INTO RUN_SHARD (RUN, SHARD, LOANS, ROWS, HELD, REJECTED, TRACES, FINISHED) "
        "SELECT ID, 1, LOANS, ROWS, HELD, REJECTED, TRACES, coalesce(FINISHED, STARTED) "
        "FROM RUN;\n";
  }
  if (from < 4) {
    // Built anew from the rows: on a large ledger, the longest part of the
    // upgrade, done once.
    sql += std::string("DROP INDEX IF EXISTS ") + kVersion3LibIndex + ";\n";
    // IF NOT EXISTS goes by the name alone, so an index of LIB that already bears one of these
    // names is kept as it is.
    for (const Index& index : FindTable("LIB")->indexes) {
      sql += std::string("CREATE INDEX IF NOT EXISTS ") + index.name + " ON LIB (" +
             index.columns + ");\n";
    }
  }
  if (from < 5) {
    for (const char* name : kVersion5Tables) sql += c.TableSql(*FindTable(name));
    // The held-back loans of the runs to come; those stored before list none.
    for (const char* name : kVersion5HeldBackTables) sql += c.TableSql(*FindTable(name));
  }
  if (from < 6) {
    for (const char* name : kVersion6Tables) sql += c.TableSql(*FindTable(name));
    // A RUN_SHARD made by this upgrade (from version 2 or 1) has them.
    const Table& run_shard = *FindTable("RUN_SHARD");
    for (const char* name : kVersion6RunShardColumns) {
      // TableSql writes a table as the schema defines it now. From version 2, RUN_SHARD was thus
      // just made with these columns, and adding them again would fail; from version 3, the table
      // is an older one and needs them.
      if (from >= 3) sql += c.AddColumnSql(run_shard, *FindColumn(run_shard, name));
    }
    sql += std::string("INSERT INTO META (NOMBRE, VALOR) VALUES ('") + kMetaFourEyes +
           "', 'off') ON CONFLICT (NOMBRE) DO NOTHING;\n";
  }
  if (from < 7) sql += c.UpgradeStepSql(7);
  sql += "UPDATE META SET VALOR = '" + std::to_string(kSchemaVersion) +
         "' WHERE NOMBRE = 'version';\n";
  // Begun only after the SQL is complete, so that it covers just the Exec and the commit. If Exec
  // throws, its destructor rolls back, and the connection's version has not been touched yet.
  Transaction transaction(db);
  db.Exec(sql);
  // The commit log is there now, in this transaction, so that the upgrade
  // logs its commit as every write transaction does.
  c.set_schema_version(kSchemaVersion);
  try {
    transaction.Commit("upgrade of the schema from version " + std::to_string(from));
  } catch (...) {
    // The connection's version is no part of the transaction, so a rollback does not bring it
    // back. Without this, a handle on a version 4 database would go on as if the commit log were
    // there.
    c.set_schema_version(from);
    throw;
  }
}

}  // namespace pgksi::payroll
