#include "store/sqlite/connection.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/error.h"
#include "base/interrupt.h"
#include "store/journal_mode.h"
#include "store/schema.h"
#include "store/sqlite/ddl.h"
#include "store/sqlite/ledger.h"

namespace pgksi::payroll {
namespace {

// The folder that holds `path`, where SQLite keeps its journal.
// True when the file's header says WAL mode (bytes 18 and 19 are 2).
bool InWalMode(const std::string& path) {
  // Twenty bytes are just enough to reach offsets 18 and 19. A shorter file, such as an empty one,
  // fails the length test and counts as not in WAL mode.
  unsigned char header[20] = {};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const bool read = std::fread(header, 1, sizeof header, f) == sizeof header;
  std::fclose(f);
  return read && header[18] == 2 && header[19] == 2;
}

// A bare file name has an empty parent path, which access() would refuse, so "pay.db" gives "."
// while "/data/pay.db" gives "/data".
std::string FolderOf(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// A prepared statement of a SqliteConnection.
class SqliteCursor final : public Cursor {
 public:
  SqliteCursor(SqliteConnection& connection, sqlite3_stmt* stmt)
      : connection_(connection), stmt_(stmt) {}
  ~SqliteCursor() override { connection_.GiveBack(stmt_); }

  void BindText(int index, std::string_view text) override {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's view may end
    // before Step runs.
    Check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8),
          index);
  }
  void BindReal(int index, double value) override {
    Check(sqlite3_bind_double(stmt_, index, value), index);
  }
  void BindInt(int index, std::int64_t value) override {
    Check(sqlite3_bind_int64(stmt_, index, value), index);
  }
  void BindNull(int index) override { Check(sqlite3_bind_null(stmt_, index), index); }

  StepResult Step() override {
    batch_failure_.reset();
    if (connection_.TransactionLost()) {
      // Not run: in autocommit mode it would store on its own.
      failed_code_ = SQLITE_ABORT_ROLLBACK;
      failed_message_ = "the transaction was rolled back after an earlier failure";
      return StepResult::kFailed;
    }
    // The rows that batches keep come first: this statement may read them,
    // and their failure is to be told before anything else runs.
    try {
      connection_.SendBatches();
    } catch (const Error& e) {
      failed_code_ = SQLITE_ERROR;
      failed_message_ = e.what();
      batch_failure_ = e.kind();
      return StepResult::kFailed;
    }
    failed_code_ = sqlite3_step(stmt_);
    if (failed_code_ == SQLITE_ROW) return StepResult::kRow;
    if (failed_code_ == SQLITE_DONE) return StepResult::kDone;
    failed_message_ = sqlite3_errmsg(connection_.handle());
    return StepResult::kFailed;
  }

  Violation violation() const override {
    if (batch_failure_) return Violation::kNone;
    if (failed_code_ == SQLITE_CONSTRAINT_PRIMARYKEY || failed_code_ == SQLITE_CONSTRAINT_UNIQUE) {
      return Violation::kDuplicateKey;
    }
    if ((failed_code_ & 0xff) == SQLITE_CONSTRAINT) return Violation::kOtherConstraint;
    return Violation::kNone;
  }

  // Set only by a failing step and not cleared by a later good one, so it has a meaning only right
  // after kFailed.
  std::string failure_message() const override { return failed_message_; }

  void Fail(std::string_view what) const override {
    if (batch_failure_) throw Error(*batch_failure_, failed_message_);
    connection_.Fail(failed_code_, what);
  }

  void Reset() override {
    batch_failure_.reset();
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  int column_count() const override { return sqlite3_column_count(stmt_); }

  ValueType ColumnType(int column) const override {
    // Ask for the type before reading the column in another form: after a conversion such as Text
    // on a number, SQLite no longer defines what this call returns.
    switch (sqlite3_column_type(stmt_, column)) {
      case SQLITE_INTEGER:
        return ValueType::kInteger;
      case SQLITE_FLOAT:
        return ValueType::kReal;
      case SQLITE_TEXT:
        return ValueType::kText;
      case SQLITE_BLOB:
        return ValueType::kBlob;
      default:
        return ValueType::kNull;
    }
  }

  std::string_view ColumnName(int column) const override {
    const char* name = sqlite3_column_name(stmt_, column);
    return name ? name : "";
  }

  // The view points into SQLite's memory and ends with the next Step or Reset, or with the cursor;
  // use Read to keep a copy. The text is fetched before its length because the fetch may convert
  // the value, and the length must be that of the converted UTF-8.
  std::string_view Text(int column) const override {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (text == nullptr) return {};
    return {reinterpret_cast<const char*>(text),
            static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
  }

  double Real(int column) const override { return sqlite3_column_double(stmt_, column); }

  // Sets each field of `v` whatever the column's type, so one Value can be reused from row to row
  // without keeping anything of the row before.
  void Read(int column, Value& v) const override {
    v.real = 0;
    v.integer = 0;
    switch (sqlite3_column_type(stmt_, column)) {
      case SQLITE_INTEGER:
        v.type = ValueType::kInteger;
        v.integer = sqlite3_column_int64(stmt_, column);
        v.text.clear();
        break;
      case SQLITE_FLOAT:
        v.type = ValueType::kReal;
        v.real = sqlite3_column_double(stmt_, column);
        v.text.clear();
        break;
      case SQLITE_TEXT: {
        v.type = ValueType::kText;
        const unsigned char* text = sqlite3_column_text(stmt_, column);
        v.text.assign(reinterpret_cast<const char*>(text),
                      static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
        break;
      }
      case SQLITE_BLOB:
        // A blob's bytes as Text reads them.
        v.type = ValueType::kBlob;
        v.text.assign(SqliteCursor::Text(column));
        break;
      default:
        v.type = ValueType::kNull;
        v.text.clear();
        break;
    }
  }

  std::int64_t Int(int column) const override { return sqlite3_column_int64(stmt_, column); }

  std::string_view sql() const override {
    const char* text = sqlite3_sql(stmt_);
    return text ? text : "";
  }

 private:
  void Check(int code, int index) {
    if (code != SQLITE_OK) {
      connection_.Fail(code, "binding parameter " + std::to_string(index) + " of " +
                                 SqlExcerpt(sqlite3_sql(stmt_)));
    }
  }

  SqliteConnection& connection_;
  sqlite3_stmt* stmt_;
  int failed_code_ = SQLITE_OK;  // the last step's result
  std::string failed_message_;
  std::optional<ErrorKind> batch_failure_;  // the step failed on the rows batches kept
};

// A batched INSERT (store/sqlite/batch.h): its parameters are kept as bound,
// and each step hands them to its batch. It returns no rows.
class SqliteBatchedCursor final : public Cursor {
 public:
  SqliteBatchedCursor(SqliteConnection& connection, SqliteBatch& batch)
      : connection_(connection), batch_(batch) {}

  void BindText(int index, std::string_view text) override {
    Value& v = Param(index);
    v.type = ValueType::kText;
    v.text.assign(text);
  }
  void BindReal(int index, double value) override {
    Value& v = Param(index);
    v.type = ValueType::kReal;
    v.real = value;
  }
  void BindInt(int index, std::int64_t value) override {
    Value& v = Param(index);
    v.type = ValueType::kInteger;
    v.integer = value;
  }
  void BindNull(int index) override { Param(index).type = ValueType::kNull; }

  StepResult Step() override {
    failure_.reset();
    try {
      connection_.AddToBatch(batch_, params_);
    } catch (const Error& e) {
      failure_ = e;
      return StepResult::kFailed;
    }
    return StepResult::kDone;
  }
  Violation violation() const override { return Violation::kNone; }
  std::string failure_message() const override { return failure_ ? failure_->what() : ""; }
  void Fail(std::string_view) const override {
    // Its message names the batch's table and what failed in it.
    throw failure_ ? *failure_ : Error(ErrorKind::kFailure, "a batched statement did not fail");
  }
  void Reset() override {
    failure_.reset();
    for (Value& v : params_) v.type = ValueType::kNull;
  }

  int column_count() const override { return 0; }
  ValueType ColumnType(int) const override { return ValueType::kNull; }
  std::string_view ColumnName(int) const override { return ""; }
  std::string_view Text(int) const override { return {}; }
  double Real(int) const override { return 0; }
  std::int64_t Int(int) const override { return 0; }
  std::string_view sql() const override { return batch_.sql(); }

 private:
  Value& Param(int index) {
    if (index < 1 || index > 32766) {
      throw Error(ErrorKind::kFailure, "binding parameter " + std::to_string(index) + " of " +
                                           SqlExcerpt(batch_.sql()) + ": out of range");
    }
    if (params_.size() < static_cast<std::size_t>(index)) {
      params_.resize(static_cast<std::size_t>(index));
    }
    return params_[static_cast<std::size_t>(index - 1)];
  }

  SqliteConnection& connection_;
  SqliteBatch& batch_;
  std::vector<Value> params_;  // from parameter 1
  std::optional<Error> failure_;
};

// True when a connection that may write finds no other writer holding the
// write lock now: the busy write statement that it ran on its own (out of a
// transaction) then waited for a reader, not for a writer. Tries once, not
// waiting; leaves no transaction open.
bool WriteLockIsFree(sqlite3* db, int busy_timeout_ms) {
  // Inside a transaction a BEGIN would fail whatever the locks are, so the probe would prove
  // nothing.
  if (sqlite3_db_readonly(db, "main") != 0 || !sqlite3_get_autocommit(db)) return false;
  // With no timeout the probe answers at once; the caller has already waited the full time. The
  // connection's own timeout is put back below.
  sqlite3_busy_timeout(db, 0);
  // BEGIN IMMEDIATE claims the write lock, which only one connection can hold but which readers do
  // not prevent. Success therefore means that no other writer is there.
  const bool free = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (free) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_busy_timeout(db, busy_timeout_ms);
  return free;
}

// Rolls back the hot journal beside `path` that a killed writer left, on a
// connection opened for writing only for that: SQLite rolls a hot journal
// back when a connection that may write first reads the file. Throws Error
// when it cannot: the file or its folder may not be written by this user,
// or the roll-back itself failed.
void RollBackHotJournal(const std::string& path, int busy_timeout_ms) {
  const std::string journal = path + "-journal";
  const std::string interrupted =
      path + ": its last write was interrupted (killed, or the disk was full) and left " +
      journal + ", which must be rolled back before the file can be read";
  // The folder counts as well as the file, because finishing the roll-back removes the journal,
  // which is a change to the folder.
  if (access(path.c_str(), W_OK) != 0 || access(FolderOf(path).c_str(), W_OK | X_OK) != 0) {
    throw Error(ErrorKind::kReadOnly,
                interrupted + "; this user may not write " +
                    (access(path.c_str(), W_OK) != 0 ? "the file" : "its folder") +
                    ", so it is left as it is: any pgksi command that writes to it (run, post, "
                    "import), run by a user who may write it and its folder, rolls it back");
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // Made before `rc` is looked at: a failed open usually still yields a handle, and this object
  // closes it when Fail throws.
  SqliteConnection recovering(raw, path, busy_timeout_ms);
  if (rc == SQLITE_OK) {
    // Opening alone does not touch the file. This query is the first read, and so what sets off
    // the roll-back.
    rc = sqlite3_exec(raw, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) recovering.Fail(rc, "rolling back " + journal + " (" + interrupted + ")");
}

}  // namespace

// ---- Connection ------------------------------------------------------------

SqliteConnection::SqliteConnection(sqlite3* db, std::string path, int busy_timeout_ms)
    : db_(db), path_(std::move(path)), busy_timeout_ms_(busy_timeout_ms) {
  // The handle is null when SQLite could not even allocate it; Fail copes with that too.
  if (db_ != nullptr) {
    // Needed by SqliteCursor::violation, by Fail and by the hot-journal test on opening, which
    // tell apart codes that share a low byte.
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, busy_timeout_ms_);
  }
}

SqliteConnection::~SqliteConnection() {
  batches_.clear();
  FinalizeKept();
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

void SqliteConnection::FinalizeKept() noexcept {
  for (auto& [text, stmt] : kept_) sqlite3_finalize(stmt);
  kept_.clear();
}

void SqliteConnection::GiveBack(sqlite3_stmt* stmt) noexcept {
  if (stmt == nullptr) return;
  if (keep_statements_ && db_ != nullptr && kept_.size() < kKeptStatements) {
    // Reset, so that it holds no read transaction open and its next run
    // starts afresh; its result is the last step's, told already.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    try {
      kept_.emplace_back(sqlite3_sql(stmt), stmt);
      return;
    } catch (...) {
      // Out of memory keeping it: finalized below.
    }
  }
  sqlite3_finalize(stmt);
}

void SqliteConnection::Close() {
  if (db_ == nullptr) return;
  for (auto& batch : batches_) batch->Finalize();
  FinalizeKept();
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) Fail(rc, "closing the database");
  db_ = nullptr;
}

void SqliteConnection::Exec(std::string_view sql) {
  std::string text(sql);
  if (TransactionLost()) FailLostTransaction("running " + SqlExcerpt(text));
  SendBatches();
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(rc, "running " + SqlExcerpt(text));
}

std::unique_ptr<Cursor> SqliteConnection::Prepare(std::string_view sql) {
  // The most recently kept statement of the text first: the one a loop that
  // prepares in turn gave back last.
  for (std::size_t i = kept_.size(); i-- > 0;) {
    if (kept_[i].first == sql) {
      sqlite3_stmt* stmt = kept_[i].second;
      kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
      return std::make_unique<SqliteCursor>(*this, stmt);
    }
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  auto cursor = std::make_unique<SqliteCursor>(*this, stmt);
  if (rc != SQLITE_OK) Fail(rc, "preparing " + SqlExcerpt(sql));
  return cursor;
}

std::unique_ptr<Cursor> SqliteConnection::PrepareBatched(std::string_view sql) {
  for (auto& batch : batches_) {
    if (batch->sql() == sql) return std::make_unique<SqliteBatchedCursor>(*this, *batch);
  }
  std::optional<SimpleInsert> insert = ParseSimpleInsert(sql);
  if (!insert) return Prepare(sql);
  auto batch = std::make_unique<SqliteBatch>(db_, std::string(sql), std::move(*insert));
  // Its one-row statement is prepared now, so that a statement that cannot
  // be is refused here, as an unbatched one is.
  if (const int rc = batch->PrepareOne(); rc != SQLITE_OK) {
    Fail(rc, "preparing " + SqlExcerpt(batch->sql()));
  }
  return std::make_unique<SqliteBatchedCursor>(*this, *batches_.emplace_back(std::move(batch)));
}

void SqliteConnection::AddToBatch(SqliteBatch& batch, const std::vector<Value>& params) {
  if (TransactionLost()) FailLostTransaction("storing a row of " + batch.table());
  if (&batch != last_batch_) {
    // Another statement's rows of the same table go first, as given.
    for (auto& other : batches_) {
      if (other.get() == &batch || other->rows() == 0 || other->table() != batch.table()) continue;
      if (const int rc = other->Send(); rc != SQLITE_OK) FailBatch(*other, rc);
    }
    last_batch_ = &batch;
  }
  if (int rc = batch.Add(params); rc != SQLITE_OK) FailBatch(batch, rc);
  if (!in_transaction_) {
    if (int rc = batch.Send(); rc != SQLITE_OK) FailBatch(batch, rc);
  }
  batched_step_ = true;
}

void SqliteConnection::SendBatches() {
  batched_step_ = false;
  for (auto& batch : batches_) {
    if (batch->rows() == 0) continue;
    if (const int rc = batch->Send(); rc != SQLITE_OK) FailBatch(*batch, rc);
  }
}

void SqliteConnection::FailBatch(const SqliteBatch& batch, int rc) const {
  for (auto& other : batches_) other->Clear();  // the transaction is to be rolled back
  Fail(rc, "storing rows in " + batch.table());
}

std::int64_t SqliteConnection::Changes() const {
  // A batched row counts as stored when it is kept.
  return batched_step_ ? 1 : sqlite3_changes64(db_);
}

void SqliteConnection::Begin(Transaction::Kind kind) {
  const bool write = kind != Transaction::Kind::kRead;
  // BEGIN IMMEDIATE takes the write lock now, so waiting for another writer happens here and not
  // halfway through the work. Plain BEGIN takes no lock until the first read.
  int rc = sqlite3_exec(db_, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(rc, write ? "starting to write" : "starting to read");
  in_transaction_ = true;
}

void SqliteConnection::FailLostTransaction(std::string_view what) const {
  throw Error(ErrorKind::kFailure,
              path_ + ": SQLite rolled back the transaction after a failure (out of memory, "
                      "a full disk or an I/O error) and before " + std::string(what) +
                  ": nothing was stored");
}

void SqliteConnection::Commit(Transaction::Kind kind) {
  // A file deleted or renamed while open stays readable and writable through
  // the connection, but what is committed into it is lost with the deleted
  // file, or kept while its journal goes by the old name, where a crash
  // would leave it for nobody to roll back. Neither is a write to trust.
  int moved = 0;
  if (kind != Transaction::Kind::kRead &&
      sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
      moved != 0) {
    throw Error(ErrorKind::kFailure,  // the Transaction rolls back
                path_ +
                    " was deleted or renamed while in use: nothing was stored; run again on "
                    "the file where it is now");
  }
  if (TransactionLost()) {
    in_transaction_ = false;
    FailLostTransaction("committing");
  }
  SendBatches();  // a failure leaves the Transaction to roll back
  // The last point at which a signal rolls the work back (base/interrupt.h).
  if (kind != Transaction::Kind::kRead) ThrowIfInterrupted();
  int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(rc, "committing");  // the Transaction rolls back
  in_transaction_ = false;
}

void SqliteConnection::Rollback() {
  in_transaction_ = false;
  for (auto& batch : batches_) batch->Clear();
  if (db_ != nullptr && !sqlite3_get_autocommit(db_)) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

std::unique_ptr<LedgerReader> SqliteConnection::OpenLedger(LedgerMode mode) {
  return std::make_unique<SqliteLedger>(db_, mode);
}

void SqliteConnection::CheckReferences(bool check) {
  Exec(check ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
}

std::string SqliteConnection::SchemaSql() const {
  std::string sql;
  // Tables() lists a table after those it references, so the statements can be run in the order
  // given.
  for (const Table& table : Tables()) sql += TableSql(table);
  return sql;
}

std::string SqliteConnection::TableSql(const Table& table) const {
  return CreateTableSql(table) + CreateIndexSql(table) + CreateTriggerSql(table);
}

std::string SqliteConnection::AddColumnSql(const Table& table, const Column& column) const {
  // SQLite adds a NOT NULL column only with a default that is not NULL, so such a column needs a
  // default_value in its description.
  return std::string("ALTER TABLE ") + table.name + " ADD COLUMN " + ColumnSql(column) + ";\n";
}

// Throws in every branch, so callers need no return after it. `what` describes the step under way
// and is worked into the message.
void SqliteConnection::Fail(int code, std::string_view what) const {
  if (code == SQLITE_ABORT_ROLLBACK && TransactionLost()) FailLostTransaction(what);
  // The connection's message is used only while it still belongs to `code`; a clean-up call in
  // between may have replaced it, and then the general text for the code is given.
  std::string detail = db_ != nullptr && sqlite3_extended_errcode(db_) == code
                           ? sqlite3_errmsg(db_)
                           : sqlite3_errstr(code);
  std::string step(what);
  // The low byte is the primary code, so extended codes share a case: SQLITE_READONLY_ROLLBACK is
  // 776, and 776 & 0xff = 8, SQLITE_READONLY.
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      // Busy while this connection holds the write lock: no other writer
      // can hold it too, so what keeps the pages from being written to the
      // file (at the commit, or when the cache spills) is a reader's
      // transaction, as a database browser keeps open while it shows data.
      if (db_ != nullptr && (sqlite3_txn_state(db_, "main") == SQLITE_TXN_WRITE ||
                             WriteLockIsFree(db_, busy_timeout_ms_))) {
        throw Error(ErrorKind::kLocked,
                    path_ + ": another connection is reading the database and keeps it from "
                            "being committed (waited " +
                        std::to_string(busy_timeout_ms_) + " ms while " + step +
                        "); nothing was stored: try again when it has ended its read (a "
                        "program that shows the database may hold one while it is open)");
      }
      // Neither test above pointed to a reader, so the holder is taken to be another writer.
      throw Error(ErrorKind::kLocked,
                  path_ + " is locked by another connection that is writing to it (waited " +
                      std::to_string(busy_timeout_ms_) + " ms while " + step +
                      "); try again when it has finished");
    case SQLITE_READONLY:
      if (code == SQLITE_READONLY_ROLLBACK) {
        throw Error(ErrorKind::kFailure,
                    path_ + ": its last write was interrupted (killed, or the disk was full) "
                            "and its journal is still to be rolled back (while " + step +
                        "): any pgksi command rolls it back as it opens the file");
      }
      throw Error(ErrorKind::kReadOnly, path_ + " cannot be written (" + detail + ") while " +
                                            step + ": nothing was changed");
    case SQLITE_IOERR: {
      // The errno that SQLite saved at the failing call; the global errno may have changed since
      // then.
      const int e = db_ != nullptr ? sqlite3_system_errno(db_) : 0;
      if (e == ENOSPC || e == EDQUOT) {
        throw Error(ErrorKind::kFailure, path_ + ": " + step + ": the disk is full (" + detail +
                                             ": " + std::strerror(e) + ")");
      }
      if (e == EFBIG) {
        throw Error(ErrorKind::kFailure, path_ + ": " + step +
                                             ": a file would pass the file-size limit of this "
                                             "process (ulimit -f) (" + detail + ": " +
                                             std::strerror(e) + ")");
      }
      throw Error(ErrorKind::kFailure, path_ + ": " + step + ": " + detail);
    }
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      throw Error(ErrorKind::kNotDatabase,
                  path_ + " is not a payroll database or is damaged: " + detail);
    default:
      throw Error(ErrorKind::kFailure, path_ + ": " + step + ": " + detail);
  }
}

SqliteConnection* SqliteConnectionOf(Database& db) {
  // Gives nullptr when the database runs on another backend, so callers must test the result.
  return dynamic_cast<SqliteConnection*>(&db.connection());
}

// ---- Opening ---------------------------------------------------------------

std::unique_ptr<Connection> OpenSqliteConnection(const std::string& path,
                                                 const OpenOptions& options) {
  struct stat st;
  // Checked before SQLite is involved, because its own message for a missing file or a folder is
  // the same vague "unable to open database file".
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      throw Error(ErrorKind::kMissing,
                  path + ": no such file (pgksi demo --db FILE creates a payroll database)");
    }
    throw Error(ErrorKind::kFailure, path + ": " + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) {
    throw Error(ErrorKind::kNotDatabase, path + " is a folder, not a payroll database");
  }
  const bool write = options.mode == OpenMode::kWrite;
  if (write && access(path.c_str(), W_OK) != 0) {
    throw Error(ErrorKind::kReadOnly,
                path + " is read-only, and this command writes to it: nothing was done");
  }
  // Creating and deleting the journal needs both write and search permission on the folder, even
  // when the file itself can be written.
  if (write && access(FolderOf(path).c_str(), W_OK | X_OK) != 0) {
    throw Error(ErrorKind::kReadOnly,
                "the folder of " + path +
                    " is read-only, so the database cannot be changed (its journal goes "
                    "beside it): nothing was done");
  }

  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, nullptr);
  auto db = std::make_unique<SqliteConnection>(raw, path, options.busy_timeout_ms);
  if (rc != SQLITE_OK) db->Fail(rc, "opening the database");
  // SQLite may fall back to a read-only handle when it cannot open the file for writing, and still
  // report success, so the handle itself is asked.
  if (write && sqlite3_db_readonly(raw, "main") == 1) {
    throw Error(ErrorKind::kReadOnly,
                path + " can only be opened read-only, and this command writes to it");
  }
  // A setting of the connection, not of the file, so it has to be made again on each open, as
  // after the roll-back below.
  db->Exec("PRAGMA foreign_keys = ON");
  if (options.page_cache_kib > 0) {
    // A negative cache_size counts KiB, a positive one pages: page_cache_kib = 2000 gives about 2
    // MB whatever the page size.
    db->Exec("PRAGMA cache_size = -" + std::to_string(options.page_cache_kib));
  }

  // The first read of the file: a file that is no database fails here, and
  // so does one whose writer holds the lock past the busy timeout.
  sqlite3_stmt* stmt = nullptr;
  rc = sqlite3_prepare_v2(raw, "SELECT NOMBRE, VALOR FROM META", -1, &stmt, nullptr);
  if (rc == SQLITE_READONLY_ROLLBACK && !write) {
    // A writer killed after its cache spilled left a hot journal, which a
    // read-only connection may not roll back: the file is then readable by
    // no one until it is. Rolled back on a connection of its own, the file
    // is as its last commit left it, and the read-only open goes on.
    sqlite3_finalize(stmt);
    stmt = nullptr;
    RollBackHotJournal(path, options.busy_timeout_ms);
    db.reset();
    raw = nullptr;
    rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    db = std::make_unique<SqliteConnection>(raw, path, options.busy_timeout_ms);
    if (rc != SQLITE_OK) db->Fail(rc, "opening the database");
    db->Exec("PRAGMA foreign_keys = ON");
    if (options.page_cache_kib > 0) {
      db->Exec("PRAGMA cache_size = -" + std::to_string(options.page_cache_kib));
    }
    // Tried again only once; if it fails again, the checks below report it like any other failure.
    rc = sqlite3_prepare_v2(raw, "SELECT NOMBRE, VALOR FROM META", -1, &stmt, nullptr);
  }
  if (rc != SQLITE_OK) {
    // Copied before the finalize, which may replace the connection's message.
    std::string message = sqlite3_errmsg(raw);
    sqlite3_finalize(stmt);
    if (rc == SQLITE_ERROR && message.starts_with("no such table")) {
      throw Error(ErrorKind::kOtherSchema,
                  path + " is an SQLite database but not a payroll database: it has no "
                         "META table");
    }
    // A file in WAL mode is read beside its -shm file, which SQLite must be
    // able to make: on read-only media it cannot, and says only "unable to
    // open database file".
    if ((rc & 0xFF) == SQLITE_CANTOPEN && InWalMode(path) &&
        access(FolderOf(path).c_str(), W_OK) != 0) {
      // The access call is the last test of the condition, so errno says why the folder cannot be
      // written.
      throw Error(ErrorKind::kReadOnly,
                  path + " is in WAL mode and its folder cannot be written (" +
                      std::strerror(errno) +
                      "): a database in WAL mode is read only where its -shm file can be "
                      "made; copy it, with its -wal file, to a folder that can be written");
    }
    db->Fail(rc, "reading the schema");
  }
  std::string schema, version;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    auto text = [&](int i) {
      const unsigned char* t = sqlite3_column_text(stmt, i);
      return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    // The rows may come in any order and others are passed over. A row that is missing leaves its
    // string empty for KnownSchemaVersion to judge.
    if (text(0) == "schema") schema = text(1);
    if (text(0) == "version") version = text(1);
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) db->Fail(rc, "reading META");
  const int known = KnownSchemaVersion(path, schema, version);
  db->set_schema_version(known);
  // Done last, once META has shown this to be a payroll database of a known version, so that a
  // file of another schema is refused before this step. A read-only open leaves the mode alone.
  if (write) RestoreNotedJournalMode(*db);
  return db;
}

std::unique_ptr<Connection> CreateSqliteFile(const std::string& path, int busy_timeout_ms) {
  sqlite3* raw = nullptr;
  // SQLITE_OPEN_CREATE also accepts a file that exists, which is why the contents are counted
  // before the connection is handed out.
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr);
  auto db = std::make_unique<SqliteConnection>(raw, path, busy_timeout_ms);
  if (rc != SQLITE_OK) db->Fail(rc, "creating the database");
  sqlite3_stmt* stmt = nullptr;
  rc = sqlite3_prepare_v2(raw, "SELECT count(*) FROM sqlite_schema", -1, &stmt, nullptr);
  if (rc != SQLITE_OK) db->Fail(rc, "preparing SELECT count(*) FROM sqlite_schema");
  rc = sqlite3_step(stmt);
  // Read before the finalize, which ends the row. The count takes in indexes, views and triggers
  // as well as tables.
  const std::int64_t tables = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW) db->Fail(rc, "running SELECT count(*) FROM sqlite_schema");
  if (tables != 0) {
    throw Error(ErrorKind::kBadInput, path + " already holds tables; a new payroll database "
                                             "is made only in an empty file");
  }
  return db;
}

std::unique_ptr<Connection> CreateSqliteInMemory() {
  sqlite3* raw = nullptr;
  // Each open of ":memory:" makes a separate database, which disappears when its connection
  // closes.
  int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr);
  auto db = std::make_unique<SqliteConnection>(raw, ":memory:", kDefaultBusyTimeoutMs);
  if (rc != SQLITE_OK) db->Fail(rc, "opening an in-memory database");
  return db;
}

void UseConnectionsFromOneThreadEach() {
  // Must run before SQLite is first used in the process, since sqlite3_config has no effect once
  // the library is initialized. Connections then carry no mutex, so two threads must not use the
  // same one at the same time.
  sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
  // Turns off the memory statistics, whose upkeep takes a lock shared by the threads at each
  // allocation.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

}  // namespace pgksi::payroll
