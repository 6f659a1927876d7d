// The store's handles, forwarding to the backend that opened the database.
#include "store/database.h"

#include <cstdlib>
#include <utility>

#include "base/error.h"
#include "store/backend.h"
#include "store/schema.h"
#include "store/postgres/names.h"
#include "store/sqlite/connection.h"

namespace pgksi::payroll {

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

Database::Database(Database&& other) noexcept = default;
Database& Database::operator=(Database&& other) noexcept = default;
Database::~Database() = default;

Database Database::Open(const std::string& path, const OpenOptions& options) {
  Database db(IsPostgresName(path) ? OpenPostgresConnection(path, options)
                                  : OpenSqliteConnection(path, options));
  if (options.mode == OpenMode::kWrite && db.schema_version() < kSchemaVersion) {
    UpgradeSchema(db);
  }
  return db;
}

int Database::schema_version() const { return connection().schema_version(); }

Database Database::CreateNew(const std::string& path, int busy_timeout_ms, bool replace) {
  if (IsPostgresName(path)) {
    return Database(CreatePostgresDatabase(path, busy_timeout_ms, replace));
  }
  return Database(CreateSqliteFile(path, busy_timeout_ms));
}

Database Database::CreateInMemory() { return Database(CreateSqliteInMemory()); }

Connection& Database::connection() const {
  if (connection_ == nullptr) {
    throw Error(ErrorKind::kFailure, path_ + ": the database is used after it was closed");
  }
  return *connection_;
}

void Database::Close() {
  if (connection_ == nullptr) return;
  connection_->Close();
  connection_.reset();
}

void Database::Exec(std::string_view sql) { connection().Exec(sql); }

bool WritersExcludeOneAnother(Database& db) {
  return db.connection().WritersExcludeOneAnother();
}

void TakeNamedLock(Database& db, std::string_view name) { db.connection().TakeNamedLock(name); }

WriterChecksReferences::WriterChecksReferences(Database& db, bool needed) : db_(db) {
  if (!needed) return;
  db.connection().CheckReferences(false);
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

bool Database::reads_in_bulk() const { return connection().reads_in_bulk(); }

std::int64_t Database::round_trips() const { return connection().round_trips(); }

std::unique_ptr<standin::Ledger> Database::OpenLedger(LedgerMode mode) {
  return connection().OpenLedger(mode);
}

// ---- Statement -------------------------------------------------------------

Statement::Statement(Database& db, std::string_view sql, Sending sending)
    : db_(&db),
      cursor_(sending == kBatched ? db.connection().PrepareBatched(sql)
                                  : db.connection().Prepare(sql)) {}

Statement::~Statement() = default;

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

void ReadValue(const Statement& statement, int column, Value& v) {
  statement.cursor().Read(column, v);
}

void Cursor::Read(int column, Value& v) const {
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
      v.text.assign(Text(column));
      break;
    case ValueType::kNull:
      v.text.clear();
      break;
  }
}

// ---- Transaction -----------------------------------------------------------

Transaction::Transaction(Database& db, Kind kind) : db_(db), kind_(kind) {
  try {
    db.connection().Begin(kind);
  } catch (...) {
    open_ = false;
    throw;
  }
}

Transaction::~Transaction() { Rollback(); }

void Transaction::Commit() {
  db_.connection().Commit(kind_);  // on failure the destructor rolls back
  open_ = false;
}

void Transaction::Rollback() {
  if (!open_) return;
  open_ = false;
  try {
    db_.connection().Rollback();
  } catch (const Error&) {
    // Closed already: nothing is left to roll back.
  }
}

// ---- The schema ------------------------------------------------------------

void CreateSchema(Database& db) {
  std::string sql = db.connection().SchemaSql();
  sql += std::string("INSERT INTO META (NOMBRE, VALOR) VALUES ('schema', '") + kSchemaName +
         "'), ('version', '" + std::to_string(kSchemaVersion) + "'), ('" + kMetaChangeCount +
         "', '0'), ('" + kMetaMoneyDecimals + "', '" + std::to_string(kDefaultMoneyDecimals) +
         "');\n";
  db.Exec(sql);
}

void DropPayrollTables(Database& db) {
  std::string sql;
  const auto tables = Tables();
  for (auto t = tables.rbegin(); t != tables.rend(); ++t) {
    sql += std::string("DROP TABLE IF EXISTS ") + t->name + ";\n";
  }
  db.Exec(sql);
}

void UpgradeSchema(Database& db) {
  Connection& c = db.connection();
  const int from = c.schema_version();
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
    for (const Index& index : FindTable("LIB")->indexes) {
      sql += std::string("CREATE INDEX IF NOT EXISTS ") + index.name + " ON LIB (" +
             index.columns + ");\n";
    }
  }
  if (from < 5) sql += c.UpgradeStepSql(5);
  sql += "UPDATE META SET VALOR = '" + std::to_string(kSchemaVersion) +
         "' WHERE NOMBRE = 'version';\n";
  Transaction transaction(db);
  db.Exec(sql);
  transaction.Commit();
  c.set_schema_version(kSchemaVersion);
}

}  // namespace pgksi::payroll
