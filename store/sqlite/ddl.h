// store/sqlite/ddl.h: the payroll schema (store/schema.h) in SQLite's
// dialect: STRICT tables, texts that compare with trailing blanks ignored
// (COLLATE RTRIM), allowed values as CHECK constraints, the key tables
// WITHOUT ROWID.
//
// The SQLite connection builds its schema from these; tests and benchmarks
// that hold a raw SQLite connection create their tables with them.
#ifndef PGKSI_STORE_SQLITE_DDL_H_
#define PGKSI_STORE_SQLITE_DDL_H_

#include <string>

#include "store/schema.h"

namespace pgksi::payroll {

// The CREATE TABLE statement of `table`, ending with ";\n"; its indexes come
// from CreateIndexSql (store/schema.h).
std::string CreateTableSql(const Table& table);
// One column's definition in a CREATE TABLE or ALTER TABLE ADD COLUMN.
std::string ColumnSql(const Column& column);
// For an append-only table (Table::append_only), the CREATE TRIGGER
// statements that refuse an UPDATE or DELETE of its rows; "" for another.
std::string CreateTriggerSql(const Table& table);

// The CREATE TABLE statement of the ledger table LIB alone, without its
// index: the table that the plug-in's ledger statement reads, for a
// database that holds a ledger and nothing else (CreateLedgerTable).
std::string LedgerTableSql();

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_SQLITE_DDL_H_
