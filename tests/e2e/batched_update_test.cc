// Batched UPDATEs (Statement::kBatched, store/simple_insert.h): the form a
// backend may keep, and what a database holds after them, on SQLite (which
// runs each as it comes) and on PostgreSQL (which sends many by COPY and one
// UPDATE ... FROM): the later of two changes of a row stays, a statement
// after them sees them, a row added after a change comes after it, keys
// compare with trailing blanks ignored, and a rollback drops them. And on
// PostgreSQL batched INSERTs of more rows than one COPY takes, the last COPY
// left to the server while the rows after it are kept, among statements
// queued without their replies (Statement::kQueued).
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/database.h"
#include "store/schema.h"
#include "store/round_trips.h"
#include "store/simple_insert.h"
#include "tests/e2e/backends.h"

namespace pgksi::payroll::testing {
namespace {

TEST(SimpleUpdateTest, TellsTheFormThatIsBatched) {
  struct Case {
    const char* sql;
    bool simple;
    std::vector<std::string> set, where;
  };
  const Case cases[] = {
      {"UPDATE SLD SET SALDO = ?3 WHERE N_PRESTAMO = ?1 AND CONCEPTO = ?2", true, {"SALDO"},
       {"N_PRESTAMO", "CONCEPTO"}},
      {" update t set a = ?, b = ? where k = ? ; ", true, {"a", "b"}, {"k"}},
      {"UPDATE T SET A = ?1", false, {}, {}},
      {"UPDATE T SET A = ?1 WHERE K = 'x'", false, {}, {}},
      {"UPDATE T SET A = A + ?1 WHERE K = ?2", false, {}, {}},
      {"UPDATE T SET A = ?1 WHERE K = ?2 OR J = ?3", false, {}, {}},
      {"UPDATE T SET K = ?1 WHERE K = ?2", false, {}, {}},
      {"UPDATE T SET A = ?1 WHERE K = ?2 RETURNING A", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::optional<SimpleUpdate> update = ParseSimpleUpdate(c.sql);
    ASSERT_EQ(update.has_value(), c.simple);
    if (!c.simple) continue;
    std::vector<std::string> set, where;
    for (const auto& a : update->set) set.push_back(a.column);
    for (const auto& a : update->where) where.push_back(a.column);
    EXPECT_EQ(set, c.set);
    EXPECT_EQ(where, c.where);
  }
}

class BatchedUpdateTest : public BackendsTest {
 protected:
  // What `db` holds after the changes, with and without a rollback.
  // `key` is the type of a host text of the database's dialect.
  static std::vector<std::string> Changed(Database& db, const std::string& text_type) {
    db.Exec("CREATE TABLE T (K " + text_type +
            " PRIMARY KEY, V REAL NOT NULL, W TEXT);"
            "INSERT INTO T (K, V, W) VALUES ('a', 1, 'x'), ('b', 2, 'y'), ('c', 3, NULL);");
    std::vector<std::string> seen;
    auto read = [&] {
      Statement s(db, "SELECT K, V, coalesce(W, '-') FROM T ORDER BY K");
      std::string rows;
      while (s.Step()) {
        rows += std::string(s.Text(0)) + "=" + FormatNumber(s.Real(1)) + "/" +
                std::string(s.Text(2)) + " ";
      }
      seen.push_back(rows);
    };
    {
      Transaction transaction(db);
      Statement v(db, "UPDATE T SET V = ?2 WHERE K = ?1", Statement::kBatched);
      Statement w(db, "UPDATE T SET W = ?2 WHERE K = ?1", Statement::kBatched);
      Statement add(db, "INSERT INTO T (K, V, W) VALUES (?1, ?2, ?3)", Statement::kBatched);
      auto set = [](Statement& s, const char* key, auto value) {
        s.BindText(1, key);
        if constexpr (std::is_same_v<decltype(value), double>) {
          s.BindReal(2, value);
        } else {
          s.BindText(2, value);
        }
        s.Step();
        s.Reset();
      };
      set(v, "a", 10.0);
      set(v, "b ", 20.0);  // the key as the table compares it
      // Many changes, sent together on a server rather than a round trip
      // each.
      for (int i = 0; i < 200; ++i) set(v, "c", 100.0 + i);
      set(v, "c", 3.0);
      set(v, "a", 11.0);   // the later stays
      set(w, "a", "z");    // another form of the same table
      set(v, "nope", 5.0);
      add.BindText(1, "d").BindReal(2, 4).BindText(3, "new");
      add.Step();
      add.Reset();
      set(v, "d", 40.0);  // a row added in the same batch of work
      read();
      transaction.Commit();
    }
    {
      Transaction transaction(db);
      Statement v(db, "UPDATE T SET V = ?2 WHERE K = ?1", Statement::kBatched);
      v.BindText(1, "c").BindReal(2, 99);
      v.Step();
      v.Reset();
    }  // rolled back
    read();
    return seen;
  }

  static std::string FormatNumber(double v) { return std::to_string(static_cast<int>(v)); }
};

TEST_F(BatchedUpdateTest, BothDatabasesHoldWhatOneChangeAfterAnotherLeaves) {
  const std::vector<std::string> want = {"a=11/z b=20/y c=3/- d=40/new ",
                                         "a=11/z b=20/y c=3/- d=40/new "};
  Database sqlite = Database::CreateInMemory();
  EXPECT_EQ(Changed(sqlite, "TEXT COLLATE RTRIM"), want);
#ifdef PGKSI_WITH_POSTGRES
  if (!TestPostgresUri()) GTEST_SKIP() << NoTestPostgresReason();
  Database server = Database::CreateNew(server_db());
  const std::int64_t before = RoundTrips();
  EXPECT_EQ(Changed(server, "bpchar"), want);
  // The transactions' own statements (begin, commit and its log, prepares)
  // and a few for each batch: none for each row.
  EXPECT_LT(RoundTrips() - before, 60);
#endif
}

#ifdef PGKSI_WITH_POSTGRES
// More rows than a server takes in one COPY (4 MiB), the last COPY of each
// left to the server while the rows after it are kept (FlushBatches ahead):
// a read between sees every row given before it; a row refused in a COPY
// sent ahead is told by the next statement, or by the commit, and the
// transaction stores nothing.
TEST_F(BatchedUpdateTest, RowsSentAheadAreSeenAndTheirRefusalIsTold) {
  PGKSI_SKIP_WITHOUT_POSTGRES();
  Database db = Database::CreateNew(server_db());
  db.Exec("CREATE TABLE T (K int8 PRIMARY KEY, S text NOT NULL)");
  const std::string text(100, 'x');
  Statement add(db, "INSERT INTO T (K, S) VALUES (?1, ?2)", Statement::kBatched);
  auto rows = [&](std::int64_t from, std::int64_t to) {
    for (std::int64_t k = from; k < to; ++k) {
      add.BindInt(1, k).BindText(2, text);
      add.Step();
      add.Reset();
    }
  };
  auto count = [&] {
    Statement c(db, "SELECT count(*) FROM T");
    c.Step();
    return c.Int(0);
  };
  {
    Transaction transaction(db);
    rows(0, 100000);  // some 11 MiB: two COPYs sent, the second ahead
    EXPECT_EQ(count(), 100000);
    rows(100000, 150000);
    transaction.Commit();
  }
  EXPECT_EQ(count(), 150000);
  for (bool by_commit : {false, true}) {
    SCOPED_TRACE(by_commit ? "told by the commit" : "told by a read");
    Transaction transaction(db);
    rows(150000, 160000);
    rows(5, 6);                // a key stored before: refused by the server
    rows(160000, 200000);      // past 4 MiB: the COPY with it goes ahead
    try {
      if (by_commit) {
        transaction.Commit();
      } else {
        count();
      }
      ADD_FAILURE() << "the refused row was not told";
    } catch (const Error& e) {
      EXPECT_TRUE(Contains(e.what(), "storing rows into T")) << e.what();
      EXPECT_TRUE(Contains(e.what(), "duplicate key")) << e.what();
    }
  }
  EXPECT_EQ(count(), 150000);
}

// Statements queued without their replies (Statement::kQueued) among COPYs
// sent ahead and batched UPDATEs: each sees what came before it and the
// commit stores all of it; a queued statement's failure or a COPY's refusal
// is told, naming it, by whatever comes next, the commit included, and
// nothing is stored.
TEST_F(BatchedUpdateTest, QueuedStatementsKeepTheirPlaceAmongCopiesAndUpdates) {
  PGKSI_SKIP_WITHOUT_POSTGRES();
  Database db = Database::CreateNew(server_db());
  db.Exec("CREATE TABLE T (K int8 PRIMARY KEY, S text NOT NULL)");
  const std::string text(100, 'x');
  Statement add(db, "INSERT INTO T (K, S) VALUES (?1, ?2)", Statement::kBatched);
  Statement change(db, "UPDATE T SET S = ?2 WHERE K = ?1", Statement::kBatched);
  Statement mark(db, "UPDATE T SET S = 'q' WHERE K = ?1", Statement::kQueued);
  Statement drop(db, "DELETE FROM T WHERE K = ?1", Statement::kQueued);
  Statement insert(db, "INSERT INTO T (K, S) VALUES (?1, ?2)", Statement::kQueued);
  auto rows = [&](std::int64_t from, std::int64_t to) {
    for (std::int64_t k = from; k < to; ++k) {
      add.BindInt(1, k).BindText(2, text);
      add.Step();
      add.Reset();
    }
  };
  auto run = [](Statement& s, std::int64_t key, const char* value = nullptr) {
    s.BindInt(1, key);
    if (value != nullptr) s.BindText(2, value);
    EXPECT_FALSE(s.Step());
    s.Reset();
  };
  auto stored = [&] {
    Statement c(db,
                "SELECT count(*) || ' ' || string_agg(CASE WHEN K < 3 OR K = 60000 "
                "THEN K || '=' || left(S, 1) END, ',' ORDER BY K) FROM T");
    c.Step();
    return std::string(c.Text(0));
  };
  {
    Transaction transaction(db);
    rows(0, 50000);        // some 5.5 MiB: a COPY sent ahead, rows kept after it
    run(mark, 1);          // after the COPY's answer and the rows kept
    rows(50000, 90000);    // past 4 MiB again: the queue read before the COPY
    run(drop, 60000);
    run(change, 2, "u");   // only an UPDATE and the queue wait for the commit
    transaction.Commit();
  }
  const std::string before = stored();
  EXPECT_EQ(before, "89999 0=x,1=q,2=u");

  struct Case {
    const char* name;
    std::function<void()> work;  // throws
    const char* told;
  };
  const Case cases[] = {
      {"a COPY ahead refused, told by the next queued statement",
       [&] {
         rows(5, 6);  // stored before
         rows(100000, 145000);
         run(mark, 1);
       },
       "storing rows into T"},
      {"a COPY ahead refused, told by the commit",
       [&] {
         rows(5, 6);
         rows(100000, 145000);
       },
       "storing rows into T"},
      {"a queued statement refused, told by the COPY after it",
       [&] {
         run(insert, 5, "dup");
         rows(100000, 145000);
       },
       "INSERT INTO T"},
      {"a queued statement refused, told by the commit's UPDATEs",
       [&] {
         run(insert, 5, "dup");
         run(change, 2, "v");
       },
       "INSERT INTO T"},
      {"a queued statement refused, told by the commit after it",
       [&] { run(insert, 5, "dup"); },
       "INSERT INTO T"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Transaction transaction(db);
      c.work();
      transaction.Commit();
      ADD_FAILURE() << "the refusal was not told";
    } catch (const Error& e) {
      EXPECT_TRUE(Contains(e.what(), c.told)) << e.what();
      EXPECT_TRUE(Contains(e.what(), "duplicate key")) << e.what();
    }
    EXPECT_EQ(stored(), before);
  }
}

// Batched UPDATEs rolled back to a savepoint (as an import rolls back a chunk
// that it then takes a row at a time): the changes go, and the session goes
// on taking batched UPDATEs of the same form, in the same transaction and in
// the next, although the table that carried them was made under the
// savepoint and went with it.
TEST_F(BatchedUpdateTest, ChangesRolledBackToASavepointLeaveTheSessionWorking) {
  PGKSI_SKIP_WITHOUT_POSTGRES();
  Database db = Database::CreateNew(server_db());
  db.Exec("CREATE TABLE T (K int8 PRIMARY KEY, S text NOT NULL);"
          "INSERT INTO T VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  Statement change(db, "UPDATE T SET S = ?2 WHERE K = ?1", Statement::kBatched);
  auto set = [&](std::int64_t key, const char* value) {
    change.BindInt(1, key).BindText(2, value);
    change.Step();
    change.Reset();
  };
  auto stored = [&] {
    Statement s(db, "SELECT string_agg(K || '=' || S, ',' ORDER BY K) FROM T");
    s.Step();
    return std::string(s.Text(0));
  };
  {
    Transaction transaction(db);
    db.Exec("SAVEPOINT chunk");
    set(1, "x");
    db.Exec("ROLLBACK TO SAVEPOINT chunk; RELEASE SAVEPOINT chunk");  // sent, then undone
    set(2, "y");
    EXPECT_EQ(stored(), "1=a,2=y,3=c");
    transaction.Commit();
  }
  {
    Transaction transaction(db);
    set(3, "z");
    transaction.Commit();
  }
  EXPECT_EQ(stored(), "1=a,2=y,3=z");
}

// A refusal under a savepoint, told when the rows are sent (an import's
// chunk, which it then rolls back to its savepoint and takes a row at a
// time): the rows and changes that waited with the refused one are of the
// work rolled back, so the rollback to the savepoint goes through, and the
// transaction goes on and commits what it did before and after.
TEST_F(BatchedUpdateTest, ARefusalUnderASavepointIsRolledBackToIt) {
  PGKSI_SKIP_WITHOUT_POSTGRES();
  Database db = Database::CreateNew(server_db());
  db.Exec("CREATE TABLE T (K int8 PRIMARY KEY, S text NOT NULL)");
  Statement add(db, "INSERT INTO T (K, S) VALUES (?1, ?2)", Statement::kBatched);
  Statement change(db, "UPDATE T SET S = ?2 WHERE K = ?1", Statement::kBatched);
  Statement insert(db, "INSERT INTO T (K, S) VALUES (?1, ?2)", Statement::kQueued);
  auto run = [](Statement& s, std::int64_t key, const char* value) {
    s.BindInt(1, key).BindText(2, value);
    s.Step();
    s.Reset();
  };
  auto stored = [&] {
    Statement s(db, "SELECT string_agg(K || '=' || S, ',' ORDER BY K) FROM T");
    s.Step();
    return std::string(s.Text(0));
  };
  struct Case {
    const char* name;
    std::function<void()> refused;  // under the savepoint, before its release
  };
  const Case cases[] = {
      {"a batched row refused, a change waiting after it",
       [&] {
         run(change, 1, "lost");
         run(add, 1, "dup");
       }},
      {"a queued statement refused, rows and changes waiting after it",
       [&] {
         run(insert, 1, "dup");
         run(add, 3, "lost");
         run(change, 1, "lost");
       }},
  };
  std::int64_t key = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db.Exec("TRUNCATE T; INSERT INTO T VALUES (1, 'a')");
    Transaction transaction(db);
    run(add, 2, "before");
    db.Exec("SAVEPOINT chunk");
    c.refused();
    try {
      db.Exec("RELEASE SAVEPOINT chunk");
      ADD_FAILURE() << "the refusal was not told";
    } catch (const Error& e) {
      EXPECT_TRUE(Contains(e.what(), "duplicate key")) << e.what();
    }
    db.Exec("ROLLBACK TO SAVEPOINT chunk; RELEASE SAVEPOINT chunk");
    run(add, ++key, "after");
    run(change, 1, "changed");
    transaction.Commit();
    EXPECT_EQ(stored(), "1=changed,2=before," + std::to_string(key) + "=after");
  }
}

// A COPY sent ahead that cannot start because another session holds the
// table (a lock not granted within the busy timeout) is told as the lock it
// waited for, as every other statement's lock is, not as a failure of the
// rows.
TEST_F(BatchedUpdateTest, ACopyAheadThatWaitedForALockIsToldLocked) {
  PGKSI_SKIP_WITHOUT_POSTGRES();
  {
    Database made = Database::CreateNew(server_db());
    made.Exec("CREATE TABLE T (K int8 PRIMARY KEY, S text NOT NULL)");
  }
  PgConnection holder = ConnectPostgres(server_db());
  PostgresQuery(holder.get(), "BEGIN; LOCK TABLE T IN ACCESS EXCLUSIVE MODE");
  Database db = Database::CreateNew(server_db(), /*busy_timeout_ms=*/200, /*replace=*/true);
  Statement add(db, "INSERT INTO T (K, S) VALUES (?1, ?2)", Statement::kBatched);
  const std::string text(100, 'x');
  try {
    Transaction transaction(db);
    for (std::int64_t k = 0; k < 50000; ++k) {  // some 5.5 MiB: a COPY sent ahead
      add.BindInt(1, k).BindText(2, text);
      add.Step();
      add.Reset();
    }
    transaction.Commit();
    ADD_FAILURE() << "the lock was not told";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kLocked) << e.what();
    EXPECT_TRUE(Contains(e.what(), "T")) << e.what();
  }
  PostgresQuery(holder.get(), "ROLLBACK");
}
#endif  // PGKSI_WITH_POSTGRES

}  // namespace
}  // namespace pgksi::payroll::testing
