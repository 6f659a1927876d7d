// store/database.h: a connection to a payroll database, with statements and
// transactions.
//
// Every error is thrown as a payroll::Error whose text names the database
// file. Opening never creates a file: only Database::CreateNew does, for the
// demo payroll.
#ifndef PGKSI_STORE_DATABASE_H_
#define PGKSI_STORE_DATABASE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <memory>

#include "standin/ledger.h"
#include "store/ledger_mode.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pgksi::payroll {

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
};

class Database {
 public:
  // Opens the payroll database at `path`. Throws Error of kind kMissing (no
  // file there), kNotDatabase (not an SQLite database, or damaged),
  // kOtherSchema (META missing or naming another schema or version),
  // kReadOnly (mode kWrite and the file or its folder is read-only), kLocked.
  // In mode kWrite, a file left in WAL mode by a run with workers is given
  // its own journal mode back when no other connection has it open
  // (store/journal_mode.h).
  static Database Open(const std::string& path, const OpenOptions& options = {});

  // Opens `path` for writing, creating it when missing. REQUIRES: the file
  // holds no tables yet (an empty file, such as a new temporary one); the
  // caller then runs CreateSchema. Throws Error.
  static Database CreateNew(const std::string& path,
                            int busy_timeout_ms = kDefaultBusyTimeoutMs);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Closes the connection; a later use is an error. Throws Error when SQLite
  // cannot close it (a statement still open).
  void Close();

  sqlite3* handle() const { return db_; }
  const std::string& path() const { return path_; }
  int busy_timeout_ms() const { return busy_timeout_ms_; }

  // Runs one or more statements that return no rows.
  void Exec(std::string_view sql);

  // The ledger reader of this connection, through which the stand-in host
  // runs the plug-in's ledger statement on the table LIB (in the
  // connection's transaction). REQUIRES: the database outlives it.
  std::unique_ptr<standin::Ledger> OpenLedger(LedgerMode mode = LedgerMode::kPrepared);

  // Throws the Error for the failed SQLite result `code` of the step that
  // `what` names ("reading MSP"): the file, the step and SQLite's message,
  // with the kind that the code implies (busy: kLocked, read-only: kReadOnly,
  // not a database or corrupt: kNotDatabase, otherwise kFailure). An I/O
  // error for want of space (ENOSPC, EDQUOT) is told as a full disk.
  [[noreturn]] void Fail(int code, std::string_view what) const;

 private:
  Database(sqlite3* db, std::string path, int busy_timeout_ms);

  sqlite3* db_ = nullptr;
  std::string path_;
  int busy_timeout_ms_ = kDefaultBusyTimeoutMs;
};

// A prepared statement of one Database, finalized when it goes away.
// Parameters and columns count as SQLite counts them: parameters from 1,
// columns from 0. Texts are bound and read as UTF-8.
class Statement {
 public:
  // REQUIRES: `db` outlives the statement. Throws Error when `sql` does not
  // prepare.
  Statement(Database& db, std::string_view sql);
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
  // As Step, but returns SQLite's result code (SQLITE_ROW, SQLITE_DONE or an
  // error) for callers that explain errors themselves.
  int StepCode();
  // Makes the statement ready to run again and clears its bindings.
  void Reset();

  int column_count() const;
  bool IsNull(int column) const;
  int ColumnType(int column) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT...
  std::string_view ColumnName(int column) const;
  std::string_view Text(int column) const;  // valid until the next Step or Reset
  double Real(int column) const;
  std::int64_t Int(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }
  Database& db() const { return *db_; }

 private:
  void CheckBind(int code, int index);

  Database* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// A transaction that rolls back unless committed. A write transaction takes
// the write lock when it begins (BEGIN IMMEDIATE), so another writer is met
// at the start, not halfway through the work.
class Transaction {
 public:
  enum class Kind { kRead, kWrite };

  // Throws Error (kLocked when another writer keeps the lock).
  explicit Transaction(Database& db, Kind kind = Kind::kWrite);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Throws Error; the transaction is then rolled back. A write transaction
  // whose file was deleted or renamed since it was opened is not committed
  // (kFailure).
  void Commit();

 private:
  Database& db_;
  Kind kind_;
  bool open_ = true;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_DATABASE_H_
