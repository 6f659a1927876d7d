// store/sqlite/batch.h: the rows of a batched INSERT that an SQLite
// connection keeps, to store many with one statement.
//
// Each step of a one-row INSERT starts the statement again: SQLite opens the
// table, seeks the row's place from the root of its tree and closes it, for
// every row. A run stores two million rows at 1,000,000 loans that way. A
// batched statement (Statement::kBatched) of the form
//   INSERT INTO T (C1, ..., Cn) VALUES (?1, ..., ?n)
// therefore keeps the values of each row it is given, and once kRows rows
// are kept stores them with one INSERT of kRows rows (VALUES (...), (...),
// ...). SQLite stores the rows of a VALUES list in their order, so the
// stored rows, and the rowids of a rowid table, are those that the one-row
// statement would have stored, and every row is checked as that statement
// would have checked it (types, keys, references, CHECKs).
//
// The connection (store/sqlite/connection.h) sends what a batch keeps
// before any other statement of its own runs, before its commit, and before
// a batch of another statement of the same table adds a row (so that the
// table gets its rows in the order they were given); a rollback throws the
// rows away. Fewer than kRows rows are sent with the one-row statement, one
// by one: a batch is never more than kRows rows, so memory stays flat.
//
// Binding a value costs SQLite more than storing it. A column whose value
// is the same in every row of a batch (the run and the period of a run's
// rows) is therefore bound once, to a parameter that every row of the
// statement names: the statement of each such set of columns is prepared
// once. The rows stored are the same.
#ifndef PGKSI_STORE_SQLITE_BATCH_H_
#define PGKSI_STORE_SQLITE_BATCH_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "store/simple_insert.h"
#include "store/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pgksi::payroll {

class SqliteBatch {
 public:
  // Rows stored by one statement; kRows * n parameters stay far below
  // SQLite's limit of 32,766 for any table of the payroll.
  static constexpr std::size_t kRows = 64;

  // For the statement `sql`, whose form is `insert`, on `db`. Prepares
  // nothing yet.
  SqliteBatch(sqlite3* db, std::string sql, SimpleInsert insert);
  ~SqliteBatch();
  SqliteBatch(const SqliteBatch&) = delete;
  SqliteBatch& operator=(const SqliteBatch&) = delete;

  const std::string& sql() const { return sql_; }
  const std::string& table() const { return insert_.table; }
  std::size_t rows() const { return rows_; }

  // Prepares the one-row statement, if it is not yet. Returns SQLite's
  // result.
  int PrepareOne();
  // Keeps one row, whose parameters (from 1) are `params`; stores the kept
  // rows once there are kRows. Returns SQLite's result: SQLITE_OK, or the
  // code of the failure, the kept rows then dropped.
  int Add(const std::vector<Value>& params);
  // Stores the rows kept and keeps none. Returns as Add.
  int Send();
  // Drops the rows kept.
  void Clear() { rows_ = 0; }
  // Finalizes the statements, before the connection closes.
  void Finalize();

 private:
  // Binds rows [first, first + count) of the kept values to `stmt` from
  // parameter 1 and steps it once.
  int Store(sqlite3_stmt* stmt, std::size_t first, std::size_t count);
  static int Bind(sqlite3_stmt* stmt, int index, const Value& value);
  int Prepare(const std::string& sql, sqlite3_stmt** stmt);
  // The INSERT of `rows` rows into the statement's columns, each value a
  // parameter in the order of the columns, as the kept values are; a column
  // of `shared` (a bit a column) takes the first row's parameter in every
  // row.
  std::string InsertOf(std::size_t rows, std::uint64_t shared = 0) const;
  // The columns whose value is the same in each of the kRows rows kept (at
  // most the first 64 columns).
  std::uint64_t SharedColumns() const;
  // The statement of kRows rows for `shared`, prepared on first use.
  int Many(std::uint64_t shared, sqlite3_stmt** stmt);
  // As Store, the columns of `shared` bound once.
  int StoreMany(sqlite3_stmt* stmt, std::uint64_t shared);

  sqlite3* db_;
  std::string sql_;
  SimpleInsert insert_;
  sqlite3_stmt* one_ = nullptr;  // InsertOf(1)
  // InsertOf(kRows, shared) for each set of shared columns met; a few.
  std::vector<std::pair<std::uint64_t, sqlite3_stmt*>> many_;
  std::vector<Value> kept_;  // kRows rows of n values, reused
  std::size_t rows_ = 0;
};

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_SQLITE_BATCH_H_
