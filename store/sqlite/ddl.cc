// The payroll schema in SQLite's dialect (store/sqlite/ddl.h).
#include "store/sqlite/ddl.h"

#include <string>
#include <string_view>

#include "store/database.h"
#include "store/schema.h"
#include "store/sqlite/connection.h"

namespace pgksi::payroll {
namespace {

using T = ColumnType;

}  // namespace

std::string ColumnSql(const Column& column) {
  std::string sql = column.name;
  switch (column.type) {
    case T::kText:
      sql += " TEXT COLLATE RTRIM";
      break;
    case T::kReal:
      sql += " REAL";
      break;
    case T::kInteger:
      sql += " INTEGER";
      break;
    // STRICT tables reject type names such as DATE, so both are stored as text, here with the
    // default binary comparison: trailing blanks count, unlike in kText.
    case T::kDate:
    case T::kTimestamp:
      sql += " TEXT";
      break;
  }
  sql += ColumnConstraintsSql(column);
  return sql;
}

std::string CreateTableSql(const Table& table) {
  std::string sql = std::string("CREATE TABLE ") + table.name + " (\n";
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    sql += "  " + ColumnSql(table.columns[i]);
    // The last column takes a comma only when the PRIMARY KEY clause follows: columns A and B give
    // "A, B" without a key and "A, B," with one.
    if (i + 1 < table.columns.size() || table.primary_key != nullptr) sql += ",";
    sql += "\n";
  }
  if (table.primary_key != nullptr) sql += std::string("  PRIMARY KEY (") + table.primary_key + ")\n";
  // SQLite refuses WITHOUT ROWID on a table that has no primary key.
  sql += table.without_rowid ? ") STRICT, WITHOUT ROWID;\n" : ") STRICT;\n";
  return sql;
}

std::string CreateTriggerSql(const Table& table) {
  if (!table.append_only) return "";
  std::string sql;
  // A table T gets T_NO_UPDATE and T_NO_DELETE. ABORT undoes the refused statement but leaves its
  // transaction open.
  for (const char* what : {"UPDATE", "DELETE"}) {
    sql += std::string("CREATE TRIGGER ") + table.name + "_NO_" + what + " BEFORE " + what +
           " ON " + table.name + "\nBEGIN SELECT RAISE(ABORT, '" + table.name +
           " is append-only: its rows are never changed or deleted'); END;\n";
  }
  return sql;
}

std::string LedgerTableSql() {
  return CreateTableSql(*FindTable("LIB"));
}

// The limit must precede ANALYZE to affect it, and stays set on the connection afterwards.
std::string SqliteConnection::StatisticsSql() const {
  // Sampled, so that they stay quick.
  return "PRAGMA analysis_limit = 1000; ANALYZE";
}

// Fails when LIB already exists, as the statement has no IF NOT EXISTS.
void CreateLedgerTable(Database& db) {
  // A database of CreateInMemory is an SQLite one.
  db.Exec(LedgerTableSql());
}

}  // namespace pgksi::payroll
