#include "store/database.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "base/error.h"
#include "store/journal_mode.h"
#include "store/schema.h"
#include "store/sqlite/ledger.h"

namespace pgksi::payroll {
namespace {

// The folder that holds `path`, where SQLite keeps its journal.
std::string FolderOf(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// The start of a statement's text, for messages.
std::string Excerpt(std::string_view sql) {
  constexpr std::size_t kMax = 60;
  std::string out(sql.substr(0, sql.find('\n')));
  if (out.size() > kMax) out = out.substr(0, kMax) + "...";
  return out;
}

}  // namespace

// ---- Database --------------------------------------------------------------

Database::Database(sqlite3* db, std::string path, int busy_timeout_ms)
    : db_(db), path_(std::move(path)), busy_timeout_ms_(busy_timeout_ms) {
  if (db_ != nullptr) {
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, busy_timeout_ms_);
  }
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      path_(std::move(other.path_)),
      busy_timeout_ms_(other.busy_timeout_ms_) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    path_ = std::move(other.path_);
    busy_timeout_ms_ = other.busy_timeout_ms_;
  }
  return *this;
}

Database::~Database() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

void Database::Close() {
  if (db_ == nullptr) return;
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) Fail(rc, "closing the database");
  db_ = nullptr;
}

Database Database::Open(const std::string& path, const OpenOptions& options) {
  struct stat st;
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
  if (write && access(FolderOf(path).c_str(), W_OK | X_OK) != 0) {
    throw Error(ErrorKind::kReadOnly,
                "the folder of " + path +
                    " is read-only, so the database cannot be changed (its journal goes "
                    "beside it): nothing was done");
  }

  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, nullptr);
  Database db(raw, path, options.busy_timeout_ms);
  if (rc != SQLITE_OK) db.Fail(rc, "opening the database");
  if (write && sqlite3_db_readonly(raw, "main") == 1) {
    throw Error(ErrorKind::kReadOnly,
                path + " can only be opened read-only, and this command writes to it");
  }
  db.Exec("PRAGMA foreign_keys = ON");

  // The first read of the file: a file that is no database fails here, and
  // so does one whose writer holds the lock past the busy timeout.
  sqlite3_stmt* stmt = nullptr;
  rc = sqlite3_prepare_v2(raw, "SELECT NOMBRE, VALOR FROM META", -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = sqlite3_errmsg(raw);
    sqlite3_finalize(stmt);
    if (rc == SQLITE_ERROR && message.starts_with("no such table")) {
      throw Error(ErrorKind::kOtherSchema,
                  path + " is an SQLite database but not a payroll database: it has no "
                         "META table");
    }
    db.Fail(rc, "reading the schema");
  }
  std::string schema, version;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    auto text = [&](int i) {
      const unsigned char* t = sqlite3_column_text(stmt, i);
      return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    if (text(0) == "schema") schema = text(1);
    if (text(0) == "version") version = text(1);
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) db.Fail(rc, "reading META");
  if (schema != kSchemaName) {
    throw Error(ErrorKind::kOtherSchema,
                path + " is not a payroll database: its META names the schema '" + schema +
                    "', not '" + kSchemaName + "'");
  }
  if (version != std::to_string(kSchemaVersion)) {
    throw Error(ErrorKind::kOtherSchema,
                path + " holds version '" + version + "' of the payroll schema; this pgksi " +
                    "reads version " + std::to_string(kSchemaVersion) + " only");
  }
  if (write) RestoreNotedJournalMode(db);
  return db;
}

Database Database::CreateNew(const std::string& path, int busy_timeout_ms) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr);
  Database db(raw, path, busy_timeout_ms);
  if (rc != SQLITE_OK) db.Fail(rc, "creating the database");
  Statement count(db, "SELECT count(*) FROM sqlite_schema");
  count.Step();
  if (count.Int(0) != 0) {
    throw Error(ErrorKind::kBadInput, path + " already holds tables; a new payroll database "
                                             "is made only in an empty file");
  }
  return db;
}

void UseConnectionsFromOneThreadEach() {
  sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

std::unique_ptr<standin::Ledger> Database::OpenLedger(LedgerMode mode) {
  return std::make_unique<SqliteLedger>(db_, mode);
}

void Database::Exec(std::string_view sql) {
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(rc, "running " + Excerpt(text));
}

void Database::Fail(int code, std::string_view what) const {
  std::string detail = db_ != nullptr && sqlite3_extended_errcode(db_) == code
                           ? sqlite3_errmsg(db_)
                           : sqlite3_errstr(code);
  std::string step(what);
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      throw Error(ErrorKind::kLocked,
                  path_ + " is locked by another connection that is writing to it (waited " +
                      std::to_string(busy_timeout_ms_) + " ms while " + step +
                      "); try again when it has finished");
    case SQLITE_READONLY:
      throw Error(ErrorKind::kReadOnly, path_ + " cannot be written (" + detail + ") while " +
                                            step + ": nothing was changed");
    case SQLITE_IOERR: {
      const int e = db_ != nullptr ? sqlite3_system_errno(db_) : 0;
      if (e == ENOSPC || e == EDQUOT) {
        throw Error(ErrorKind::kFailure, path_ + ": " + step + ": the disk is full (" + detail +
                                             ": " + std::strerror(e) + ")");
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

// ---- Statement -------------------------------------------------------------

Statement::Statement(Database& db, std::string_view sql) : db_(&db) {
  int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_,
                              nullptr);
  if (rc != SQLITE_OK) db.Fail(rc, "preparing " + Excerpt(sql));
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::CheckBind(int code, int index) {
  if (code != SQLITE_OK) {
    db_->Fail(code, "binding parameter " + std::to_string(index) + " of " +
                        Excerpt(sqlite3_sql(stmt_)));
  }
}

Statement& Statement::BindText(int index, std::string_view text) {
  CheckBind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8),
            index);
  return *this;
}

Statement& Statement::BindReal(int index, double value) {
  CheckBind(sqlite3_bind_double(stmt_, index, value), index);
  return *this;
}

Statement& Statement::BindInt(int index, std::int64_t value) {
  CheckBind(sqlite3_bind_int64(stmt_, index, value), index);
  return *this;
}

Statement& Statement::BindNull(int index) {
  CheckBind(sqlite3_bind_null(stmt_, index), index);
  return *this;
}

int Statement::StepCode() { return sqlite3_step(stmt_); }

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  db_->Fail(rc, "running " + Excerpt(sqlite3_sql(stmt_)));
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int Statement::ColumnType(int column) const { return sqlite3_column_type(stmt_, column); }

std::string_view Statement::ColumnName(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? name : "";
}

std::string_view Statement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text),
          static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

double Statement::Real(int column) const { return sqlite3_column_double(stmt_, column); }

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

// ---- Transaction -----------------------------------------------------------

Transaction::Transaction(Database& db, Kind kind) : db_(db), kind_(kind) {
  const char* sql = kind == Kind::kWrite ? "BEGIN IMMEDIATE" : "BEGIN";
  int rc = sqlite3_exec(db.handle(), sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    open_ = false;
    db.Fail(rc, kind == Kind::kWrite ? "starting to write" : "starting to read");
  }
}

Transaction::~Transaction() {
  if (open_ && db_.handle() != nullptr && !sqlite3_get_autocommit(db_.handle())) {
    sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void Transaction::Commit() {
  // A file deleted or renamed while open stays readable and writable through
  // the connection, but what is committed into it is lost with the deleted
  // file, or kept while its journal goes by the old name, where a crash
  // would leave it for nobody to roll back. Neither is a write to trust.
  int moved = 0;
  if (kind_ == Kind::kWrite &&
      sqlite3_file_control(db_.handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
      moved != 0) {
    throw Error(ErrorKind::kFailure,  // the destructor rolls back
                db_.path() +
                    " was deleted or renamed while in use: nothing was stored; run again on "
                    "the file where it is now");
  }
  int rc = sqlite3_exec(db_.handle(), "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) db_.Fail(rc, "committing");  // the destructor rolls back
  open_ = false;
}

}  // namespace pgksi::payroll
