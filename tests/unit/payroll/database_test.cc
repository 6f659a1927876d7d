// Opening payroll databases: the schema is recognised, and every way in which
// a file can be unfit gives an error that names it.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "store/database.h"
#include "store/postgres/names.h"
#include "base/error.h"
#include "store/schema.h"
#include "standin/ledger.h"
#include "tests/unit/payroll/payroll_test_util.h"

namespace pgksi::payroll {
namespace {

using testing::Contains;
using testing::Count;
using testing::Query;

class DatabaseTest : public testing::ScratchTest {
 protected:
  // Expects Open to throw an Error of `kind` whose text names `path` and
  // holds `fragment`.
  static void ExpectOpenError(const std::string& path, ErrorKind kind, const std::string& fragment,
                              OpenMode mode = OpenMode::kWrite) {
    try {
      Database::Open(path, {.mode = mode, .busy_timeout_ms = 20});
      ADD_FAILURE() << "opened " << path;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), kind) << e.what();
      EXPECT_TRUE(Contains(e.what(), path));
      EXPECT_TRUE(Contains(e.what(), fragment));
    }
  }
};

TEST_F(DatabaseTest, OpensWhatCreateSchemaMade) {
  { NewDatabase(); }
  Database db = Database::Open(PathOf("payroll.db"));
  EXPECT_EQ(Query(db, "SELECT VALOR FROM META WHERE NOMBRE = 'schema'"), kSchemaName);
  EXPECT_EQ(Count(db, "PRAGMA foreign_keys"), 1);
  Database reader = Database::Open(PathOf("payroll.db"), {.mode = OpenMode::kRead});
  EXPECT_EQ(Count(reader, "SELECT count(*) FROM MSP"), 0);
}

TEST_F(DatabaseTest, RefusesFilesThatAreNoPayrollDatabase) {
  ExpectOpenError(PathOf("missing.db"), ErrorKind::kMissing, "no such file");
  EXPECT_FALSE(std::filesystem::exists(PathOf("missing.db"))) << "Open must not create a file";

  ExpectOpenError(WriteFile("text.db", std::string(4096, 'x')), ErrorKind::kNotDatabase,
                  "not a payroll database");
  // A real SQLite header whose pages are garbage.
  std::string damaged = ReadFile((NewDatabase("good.db"), PathOf("good.db")));
  damaged.replace(100, 3000, std::string(3000, '\x7f'));
  ExpectOpenError(WriteFile("damaged.db", damaged), ErrorKind::kNotDatabase, "damaged",
                  OpenMode::kRead);

  std::filesystem::create_directory(PathOf("folder.db"));
  ExpectOpenError(PathOf("folder.db"), ErrorKind::kNotDatabase, "folder");

  ExpectOpenError(WriteFile("empty.db", ""), ErrorKind::kOtherSchema, "no META table");
  {
    Database other = Database::CreateNew(PathOf("other.db"));
    other.Exec("CREATE TABLE T (A)");
  }
  ExpectOpenError(PathOf("other.db"), ErrorKind::kOtherSchema, "no META table");
  {
    Database db = NewDatabase("renamed.db");
    db.Exec("UPDATE META SET VALOR = 'ledger-archive' WHERE NOMBRE = 'schema'");
  }
  ExpectOpenError(PathOf("renamed.db"), ErrorKind::kOtherSchema, "'ledger-archive'");
  {
    Database db = NewDatabase("newer.db");
    db.Exec("UPDATE META SET VALOR = '" + std::to_string(kSchemaVersion + 1) +
            "' WHERE NOMBRE = 'version'");
  }
  ExpectOpenError(PathOf("newer.db"), ErrorKind::kOtherSchema,
                  "version '" + std::to_string(kSchemaVersion + 1) + "'");
}

// Files of the older schema versions, as the engine wrote them before the
// change log (1), before runs in shards (2) and before the ledger index led
// by the loan number (3), and before the checks of rows in bulk once a
// statement (4, which on SQLite changes only the number), each with a
// stored run: read
// as they are, and brought up to date by the first command that writes,
// with their rows kept and their run a complete run of one shard.
TEST_F(DatabaseTest, OlderVersionFilesAreUpgradedWhenOpenedForWriting) {
  const std::string to_version_4 =
      "UPDATE RUN SET SHARDS = 1;"
      "INSERT INTO RUN_SHARD (RUN, SHARD, LOANS, ROWS, HELD, REJECTED, TRACES, FINISHED) "
      "VALUES (4, 1, 5, 8, 1, 0, 6, '2025-03-16T08:00:05Z');"
      "UPDATE META SET VALOR = '4' WHERE NOMBRE = 'version';";
  const std::string to_version_3 =
      to_version_4 +
      "DROP INDEX LIB_PRESTAMO_EMPLEADO_FECHA;"
      "CREATE INDEX LIB_EMPLEADO_PRESTAMO_FECHA ON LIB (EMPLEADO, N_PRESTAMO, FECHA);"
      "UPDATE META SET VALOR = '3' WHERE NOMBRE = 'version';";
  const std::string to_version_2 =
      to_version_3 +
      "DROP TABLE RUN_SHARD; ALTER TABLE RUN DROP COLUMN SHARDS;"
      "UPDATE META SET VALOR = '2' WHERE NOMBRE = 'version';";
  const std::string to_version_1 =
      to_version_2 +
      "DROP TABLE CHANGE_LOG; DROP TABLE POST; DROP TABLE WARNING;"
      "ALTER TABLE RUN DROP COLUMN CHANGE_COUNT; ALTER TABLE RUN DROP COLUMN LOG_SEQ;"
      "ALTER TABLE RUN DROP COLUMN WARNINGS;"
      "DELETE FROM META WHERE NOMBRE IN ('change_count', 'money_decimals');"
      "UPDATE META SET VALOR = '1' WHERE NOMBRE = 'version';";
  for (const auto& [version, downgrade] :
       {std::pair{1, to_version_1}, std::pair{2, to_version_2}, std::pair{3, to_version_3},
        std::pair{4, to_version_4}}) {
    SCOPED_TRACE("version " + std::to_string(version));
    const std::string name = "v" + std::to_string(version) + ".db";
    {
      Database db = NewDatabase(name);
      db.Exec(
          "INSERT INTO TNM (CODIGO, DIAS) VALUES ('QUI', 15);"
          "INSERT INTO CPR (CODIGO, TIPO_NOMINA, F_INI, F_FIN) VALUES "
          "('P1', 'QUI', '2025-03-01', '2025-03-15');"
          "INSERT INTO RUN (ID, PERIODO, STARTED, FINISHED, LOANS, ROWS, HELD, REJECTED, TRACES) "
          "VALUES (4, 'P1', '2025-03-16T08:00:00Z', '2025-03-16T08:00:05Z', 5, 8, 1, 0, 6);" +
          downgrade);
    }
    {
      Database read = Database::Open(PathOf(name), {.mode = OpenMode::kRead});
      EXPECT_EQ(read.schema_version(), version);
    }
    Database db = Database::Open(PathOf(name));
    EXPECT_EQ(db.schema_version(), kSchemaVersion);
    Statement tables(db,
                     "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN "
                     "('CHANGE_LOG', 'POST', 'WARNING', 'RUN_SHARD')");
    ASSERT_TRUE(tables.Step());
    EXPECT_EQ(tables.Int(0), 4);
    Statement meta(db,
                   "SELECT group_concat(NOMBRE || '=' || VALOR, ' ') FROM "
                   "(SELECT * FROM META ORDER BY NOMBRE)");
    ASSERT_TRUE(meta.Step());
    EXPECT_EQ(meta.Text(0), "change_count=0 money_decimals=2 schema=pgksi-payroll version=" +
                                std::to_string(kSchemaVersion));
    Statement indexes(db,
                      "SELECT group_concat(name, ' ') FROM sqlite_schema WHERE type = 'index' "
                      "AND tbl_name = 'LIB'");
    ASSERT_TRUE(indexes.Step());
    EXPECT_EQ(indexes.Text(0), "LIB_PRESTAMO_EMPLEADO_FECHA");
    Statement run(db, "SELECT CHANGE_COUNT, LOG_SEQ, WARNINGS, SHARDS, LOANS FROM RUN");
    ASSERT_TRUE(run.Step());
    EXPECT_EQ(run.Int(3), 1);
    EXPECT_EQ(run.Int(4), 5);
    Statement shard(db,
                    "SELECT RUN, SHARD, LOANS, ROWS, HELD, REJECTED, TRACES, FINISHED "
                    "FROM RUN_SHARD");
    ASSERT_TRUE(shard.Step());
    EXPECT_EQ(std::string(shard.Text(0)) + "|" + std::string(shard.Text(1)) + "|" +
                  std::string(shard.Text(2)) + "|" + std::string(shard.Text(3)) + "|" +
                  std::string(shard.Text(4)) + "|" + std::string(shard.Text(5)) + "|" +
                  std::string(shard.Text(6)) + "|" + std::string(shard.Text(7)),
              "4|1|5|8|1|0|6|2025-03-16T08:00:05Z");
    EXPECT_FALSE(shard.Step());
    Statement tnm(db, "SELECT DIAS FROM TNM WHERE CODIGO = 'QUI'");
    ASSERT_TRUE(tnm.Step());
    EXPECT_EQ(tnm.Real(0), 15);
  }
}

// Runs `body` in a child process without root's right to write anywhere, and
// returns what it printed (the message of the Error it caught).
std::string RunUnprivileged(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      out = "cannot drop privileges";
    } else {
      out = body();
    }
    ssize_t written = write(fds[1], out.data(), out.size());
    _exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string out;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

std::string OpenForWriting(const std::string& path) {
  try {
    Database::Open(path);
    return "opened";
  } catch (const Error& e) {
    return std::string(e.kind() == ErrorKind::kReadOnly ? "read-only: " : "other: ") + e.what();
  }
}

TEST_F(DatabaseTest, RefusesToWriteReadOnlyFileOrFolder) {
  namespace fs = std::filesystem;
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  if (RunUnprivileged([&] { return access(dir_.c_str(), X_OK) == 0 ? "ok" : "no"; }) != "ok") {
    GTEST_SKIP() << "an unprivileged user cannot reach " << dir_;
  }
  { NewDatabase("locked-file.db"); }
  fs::permissions(PathOf("locked-file.db"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::string file = RunUnprivileged([&] { return OpenForWriting(PathOf("locked-file.db")); });
  EXPECT_TRUE(Contains(file, "read-only: " + PathOf("locked-file.db") + " is read-only"));

  fs::create_directory(PathOf("ro"));
  {
    Database db = Database::CreateNew(PathOf("ro/payroll.db"));
    CreateSchema(db);
  }
  fs::permissions(PathOf("ro/payroll.db"), fs::perms::all);
  fs::permissions(PathOf("ro"), fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  std::string folder = RunUnprivileged([&] { return OpenForWriting(PathOf("ro/payroll.db")); });
  EXPECT_TRUE(Contains(folder, "read-only: the folder of " + PathOf("ro/payroll.db")));

  // Reading needs no write access.
  std::string read = RunUnprivileged([&] {
    Database db = Database::Open(PathOf("locked-file.db"), {.mode = OpenMode::kRead});
    return Query(db, "SELECT VALOR FROM META WHERE NOMBRE = 'schema'");
  });
  EXPECT_EQ(read, kSchemaName);
}

TEST_F(DatabaseTest, AnotherWriterGivesLockedError) {
  { NewDatabase(); }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(PathOf("payroll.db").c_str(), &other), SQLITE_OK);

  // A writer that holds its write lock: this connection opens and reads, but
  // cannot start to write.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO VSV VALUES ('A', 'B')", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  Database db = Database::Open(PathOf("payroll.db"), {.busy_timeout_ms = 20});
  try {
    Transaction transaction(db);
    ADD_FAILURE() << "began to write beside another writer";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kLocked);
    EXPECT_TRUE(Contains(e.what(), PathOf("payroll.db") + " is locked"));
  }
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);

  // A writer in the middle of its commit keeps even readers out.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  ExpectOpenError(PathOf("payroll.db"), ErrorKind::kLocked, "is locked", OpenMode::kRead);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

TEST_F(DatabaseTest, TransactionRollsBackUnlessCommitted) {
  Database db = NewDatabase();
  {
    Transaction transaction(db);
    db.Exec("INSERT INTO VSV (NOMBRE, VALOR) VALUES ('dropped', '1')");
  }
  {
    Transaction transaction(db);
    db.Exec("INSERT INTO VSV (NOMBRE, VALOR) VALUES ('kept', '1')");
    transaction.Commit();
  }
  EXPECT_EQ(Query(db, "SELECT group_concat(NOMBRE) FROM VSV"), "kept");

  Transaction undone(db);
  db.Exec("DELETE FROM VSV");
  undone.Rollback();
  EXPECT_EQ(Count(db, "SELECT count(*) FROM VSV"), 1);
}

// Which --db texts are connection texts, how each is shown, and that one
// with a password is refused before anything connects, the password masked.
TEST_F(DatabaseTest, ConnectionTextsAreToldApartAndShownWithoutTheirPassword) {
  struct Case {
    const char* name;
    bool postgres;
    const char* shown;
  };
  const Case cases[] = {
      {"postgresql://pay:secret@db.example/payroll", true, "postgresql://pay:***@db.example/payroll"},
      {"postgres://pay:secret@db/x?sslmode=require&password=secret", true,
       "postgres://pay:***@db/x?sslmode=require&password=***"},
      {"postgresql://pay@db/x", true, "postgresql://pay@db/x"},
      {"host=db dbname=payroll password='se cret' user=pay", true,
       "host=db dbname=payroll password=*** user=pay"},
      {"  dbname = payroll", true, "  dbname = payroll"},
      {"payroll.db", false, "payroll.db"},
      {"dir/host=x.db", false, "dir/host=x.db"},
      {"color=blue.db", false, "color=blue.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPostgresName(c.name), c.postgres);
    if (c.postgres) {
      EXPECT_EQ(MaskPassword(c.name), c.shown);
    }
  }
  for (const char* uri : {"postgresql://pay:secret@db.example/payroll",
                          "host=db.example password=secret dbname=payroll"}) {
    try {
      Database::Open(uri);
      ADD_FAILURE() << "opened " << uri;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kBadInput) << e.what();
      EXPECT_FALSE(Contains(e.what(), "secret")) << e.what();
      EXPECT_TRUE(Contains(e.what(), "***")) << e.what();
    }
  }
}

TEST_F(DatabaseTest, StatementsTellStorageClassesChangesAndRefusedRows) {
  Database db = Database::CreateInMemory();
  db.Exec(LedgerTableSql());
  db.Exec("CREATE TABLE K (ID TEXT PRIMARY KEY, N INTEGER NOT NULL) STRICT");

  Statement row(db, "SELECT NULL, 7, 2.5, 'abc', x'00ff'");
  ASSERT_TRUE(row.Step());
  const ValueType types[] = {ValueType::kNull, ValueType::kInteger, ValueType::kReal,
                             ValueType::kText, ValueType::kBlob};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(row.ColumnType(i), types[i]) << i;
  EXPECT_EQ(ReadValue(row, 1).integer, 7);
  EXPECT_EQ(ReadValue(row, 2).real, 2.5);
  EXPECT_EQ(ReadValue(row, 3).text, "abc");
  EXPECT_TRUE(ReadValue(row, 0).is_null());

  Statement insert(db, "INSERT INTO K (ID, N) VALUES (?1, ?2)");
  struct Case {
    const char* id;
    bool n_null;
    StepResult result;
    Violation violation;
  };
  const Case cases[] = {
      {"a", false, StepResult::kDone, Violation::kNone},
      {"b", false, StepResult::kDone, Violation::kNone},
      {"a", false, StepResult::kFailed, Violation::kDuplicateKey},
      {"c", true, StepResult::kFailed, Violation::kOtherConstraint},
  };
  for (const Case& c : cases) {
    insert.Reset();
    insert.BindText(1, c.id);
    if (c.n_null) {
      insert.BindNull(2);
    } else {
      insert.BindInt(2, 1);
    }
    EXPECT_EQ(insert.TryStep(), c.result) << c.id;
    if (c.result == StepResult::kFailed) {
      EXPECT_EQ(insert.violation(), c.violation) << c.id;
      EXPECT_FALSE(insert.failure_message().empty());
      EXPECT_THROW(insert.Fail("adding " + std::string(c.id)), Error);
    }
  }
  db.Exec("UPDATE K SET N = 2");
  EXPECT_EQ(db.Changes(), 2);
  db.Exec("UPDATE K SET N = 3 WHERE ID = 'none'");
  EXPECT_EQ(db.Changes(), 0);
}

// ---- The schema ------------------------------------------------------------

struct ColumnFacts {
  std::string type;
  std::string collation;
  bool operator==(const ColumnFacts&) const = default;
};

ColumnFacts FactsOf(sqlite3* db, const char* table, const char* column) {
  const char* type = nullptr;
  const char* collation = nullptr;
  int not_null, primary_key, autoinc;
  EXPECT_EQ(sqlite3_table_column_metadata(db, "main", table, column, &type, &collation, &not_null,
                                          &primary_key, &autoinc),
            SQLITE_OK)
      << column;
  return {type ? type : "", collation ? collation : ""};
}

TEST_F(DatabaseTest, LedgerHasTheHostColumnsAndAnIndexForThePluginQuery) {
  Database db = NewDatabase();
  sqlite3* host = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &host), SQLITE_OK);
  const std::string table = LedgerTableSql();
  ASSERT_EQ(sqlite3_exec(host, table.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  Statement ours(db, "SELECT group_concat(name) FROM pragma_table_info('LIB')");
  ASSERT_TRUE(ours.Step());
  EXPECT_EQ(ours.Text(0), "EMPLEADO,N_PRESTAMO,FECHA,VALOR,APLICADO,MARCA");
  sqlite3* file = nullptr;
  ASSERT_EQ(sqlite3_open(db.path().c_str(), &file), SQLITE_OK);
  for (const char* column : {"EMPLEADO", "N_PRESTAMO", "FECHA", "VALOR", "APLICADO", "MARCA"}) {
    EXPECT_EQ(FactsOf(file, "LIB", column), FactsOf(host, "LIB", column)) << column;
  }
  sqlite3_close(file);
  sqlite3_close(host);

  // The plug-in's statement, as it sends it, finds its rows through the index.
  Statement plan(db,
                 "EXPLAIN QUERY PLAN Select * from LIB  WHERE  LIB.EMPLEADO = 'E1' AND  "
                 "LIB.N_PRESTAMO = 'P1' ORDER BY LIB.FECHA");
  std::string steps;
  while (plan.Step()) steps += std::string(plan.Text(3)) + "\n";
  EXPECT_TRUE(Contains(steps, "USING INDEX LIB_PRESTAMO_EMPLEADO_FECHA (N_PRESTAMO=? AND "
                               "EMPLEADO=?)"));
  EXPECT_FALSE(Contains(steps, "TEMP B-TREE")) << "sorted by the index";
}

TEST_F(DatabaseTest, SchemaComparesTextsAsTheHostDoesAndRefusesWrongTypes) {
  Database db = NewDatabase();
  db.Exec(
      "INSERT INTO TNM (CODIGO, DIAS) VALUES ('SEM', 7);"
      "INSERT INTO CMP (CODIGO) VALUES ('VIV');"
      "INSERT INTO MSP (N_PRESTAMO, EMPLEADO, CONCEPTO, TIPO_NOMINA) "
      "VALUES ('P1', 'E1', 'VIV  ', 'SEM ')");
  // Trailing blanks are ignored in keys, references and lookups.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM MSP WHERE N_PRESTAMO = 'P1   '"), 1);
  EXPECT_THROW(db.Exec("INSERT INTO TNM (CODIGO) VALUES ('SEM  ')"), Error);

  const char* refused[] = {
      "INSERT INTO TNM (CODIGO, DIAS) VALUES ('X', 'seven')",           // STRICT REAL
      "INSERT INTO MSP (N_PRESTAMO, EMPLEADO, CONCEPTO, TIPO_NOMINA) "  // reference
      "VALUES ('P2', 'E1', 'VIV', 'MEN')",
      "INSERT INTO CPR (CODIGO, TIPO_NOMINA, F_INI, F_FIN, ESTADO) "
      "VALUES ('W1', 'SEM', '2025-01-01', '2025-01-07', 'closed')",  // allowed values
      "INSERT INTO MSP (N_PRESTAMO, CONCEPTO, TIPO_NOMINA) VALUES ('P3', 'VIV', 'SEM')",
  };
  for (const char* sql : refused) {
    EXPECT_THROW(db.Exec(sql), Error) << sql;
  }
  EXPECT_EQ(Count(db, "SELECT count(*) FROM MSP"), 1);

  // The engine's run ids are assigned by the database.
  db.Exec("INSERT INTO CPR (CODIGO, TIPO_NOMINA, F_INI, F_FIN) "
          "VALUES ('W1', 'SEM', '2025-01-01', '2025-01-07');"
          "INSERT INTO RUN (PERIODO, STARTED) VALUES ('W1', '2025-01-08T10:00:00Z')");
  EXPECT_EQ(Count(db, "SELECT ID FROM RUN"), 1);
}

}  // namespace
}  // namespace pgksi::payroll
