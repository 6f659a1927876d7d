// store/sqlite/connection.h: the SQLite backend of the store.
//
// A payroll database of this backend is one SQLite file. The connection
// turns SQLite's result codes into the store's Errors: busy or locked is
// kLocked, read-only is kReadOnly, not a database or corrupt is kNotDatabase,
// anything else kFailure; an I/O error for want of space (ENOSPC, EDQUOT) is
// told as a full disk.
#ifndef PGKSI_STORE_SQLITE_CONNECTION_H_
#define PGKSI_STORE_SQLITE_CONNECTION_H_

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/backend.h"
#include "store/sqlite/batch.h"

struct sqlite3;

namespace pgksi::payroll {

class SqliteConnection : public Connection {
 public:
  // Takes `db` (which may be null when SQLite could not allocate it).
  SqliteConnection(sqlite3* db, std::string path, int busy_timeout_ms);
  ~SqliteConnection() override;

  void Close() override;
  void Exec(std::string_view sql) override;
  std::unique_ptr<Cursor> Prepare(std::string_view sql) override;
  void KeepStatements() override { keep_statements_ = true; }
  // A statement of this connection that its cursor is done with: kept for
  // the next Prepare of its text when statements are kept (and fewer than
  // kKeptStatements are), else finalized. Never throws.
  void GiveBack(sqlite3_stmt* stmt) noexcept;
  // A batched INSERT of store/simple_insert.h's form keeps its rows in a
  // batch of this connection (store/sqlite/batch.h); any other runs at once.
  std::unique_ptr<Cursor> PrepareBatched(std::string_view sql) override;
  std::int64_t Changes() const override;
  void Begin(Transaction::Kind kind) override;
  void Commit(Transaction::Kind kind) override;
  void Rollback() override;
  std::unique_ptr<LedgerReader> OpenLedger(LedgerMode mode) override;
  std::unique_ptr<LedgerBatch> OpenLedgerBatch(Database& db) override;  // ledger_batch.cc
  void CheckReferences(bool check) override;
  bool WritersExcludeOneAnother() const override { return true; }
  std::string SchemaSql() const override;
  std::string TableSql(const Table& table) const override;
  std::string AddColumnSql(const Table& table, const Column& column) const override;
  std::string StatisticsSql() const override;  // store/sqlite/ddl.cc
  void LoadInBulk() override;                  // store/sqlite/journal_mode.cc
  int schema_version() const override { return schema_version_; }
  void set_schema_version(int version) override { schema_version_ = version; }
  const std::string& path() const override { return path_; }
  int busy_timeout_ms() const override { return busy_timeout_ms_; }
  void set_busy_timeout_ms(int ms) override {
    busy_timeout_ms_ = ms;
    sqlite3_busy_timeout(db_, ms);
  }

  sqlite3* handle() const { return db_; }

  // Throws the Error for the failed SQLite result `code` of the step that
  // `what` names ("reading MSP"): the file, the step and SQLite's message,
  // with the kind that the code implies.
  [[noreturn]] void Fail(int code, std::string_view what) const;

  // True when SQLite has rolled back the transaction that Begin opened (it
  // does so after some failures: out of memory, a full disk, an I/O error)
  // while the caller went on: a statement run now would commit on its own.
  bool TransactionLost() const {
    return in_transaction_ && db_ != nullptr && sqlite3_get_autocommit(db_) != 0;
  }
  // Throws the Error that says so.
  [[noreturn]] void FailLostTransaction(std::string_view what) const;

  // Keeps a row of `batch` (one of this connection's) in its transaction,
  // first storing the rows that other batches of the same table keep; out
  // of a transaction, stores it at once. Throws Error when rows fail.
  void AddToBatch(SqliteBatch& batch, const std::vector<Value>& params);
  // Stores the rows that every batch keeps: before any other statement
  // runs, and before the commit. Throws Error naming the batch's table
  // when they fail (the transaction is then to be rolled back).
  void SendBatches();

 private:
  sqlite3* db_;
  bool in_transaction_ = false;  // between Begin and Commit or Rollback
  // The batches of the batched statements prepared so far, one for each
  // statement text, for as long as the connection lives.
  std::vector<std::unique_ptr<SqliteBatch>> batches_;
  SqliteBatch* last_batch_ = nullptr;  // the batch that kept the last row
  bool batched_step_ = false;          // the last step was a batched one
  // Throws the Error of the failed code `rc` of `batch`'s rows.
  [[noreturn]] void FailBatch(const SqliteBatch& batch, int rc) const;
  std::string path_;
  int busy_timeout_ms_;
  int schema_version_ = kSchemaVersion;
  // Statements kept (KeepStatements), reset, each with its text.
  static constexpr std::size_t kKeptStatements = 64;
  bool keep_statements_ = false;
  std::vector<std::pair<std::string, sqlite3_stmt*>> kept_;
  void FinalizeKept() noexcept;
};

// The SQLite connection of `db`, or nullptr when `db` has another backend.
SqliteConnection* SqliteConnectionOf(Database& db);

// RestoreNotedJournalMode (store/journal_mode.h) on a connection that is
// not yet a Database's.
bool RestoreNotedJournalMode(SqliteConnection& db);

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_SQLITE_CONNECTION_H_
