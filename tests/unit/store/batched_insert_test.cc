// Batched INSERTs (Statement::kBatched) on SQLite: the rows a connection
// keeps reach the table in the order they were given, are seen by the
// statements that follow, fail the transaction when one is refused, and go
// with a rollback.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/database.h"
#include "store/simple_insert.h"
#include "tests/e2e/payroll_test_util.h"

namespace pgksi::payroll {
namespace {

using testing::Contains;
using testing::Count;
using testing::Query;

TEST(SimpleInsertTest, TellsTheOneFormThatIsBatched) {
  struct Case {
    const char* sql;
    bool simple;
    const char* table;
    std::vector<int> params;
  };
  const Case cases[] = {
      {"INSERT INTO T (A, B) VALUES (?1, ?2)", true, "T", {1, 2}},
      {"  insert into run_x(A,B,C) values(?, ?, ?) ; ", true, "run_x", {1, 2, 3}},
      {"INSERT INTO T (A, B) VALUES (?2, ?)", true, "T", {2, 3}},
      {"INSERT INTO T (A, B) VALUES (?1)", false, "", {}},
      {"INSERT INTO T (A) VALUES (?1, ?2)", false, "", {}},
      {"INSERT INTO T (A, B) VALUES (?1, 'x')", false, "", {}},
      {"INSERT INTO T (A) VALUES (lower(?1))", false, "", {}},
      {"INSERT INTO T (A) SELECT ?1", false, "", {}},
      {"INSERT INTO T (A) VALUES (?1), (?2)", false, "", {}},
      {"INSERT INTO T (A) VALUES (?1) ON CONFLICT DO NOTHING", false, "", {}},
      {"INSERT OR IGNORE INTO T (A) VALUES (?1)", false, "", {}},
      {"INSERT INTO main.T (A) VALUES (?1)", false, "", {}},
      {"INSERTINTO T (A) VALUES (?1)", false, "", {}},
      {"UPDATE T SET A = ?1", false, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::optional<SimpleInsert> insert = ParseSimpleInsert(c.sql);
    ASSERT_EQ(insert.has_value(), c.simple);
    if (!c.simple) continue;
    EXPECT_EQ(insert->table, c.table);
    EXPECT_EQ(insert->params, c.params);
  }
}

class BatchedInsertTest : public testing::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    db_.Exec("CREATE TABLE T (N INTEGER NOT NULL CHECK (N >= 0), S TEXT, R REAL)");
  }

  // Adds row `n` through `insert`; a negative `n` is refused by the CHECK.
  static void Add(Statement& insert, int n) {
    insert.Reset();
    insert.BindInt(1, n);
    if (n % 3 == 0) {
      insert.BindNull(2);
    } else {
      insert.BindText(2, "row " + std::to_string(n));
    }
    insert.BindReal(3, n / 4.0);
    EXPECT_FALSE(insert.Step());
  }

  Database db_ = Database::CreateInMemory();
};

// Two statements of one table, more rows than a batch holds, with reads in
// between: the table holds every row once, in the order given.
TEST_F(BatchedInsertTest, RowsKeepTheirOrderAcrossStatementsAndReads) {
  Statement a(db_, "INSERT INTO T (N, S, R) VALUES (?1, ?2, ?3)", Statement::kBatched);
  Statement b(db_, "INSERT INTO T (R, S, N) VALUES (?3, ?2, ?1)", Statement::kBatched);
  Transaction transaction(db_);
  std::string expected;
  int n = 0;
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 70 + round * 13; ++i) Add(round % 2 == 0 ? a : b, n++);
    // A read sees every row given so far.
    EXPECT_EQ(Count(db_, "SELECT count(*) FROM T"), n);
    Add(round % 2 == 0 ? b : a, n++);
  }
  transaction.Commit();
  for (int i = 0; i < n; ++i) {
    char r[32];
    std::snprintf(r, sizeof r, "%.2f", i / 4.0);
    expected += std::to_string(i) + "|" + (i % 3 == 0 ? "" : "row " + std::to_string(i)) + "|" +
                r + ";";
  }
  EXPECT_EQ(Count(db_, "SELECT count(*) FROM T WHERE rowid <> N + 1"), 0);
  EXPECT_EQ(Query(db_, "SELECT group_concat(N || '|' || ifnull(S, '') || '|' || "
                       "printf('%.2f', R) || ';', '') FROM (SELECT * FROM T ORDER BY rowid)"),
            expected);
}

// A refused row is told by a later step or by the commit, naming the table,
// and the transaction then stores nothing; a rollback drops the rows kept.
TEST_F(BatchedInsertTest, ARefusedRowFailsTheTransactionAndARollbackDropsTheRows) {
  Statement insert(db_, "INSERT INTO T (N, S, R) VALUES (?1, ?2, ?3)", Statement::kBatched);
  for (int refused_at : {5, 64, 100}) {
    SCOPED_TRACE(refused_at);
    for (bool by_commit : {false, true}) {
      Transaction transaction(db_);
      for (int i = 0; i < refused_at; ++i) Add(insert, i);
      Add(insert, -1);
      for (int i = 0; i < 10; ++i) Add(insert, i);
      try {
        if (by_commit) {
          transaction.Commit();
        } else {
          Statement read(db_, "SELECT count(*) FROM T");
          read.Step();
        }
        ADD_FAILURE() << "the refused row was not told";
      } catch (const Error& e) {
        EXPECT_TRUE(Contains(e.what(), "storing rows in T")) << e.what();
        EXPECT_TRUE(Contains(e.what(), "CHECK")) << e.what();
      }
    }
    EXPECT_EQ(Count(db_, "SELECT count(*) FROM T"), 0);
  }

  {
    Transaction dropped(db_);
    for (int i = 0; i < 100; ++i) Add(insert, i);
    dropped.Rollback();
  }
  {
    Transaction kept(db_);
    Add(insert, 7);
    kept.Commit();
  }
  EXPECT_EQ(Query(db_, "SELECT group_concat(N) FROM T"), "7");

  // Out of a transaction, a row is stored, or refused, at once.
  Add(insert, 8);
  insert.Reset();
  insert.BindInt(1, -1);
  EXPECT_EQ(insert.TryStep(), StepResult::kFailed);
  EXPECT_EQ(Query(db_, "SELECT group_concat(N) FROM T"), "7,8");
}

}  // namespace
}  // namespace pgksi::payroll
