// Opening payroll databases: the schema is recognised, and every way in which
// a file can be unfit gives an error that names it.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "store/database.h"
#include "store/postgres/conninfo.h"
#include "store/postgres/names.h"
#include "base/error.h"
#include "store/schema.h"
#include "store/sqlite/ddl.h"
#include "standin/ledger.h"
#include "tests/e2e/payroll_test_util.h"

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
// change log (1), before runs in shards (2), before the ledger index led
// by the loan number (3), before the commit and import logs and the list
// of held-back loans (4), before the audit and tokens (5) and before the
// checks of rows in bulk once a statement (6, which on SQLite changes only
// the number), each with a
// stored run: read as they are, and brought up to date by the first command
// that writes, with their rows kept, their run a complete run of one shard
// stored by nobody known, the upgrade the first commit of the commit log,
// and an empty HELD_BACK for the runs to come.
TEST_F(DatabaseTest, OlderVersionFilesAreUpgradedWhenOpenedForWriting) {
  const std::string to_version_6 =
      "UPDATE RUN SET SHARDS = 1;"
      "INSERT INTO RUN_SHARD (RUN, SHARD, LOANS, ROWS, HELD, REJECTED, TRACES, FINISHED) "
      "VALUES (4, 1, 5, 8, 1, 0, 6, '2025-03-16T08:00:05Z');"
      "UPDATE META SET VALOR = '6' WHERE NOMBRE = 'version';";
  const std::string to_version_5 =
      to_version_6 +
      "DROP TABLE API_TOKEN; DROP TABLE AUDIT;"
      "ALTER TABLE RUN_SHARD DROP COLUMN RAN_BY; ALTER TABLE RUN_SHARD DROP COLUMN SERVER_ROLE;"
      "DELETE FROM META WHERE NOMBRE = 'four_eyes';"
      "UPDATE META SET VALOR = '5' WHERE NOMBRE = 'version';";
  const std::string to_version_4 =
      to_version_5 +
      "DROP TABLE COMMIT_LOG; DROP TABLE IMPORT_LOG; DROP TABLE HELD_BACK;"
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
        std::pair{4, to_version_4}, std::pair{5, to_version_5}, std::pair{6, to_version_6}}) {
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
                     "('CHANGE_LOG', 'POST', 'WARNING', 'RUN_SHARD', 'COMMIT_LOG', 'IMPORT_LOG', "
                     "'HELD_BACK', 'API_TOKEN', 'AUDIT')");
    ASSERT_TRUE(tables.Step());
    EXPECT_EQ(tables.Int(0), 9);
    // The held-back loans of the run stored before: not listed, only counted.
    Statement held(db, "SELECT count(*) FROM HELD_BACK");
    ASSERT_TRUE(held.Step());
    EXPECT_EQ(held.Int(0), 0);
    // The audit is append-only from the upgrade on.
    Statement triggers(db,
                       "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_schema "
                       "WHERE type = 'trigger' AND tbl_name = 'AUDIT' ORDER BY name)");
    ASSERT_TRUE(triggers.Step());
    EXPECT_EQ(triggers.Text(0), "AUDIT_NO_DELETE AUDIT_NO_UPDATE");
    Statement meta(db,
                   "SELECT group_concat(NOMBRE || '=' || VALOR, ' ') FROM "
                   "(SELECT * FROM META ORDER BY NOMBRE)");
    ASSERT_TRUE(meta.Step());
    EXPECT_EQ(meta.Text(0),
              "change_count=0 four_eyes=off money_decimals=2 schema=pgksi-payroll version=" +
                  std::to_string(kSchemaVersion));
    Statement log(db, "SELECT COMMAND, length(ID), BY_USER <> '' FROM COMMIT_LOG");
    ASSERT_TRUE(log.Step());
    EXPECT_EQ(log.Text(0), "upgrade of the schema from version " + std::to_string(version));
    EXPECT_EQ(log.Int(1), 32);
    EXPECT_EQ(log.Int(2), 1);
    EXPECT_FALSE(log.Step());
    Statement imports(db,
                      "SELECT group_concat(name, ' ') FROM sqlite_schema WHERE type = 'index' "
                      "AND tbl_name = 'IMPORT_LOG' AND sql IS NOT NULL");
    ASSERT_TRUE(imports.Step());
    EXPECT_EQ(imports.Text(0), "IMPORT_LOG_DIGEST");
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
                    "SELECT RUN, SHARD, LOANS, ROWS, HELD, REJECTED, TRACES, FINISHED, "
                    "RAN_BY, SERVER_ROLE FROM RUN_SHARD");
    ASSERT_TRUE(shard.Step());
    EXPECT_EQ(std::string(shard.Text(0)) + "|" + std::string(shard.Text(1)) + "|" +
                  std::string(shard.Text(2)) + "|" + std::string(shard.Text(3)) + "|" +
                  std::string(shard.Text(4)) + "|" + std::string(shard.Text(5)) + "|" +
                  std::string(shard.Text(6)) + "|" + std::string(shard.Text(7)) + "|" +
                  std::string(shard.Text(8)) + "|" + std::string(shard.Text(9)),
              "4|1|5|8|1|0|6|2025-03-16T08:00:05Z||");  // stored by nobody known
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

// A write in bulk with a page cache of its own (a post, a reopen): WAL mode
// and that cache while it lasts, the file's own mode and the connection's
// own cache after it, committed or rolled back.
TEST_F(DatabaseTest, BulkWriteWithItsOwnCacheGivesModeAndCacheBack) {
  Database db = NewDatabase();
  const std::string mode = Query(db, "PRAGMA journal_mode");
  const std::string cache = Query(db, "PRAGMA cache_size");
  ASSERT_NE(mode, "wal");
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    {
      Transaction transaction(db, Transaction::Kind::kWrite,
                              {.readers_never_wait = true,
                               .bulk = true,
                               .page_cache_kib = 4096,
                               .command = "post"});
      EXPECT_EQ(Query(db, "PRAGMA journal_mode"), "wal");
      EXPECT_EQ(Query(db, "PRAGMA cache_size"), "-4096");
      db.Exec(std::string("INSERT INTO VSV (NOMBRE, VALOR) VALUES ('") +
              (commit ? "kept" : "dropped") + "', '1')");
      if (commit) transaction.Commit();
    }
    EXPECT_EQ(Query(db, "PRAGMA journal_mode"), mode);
    EXPECT_EQ(Query(db, "PRAGMA cache_size"), cache);
    EXPECT_EQ(Query(db, "SELECT group_concat(NOMBRE) FROM VSV"), "kept");
  }
}

// Which --db texts are connection texts.
TEST_F(DatabaseTest, ConnectionTextsAreToldApartFromFiles) {
  const std::pair<const char*, bool> cases[] = {
      {"postgresql://pay@db.example/payroll", true},
      {"postgres://db/x?sslmode=require", true},
      {"  dbname = payroll", true},
      {"target_session_attrs=read-write host=db1,db2", true},
      {"payroll.db", false},
      {"dir/host=x.db", false},
      {"color=blue.db", false},
  };
  for (const auto& [name, postgres] : cases) {
    EXPECT_EQ(IsPostgresName(name), postgres) << name;
  }
}

#ifdef PGKSI_WITH_POSTGRES

// A connection text is read as libpq reads it and shown from what libpq
// read: every way of writing a password that libpq understands is found and
// refused before anything connects, with nothing of the secret in the
// message; a text without one is shown readably, and the shown form reads
// back to the same keywords.
TEST_F(DatabaseTest, ConnectionTextsAreReadByLibpqAndShownWithoutPasswords) {
  // Each hostile text holds the secret "TOPSECRET" or "s3cr?t".
  const char* hostile[] = {
      "postgresql://u:s3cr?t@host/db",                     // a mask that stops at '?'
      "postgresql://host/db?user=u&%70assword=TOPSECRET",  // a percent-encoded keyword
      "postgresql://u@host/db?password=TOPSECRET",
      "postgresql://u:TOP%53ECRET@h1:5432,h2:5433/db?target_session_attrs=read-write",
      "host=h password=abc\\ TOPSECRET",                   // an escaped blank
      "host=h password='it''s TOPSECRET'",                 // quotes
      "host=h password = 'a b\\'TOPSECRET'",
      "host=h1,h2 port=5432,5433 dbname=db sslpassword=TOPSECRET",
      "host=h secret TOPSECRET",                           // unreadable: libpq quotes it
      "postgresql://u:TOPSECRET@[::1/db",                  // unreadable URI
      "postgresql://h/db?TOPSECRET=1",
      "dbname='postgresql://u:TOPSECRET@h/d'",             // a name libpq would show
  };
  for (const char* text : hostile) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(IsPostgresName(text));
    EXPECT_EQ(ShownDatabaseName(text).find("SECRET"), std::string::npos);
    for (auto open : {+[](const char* t) { Database::Open(t); },
                      +[](const char* t) { Database::CreateNew(t); }}) {
      try {
        open(text);
        ADD_FAILURE() << "opened";
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::kBadInput) << e.what();
        const std::string message = e.what();
        EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
        EXPECT_EQ(message.find("s3cr"), std::string::npos) << message;
      }
    }
  }
  try {
    ReadConnectionText("postgresql://pay:s3cr?t@db.example:6432/payroll");
    ADD_FAILURE() << "read";
  } catch (const Error& e) {
    EXPECT_TRUE(Contains(e.what(), "host=db.example port=6432 dbname=payroll user=pay: the "
                                   "connection text holds a password"));
    EXPECT_TRUE(Contains(e.what(), "PGPASSWORD")) << e.what();
    EXPECT_TRUE(Contains(e.what(), "PGPASSFILE, ~/.pgpass")) << e.what();
  }
  try {
    ReadConnectionText("host=h secret TOPSECRET");
    ADD_FAILURE() << "read";
  } catch (const Error& e) {
    EXPECT_TRUE(Contains(e.what(), "libpq cannot read the connection text")) << e.what();
    EXPECT_TRUE(Contains(e.what(), "missing \"=\" after \"...\" in connection info string"))
        << e.what();
  }

  const std::pair<const char*, const char*> readable[] = {
      {"postgresql://pay@db.example/payroll", "host=db.example dbname=payroll user=pay"},
      {"postgres://db/x?sslmode=require&application_name=close%20run",
       "host=db dbname=x application_name='close run' sslmode=require"},
      {"postgresql://h1:5432,h2:5433/pay?target_session_attrs=read-write",
       "host=h1,h2 port=5432,5433 dbname=pay target_session_attrs=read-write"},
      {"  user=o\\'neil  dbname = 'pay roll' host=db", "host=db dbname='pay roll' user='o\\'neil'"},
      {"options='-c search_path=a\\\\b'", "options='-c search_path=a\\\\b'"},
      {"postgresql://", "postgresql://"},
      {"host=db password='' dbname=x", "host=db dbname=x"},  // an empty password is none
  };
  for (const auto& [text, shown] : readable) {
    SCOPED_TRACE(text);
    const ConnectionText read = ReadConnectionText(text);
    EXPECT_EQ(read.Shown(), shown);
    EXPECT_EQ(ShownDatabaseName(text), shown);
    // The shown form is a connection text for the same keywords.
    EXPECT_TRUE(IsPostgresName(read.Shown()));
    EXPECT_EQ(ReadConnectionText(read.Shown()).given(), read.given());
  }
  EXPECT_EQ(ShownDatabaseName("dir/payroll.db"), "dir/payroll.db");
}

#endif  // PGKSI_WITH_POSTGRES

// An empty text is a text, however it is given: a default std::string_view,
// whose data() is null, as well as "".
TEST_F(DatabaseTest, AnEmptyTextIsBoundAsTextNotNull) {
  Database db = Database::CreateInMemory();
  Statement s(db, "SELECT typeof(?1), ?1 IS NULL, length(?1)");
  const std::string_view texts[] = {std::string_view(), std::string_view(""), "x"};
  for (const std::string_view text : texts) {
    SCOPED_TRACE(text.data() == nullptr ? "null data" : std::string(text));
    s.BindText(1, text);
    ASSERT_TRUE(s.Step());
    EXPECT_EQ(s.Text(0), "text");
    EXPECT_EQ(s.Int(1), 0);
    EXPECT_EQ(s.Int(2), static_cast<std::int64_t>(text.size()));
    s.Reset();
  }
}

TEST_F(DatabaseTest, StatementsTellStorageClassesChangesAndRefusedRows) {
  Database db = Database::CreateInMemory();
  CreateLedgerTable(db);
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
