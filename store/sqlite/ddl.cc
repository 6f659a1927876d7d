// The payroll schema in SQLite's dialect: STRICT tables, texts that compare
// with trailing blanks ignored (COLLATE RTRIM), allowed values as CHECK
// constraints, the key tables WITHOUT ROWID.
#include <string>
#include <string_view>

#include "store/schema.h"

namespace pgksi::payroll {
namespace {

using T = ColumnType;

bool IsNumeric(ColumnType type) { return type == T::kReal || type == T::kInteger; }

// The SQL literal of a column's default value.
std::string DefaultSql(const Column& column) {
  if (IsNumeric(column.type)) return column.default_value;
  std::string out = "'";
  for (const char* p = column.default_value; *p; ++p) {
    if (*p == '\'') out.push_back('\'');
    out.push_back(*p);
  }
  return out + "'";
}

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
    case T::kDate:
    case T::kTimestamp:
      sql += " TEXT";
      break;
  }
  if (column.not_null) sql += " NOT NULL";
  if (column.default_value != nullptr) sql += " DEFAULT " + DefaultSql(column);
  if (column.references != nullptr) sql += std::string(" REFERENCES ") + column.references;
  if (column.allowed != nullptr) {
    sql += std::string(" CHECK (") + column.name + " IN (";
    std::string_view allowed = column.allowed;
    for (bool first = true; !allowed.empty(); first = false) {
      std::size_t bar = allowed.find('|');
      if (!first) sql += ", ";
      sql += "'" + std::string(allowed.substr(0, bar)) + "'";
      allowed = bar == std::string_view::npos ? std::string_view() : allowed.substr(bar + 1);
    }
    sql += "))";
  }
  return sql;
}

std::string CreateTableSql(const Table& table) {
  std::string sql = std::string("CREATE TABLE ") + table.name + " (\n";
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    sql += "  " + ColumnSql(table.columns[i]);
    if (i + 1 < table.columns.size() || table.primary_key != nullptr) sql += ",";
    sql += "\n";
  }
  if (table.primary_key != nullptr) sql += std::string("  PRIMARY KEY (") + table.primary_key + ")\n";
  sql += table.without_rowid ? ") STRICT, WITHOUT ROWID;\n" : ") STRICT;\n";
  return sql;
}

std::string CreateIndexSql(const Table& table) {
  std::string sql;
  for (const Index& index : table.indexes) {
    sql += std::string("CREATE INDEX ") + index.name + " ON " + table.name + " (" + index.columns +
           ");\n";
  }
  return sql;
}

std::string LedgerTableSql() {
  return CreateTableSql(*FindTable("LIB"));
}

}  // namespace pgksi::payroll
