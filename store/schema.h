// store/schema.h: the tables of a payroll database, in one place.
//
// Its tables and columns follow the
// host records: TNM payroll types, CPR periods, CMP loan concepts, MSP loans,
// the ledger LIB, the system variables VSV, the per-concept variables VCP and
// the balances SLD; then the engine's own tables RUN, RESULT, TRACE,
// REJECTED, HELD_BACK and the others below, and META, which names the schema and its version so that a
// database of another schema is recognised.
//
// The descriptions below are the only definition: each backend makes its
// DDL from them (store/sqlite/ddl.h, store/postgres/ddl.cc), and CSV import
// takes from them the rules that every value must meet (type, host width,
// allowed values, references).
//
// Conventions of every table:
//   - A value of the wrong type is refused, never coerced (in SQLite, STRICT
//     tables).
//   - Text columns hold UTF-8 and compare with trailing blanks ignored
//     (in SQLite, COLLATE RTRIM), as host texts do. Their host form is
//     ISO 8859-1.
//   - Dates are ISO dates 'YYYY-MM-DD' in TEXT columns; NULL is no date.
//   - Amounts, rates and day counts of the host records are REAL; the host's
//     LONG fields are INTEGER.
#ifndef PGKSI_STORE_SCHEMA_H_
#define PGKSI_STORE_SCHEMA_H_

#include <span>
#include <string>
#include <string_view>

namespace pgksi::payroll {

class Database;

// The name and version that META holds. A database with other values is of
// another schema.
inline constexpr const char* kSchemaName = "pgksi-payroll";
inline constexpr int kSchemaVersion = 7;

// What version 2 added to version 1: the tables CHANGE_LOG, POST and WARNING,
// the columns of RUN from CHANGE_COUNT on, and the META rows change_count and
// money_decimals. What version 3 added to version 2: the table RUN_SHARD and
// the column RUN.SHARDS, the runs of a period in shards (run/shard_run.h);
// each run already stored becomes a run of one committed shard. What version
// 4 changed: LIB's index leads with the loan number (kLibLoanIndex) in place
// of the employee code (kVersion3LibIndex), so that a run reads the ledger
// rows of a range of loans in one pass of it. What version 5 added to
// version 4: the tables of kVersion5Tables and kVersion5HeldBackTables,
// made empty (runs stored before it list no held-back loans). A file of an
// older version is upgraded when a command opens it for writing
// (Database::Open); read, it is read as it is.
// What version 6 added: who acts on the payroll and what they did
// (store/actor.h, store/audit.h): the tables of kVersion6Tables, the
// columns kVersion6RunShardColumns of RUN_SHARD, and the META row
// four_eyes (store/settings.h).
// What version 7 changed: on a server the references of the tables whose
// rows come in bulk (Table::rows_in_bulk) are checked once a statement
// instead of once a row (store/postgres/reference_checks.cc,
// Connection::UpgradeStepSql); an SQLite file only takes the new number.
inline constexpr int kFirstSchemaVersion = 1;
inline constexpr const char* kVersion2Tables[] = {"CHANGE_LOG", "POST", "WARNING"};
inline constexpr const char* kVersion2RunColumns[] = {"CHANGE_COUNT", "LOG_SEQ", "WARNINGS"};
inline constexpr const char* kVersion3Tables[] = {"RUN_SHARD"};
inline constexpr const char* kVersion3RunColumns[] = {"SHARDS"};
inline constexpr const char* kVersion3LibIndex = "LIB_EMPLEADO_PRESTAMO_FECHA";
// Version 5. The commit log: one row for each write transaction, written in
// it, whose random ID lets a command whose commit reply was lost find out
// whether it committed (store/commit_log.h); and the import log, one row for
// each import, by which a file imported once is not imported twice by
// mistake (exchange/import.h). Written by the engine only, never imported.
inline constexpr const char* kVersion5Tables[] = {"COMMIT_LOG", "IMPORT_LOG"};
// The first version that has the commit log.
inline constexpr int kCommitLogVersion = 5;
// Version 5 too. The loans a run held back, each with the reason: who was
// not deducted, and why (run/run_store.h). Written by the engine only.
inline constexpr const char* kVersion5HeldBackTables[] = {"HELD_BACK"};
// Version 6: the users of the service (API_TOKEN) and the audit trail
// (AUDIT), and who stored each shard of a run.
inline constexpr const char* kVersion6Tables[] = {"API_TOKEN", "AUDIT"};
inline constexpr const char* kVersion6RunShardColumns[] = {"RAN_BY", "SERVER_ROLE"};

// The META row that counts the changes of the payroll's data: every import,
// post and reopen advances it by one, in its own transaction.
inline constexpr const char* kMetaChangeCount = "change_count";
// The META row with the currency's minor units: the decimals that posting
// keeps balances in (2 when the row is missing).
inline constexpr const char* kMetaMoneyDecimals = "money_decimals";
inline constexpr int kDefaultMoneyDecimals = 2;
// The META row with the payroll's currency, an ISO 4217 code ("USD"): shown
// beside amounts on pages and in summaries. Missing when none is set; the
// decimals stay those of money_decimals.
inline constexpr const char* kMetaCurrency = "currency";

// The META row (NOMBRE) that holds the journal mode to give the file back
// while a run with workers keeps it in WAL mode (store/journal_mode.h).
inline constexpr const char* kMetaJournalModeToRestore = "journal_mode_to_restore";

// The META row of the four-eyes rule, 'on' or 'off' (store/settings.h).
inline constexpr const char* kMetaFourEyes = "four_eyes";

enum class ColumnType {
  kText,       // TEXT COLLATE RTRIM: a host text
  kReal,       // REAL
  kInteger,    // INTEGER; in the importable tables a host LONG (signed 32-bit)
  kDate,       // TEXT 'YYYY-MM-DD', a real calendar day from 1801-01-01; NULL: no date
  kTimestamp,  // TEXT 'YYYY-MM-DDTHH:MM:SSZ', written by the engine
};

struct Column {
  const char* name;
  ColumnType type;
  // kText: the most characters the host field holds; 0 when it has no limit.
  int width = 0;
  bool not_null = true;
  // The value an import gives a column that the CSV leaves out or leaves
  // empty, in its CSV form ("0", "", "open"). nullptr: no default, so a
  // NOT NULL column must be given and a nullable one takes NULL.
  const char* default_value = nullptr;
  // Table whose one-column primary key this column holds, or nullptr.
  const char* references = nullptr;
  // The only values allowed, separated by '|', or nullptr for any.
  const char* allowed = nullptr;
};

struct Index {
  const char* name;
  const char* columns;  // as in CREATE INDEX: "EMPLEADO, N_PRESTAMO, FECHA"
};

struct Table {
  const char* name;
  const char* about;                // one line: what a row is
  std::span<const Column> columns;  // in table order
  const char* primary_key;          // column list, or nullptr (rowid table)
  bool without_rowid;               // stored as a WITHOUT ROWID table
  std::span<const Index> indexes;
  bool importable;                  // the team's data; the engine's tables are not
  // Rows are only ever added: each backend refuses an UPDATE or DELETE of
  // them with triggers of the table (the audit trail).
  bool append_only = false;
  // Rows that come many a statement, by the hundred thousand a run (RESULT,
  // TRACE, and REJECTED, WARNING and HELD_BACK, which a run writes alike): a backend
  // whose database checks a reference once a row may check the references
  // of these once a statement instead, as PostgreSQL does
  // (store/postgres/reference_checks.cc). They are still references: a row
  // that names no row of the table it refers to is refused.
  bool rows_in_bulk = false;
};

// Every table, in the order in which they are created (a table comes after
// the tables it references). The order in which CSV files are best imported.
std::span<const Table> Tables();

// The table called `name` (compared without regard to case), or nullptr.
const Table* FindTable(std::string_view name);

// The column of `table` called `name` (without regard to case), or nullptr.
const Column* FindColumn(const Table& table, std::string_view name);

// True when an import must give `column` a value.
bool IsRequired(const Column& column);

// CPR.ESTADO of a posted period ("open" is the other state), and the one
// test of it that run, post, reopen, periods and schedule share. ESTADO
// compares as every text column does, with trailing blanks ignored: a
// period marked 'posted ' is posted, here as in the statements that compare
// ESTADO in SQL.
inline constexpr const char* kPostedState = "posted";
bool IsPostedState(std::string_view estado);

// The CREATE INDEX statements of the indexes of `table`, each ending with
// ";\n": the same in every backend's dialect. Each backend makes its own
// CREATE TABLE statements (store/sqlite/ddl.h, store/postgres/ddl.cc).
std::string CreateIndexSql(const Table& table);

// What follows a column's type in its definition, the same in every
// backend's dialect: NOT NULL, DEFAULT, REFERENCES and the CHECK of its
// allowed values (" NOT NULL DEFAULT 'open' CHECK (ESTADO IN (...))").
std::string ColumnConstraintsSql(const Column& column);

// The schema version that a database's META rows `schema` and `version`
// name (from kFirstSchemaVersion to kSchemaVersion). Throws
// Error(kOtherSchema), naming `database`, for another schema or a version
// this pgksi does not read.
int KnownSchemaVersion(const std::string& database, const std::string& schema,
                       const std::string& version);

// The primary key of `table` as an ORDER BY list ("rowid" for a rowid table
// without one): the order of its rows in an export.
std::string KeyOrder(const Table& table);

// Creates the ledger table LIB alone, without its index, in `db`: the table
// that the plug-in's ledger statement reads, for a database that holds a
// ledger and nothing else (the in-memory host of one case). REQUIRES: `db`
// is one of Database::CreateInMemory. Throws Error.
void CreateLedgerTable(Database& db);

// Creates every table and index in `db`, which must hold no tables, in the
// dialect of its backend, and writes META. Runs in the caller's
// transaction, if any. Throws Error (store/database.cc).
// The index of LIB by loan number, employee and date: the plug-in's
// statement for one loan searches it, and a run reads the ledger rows of a
// range of loans in its order.
inline constexpr const char* kLibLoanIndex = "LIB_PRESTAMO_EMPLEADO_FECHA";

void CreateSchema(Database& db);

// Drops every table of the payroll schema that `db` holds, dependents first,
// in the caller's transaction: what `pgksi demo --force` does to a server
// database before it makes the tables anew. Throws Error.
void DropPayrollTables(Database& db);

// Brings a database of an older schema version up to kSchemaVersion, in one
// write transaction: the tables and columns that the later versions added,
// with their defaults, and LIB's index of today. Throws Error.
void UpgradeSchema(Database& db);

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_SCHEMA_H_
