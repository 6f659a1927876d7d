// pgksi_pg_schema: prints the payroll tables (store/schema.h) as PostgreSQL
// CREATE TABLE and CREATE INDEX statements, for bench/pg_bench.sh to load a
// demo payroll into a PostgreSQL database while pgksi itself cannot write
// one.
//
// Texts (dates and timestamps too, as SQLite keeps them) are bpchar, which
// compares with trailing blanks ignored as the host texts do; amounts are
// double precision and whole numbers bigint. Keys, references, allowed
// values and indexes are those of the SQLite schema, so that the floor
// writes under the same checks that a run's rows meet.
#include <cstdio>
#include <string>
#include <string_view>

#include "store/schema.h"

namespace {

using pgksi::payroll::Column;
using pgksi::payroll::ColumnType;
using pgksi::payroll::Table;

std::string Quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out + "'";
}

std::string ColumnDdl(const Column& column) {
  const bool numeric = column.type == ColumnType::kReal || column.type == ColumnType::kInteger;
  std::string sql = column.name;
  switch (column.type) {
    case ColumnType::kReal: sql += " double precision"; break;
    case ColumnType::kInteger: sql += " bigint"; break;
    default: sql += " bpchar"; break;
  }
  if (column.not_null) sql += " NOT NULL";
  if (column.default_value != nullptr) {
    sql += " DEFAULT " + (numeric ? std::string(column.default_value) : Quoted(column.default_value));
  }
  if (column.references != nullptr) sql += std::string(" REFERENCES ") + column.references;
  if (column.allowed != nullptr) {
    std::string_view allowed = column.allowed;
    sql += std::string(" CHECK (") + column.name + " IN (";
    for (bool first = true; !allowed.empty(); first = false) {
      const std::size_t bar = allowed.find('|');
      if (!first) sql += ", ";
      sql += Quoted(allowed.substr(0, bar));
      allowed = bar == std::string_view::npos ? std::string_view() : allowed.substr(bar + 1);
    }
    sql += "))";
  }
  return sql;
}

}  // namespace

int main() {
  std::string sql;
  for (const Table& table : pgksi::payroll::Tables()) {
    sql += std::string("CREATE TABLE ") + table.name + " (\n";
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      sql += "  " + ColumnDdl(table.columns[i]);
      if (i + 1 < table.columns.size() || table.primary_key != nullptr) sql += ",";
      sql += "\n";
    }
    if (table.primary_key != nullptr) {
      sql += std::string("  PRIMARY KEY (") + table.primary_key + ")\n";
    }
    sql += ");\n";
    for (const auto& index : table.indexes) {
      sql += std::string("CREATE INDEX ") + index.name + " ON " + table.name + " (" +
             index.columns + ");\n";
    }
  }
  std::fputs(sql.c_str(), stdout);
  return 0;
}
