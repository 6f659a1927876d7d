// store/simple_insert.h: the forms of INSERT and UPDATE that a backend may
// batch.
//
// A batched statement (Statement::kBatched) of the form
//   INSERT INTO T (C1, ..., Cn) VALUES (?1, ..., ?n)
// (each value a parameter, numbered or bare, one for each column) stores one
// row whose values a backend can keep and send with many others: PostgreSQL
// by COPY (store/postgres/copy_buffer.h), SQLite by INSERTs of many rows
// (store/sqlite/batch.h). One of the form
//   UPDATE T SET C1 = ?a, ... WHERE K1 = ?b AND ...
// changes the columns of the row (or rows) with those keys: PostgreSQL
// keeps many and sends them by COPY into a table of its own with one UPDATE
// ... FROM it (store/postgres/connection.h); SQLite, in the process, runs
// each as it comes. Any other statement runs as it is.
#ifndef PGKSI_STORE_SIMPLE_INSERT_H_
#define PGKSI_STORE_SIMPLE_INSERT_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pgksi::payroll {

struct SimpleInsert {
  std::string table;
  std::string columns;      // as written between the parentheses
  std::vector<int> params;  // the parameter of each column, from 1
};

// The parts of `sql`, or nothing when it is not of that form.
std::optional<SimpleInsert> ParseSimpleInsert(std::string_view sql);

struct SimpleUpdate {
  struct Assignment {
    std::string column;
    int param;  // from 1
  };
  std::string table;
  std::vector<Assignment> set;    // SET C = ?N, in order
  std::vector<Assignment> where;  // WHERE K = ?N AND ..., in order
};

// The parts of `sql`, or nothing when it is not of that form (every value
// a parameter, at least one of each; no column both set and keyed).
std::optional<SimpleUpdate> ParseSimpleUpdate(std::string_view sql);

}  // namespace pgksi::payroll

#endif  // PGKSI_STORE_SIMPLE_INSERT_H_
