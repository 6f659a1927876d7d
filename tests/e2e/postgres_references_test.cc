// The references of a run's rows on PostgreSQL, which the server checks once
// a statement rather than once a row (store/postgres/reference_checks.cc):
// still refused when they name nothing, from psql as from a run; the rows
// they refer to are still kept from going while they do, also by a
// transaction at work at the same time; and a database of every earlier
// schema version gets the checks when it is upgraded.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "store/database.h"
#include "store/schema.h"
#include "tests/e2e/backends.h"

namespace pgksi::payroll::testing {
namespace {

#ifdef PGKSI_WITH_POSTGRES

// The SQLSTATE of `sql` on `conn`: "" when it succeeds.
std::string StateOf(PGconn* conn, const std::string& sql) {
  std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn, sql.c_str()), &PQclear);
  const ExecStatusType status = PQresultStatus(r.get());
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return "";
  const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
  return state != nullptr ? state : "?";
}

// The SQLSTATE of the statement sent by PQsendQuery: "" when it succeeded.
std::string StateOfSent(PGconn* conn) {
  std::string state;
  while (PGresult* r = PQgetResult(conn)) {
    const ExecStatusType status = PQresultStatus(r);
    if (state.empty() && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
      state = s != nullptr ? s : "?";
    }
    PQclear(r);
  }
  return state;
}

// True when the statement sent on `conn` is still at work after `ms`.
bool StillWaiting(PGconn* conn, int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  PQconsumeInput(conn);
  return PQisBusy(conn) == 1;
}

constexpr const char* kForeignKeyViolation = "23503";

class PostgresReferencesTest : public BackendsTest {
 protected:
  void SetUp() override {
    BackendsTest::SetUp();
    PGKSI_SKIP_WITHOUT_POSTGRES();
    Ok({"demo", "--db", server_db(), "--empty", "--force"});
    PostgresQuery(server_db(), kFixtureSql);
    Ok({"run", "--db", server_db(), "--period", "P1"});
    conn_ = ConnectPostgres(server_db());
  }

  std::string Count(const std::string& table) {
    return PostgresQuery(conn_.get(), "SELECT count(*) FROM " + table);
  }

  PgConnection conn_;
};

// Rows that name a run, period or loan that is not there, one at a time and
// one among many valid ones in a statement, by INSERT and by UPDATE: each is
// refused as a FOREIGN KEY refuses it, and nothing of its statement stays.
TEST_F(PostgresReferencesTest, RowsThatNameNothingAreRefused) {
  const std::string result_rows = Count("RESULT");
  ASSERT_NE(result_rows, "0");
  const std::string values = "INSERT INTO RESULT (RUN, PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, "
                             "VALOR, SEQ) VALUES ";
  const std::vector<std::string> refused = {
      values + "(99, 'P1', 'E-1', 'PR-1', 'CAP', 1, 900)",
      values + "(1, 'P9', 'E-1', 'PR-1', 'CAP', 1, 900)",
      values + "(1, 'P1', 'E-1', 'NO-SUCH', 'CAP', 1, 900)",
      // one bad row among good ones
      "INSERT INTO RESULT (RUN, PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR, SEQ) "
      "SELECT RUN, PERIODO, EMPLEADO, CASE WHEN SEQ = 2 THEN 'GONE' ELSE N_PRESTAMO END, "
      "CONCEPTO, VALOR, SEQ + 1000 FROM RESULT",
      "UPDATE RESULT SET N_PRESTAMO = 'MM-2' WHERE SEQ = 1",
      "UPDATE RESULT SET PERIODO = 'P3'",
      "INSERT INTO TRACE (RUN, PERIODO, SEQ, N_PRESTAMO, TEXTO) VALUES (42, 'P1', 900, 'PR-1', 't')",
      "INSERT INTO TRACE (RUN, PERIODO, SEQ, N_PRESTAMO, TEXTO) VALUES (1, 'P0', 900, 'PR-1', 't')",
      "INSERT INTO REJECTED (RUN, PERIODO, N_PRESTAMO, TABLA, CLAVE, PROBLEMA) "
      "VALUES (7, 'P1', 'X', 'MSP', 'X', 'p')",
      "INSERT INTO WARNING (RUN, PERIODO, TABLA, CLAVE, PROBLEMA) "
      "VALUES (1, 'NONE', 'MSP', 'X', 'p')",
      "INSERT INTO HELD_BACK (RUN, PERIODO, N_PRESTAMO, EMPLEADO, NOTA) "
      "VALUES (1, 'P1', 'NO-SUCH', 'E-1', 'n')",
      "INSERT INTO HELD_BACK (RUN, PERIODO, N_PRESTAMO, EMPLEADO, NOTA) "
      "VALUES (8, 'P1', 'PR-1', 'E-1', 'n')",
  };
  for (const std::string& sql : refused) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(StateOf(conn_.get(), sql), kForeignKeyViolation);
  }
  EXPECT_EQ(Count("RESULT"), result_rows);
  EXPECT_EQ(PostgresQuery(conn_.get(), "SELECT count(*) FROM RESULT WHERE PERIODO <> 'P1'"), "0");
  // The same rows naming what is there are stored, a trailing blank as
  // the table compares it.
  EXPECT_EQ(StateOf(conn_.get(), values + "(1, 'P1 ', 'E-1', 'PR-1 ', 'CAP', 1, 900)"), "");
  EXPECT_EQ(StateOf(conn_.get(),
                    "INSERT INTO TRACE (RUN, PERIODO, SEQ, N_PRESTAMO, TEXTO) "
                    "VALUES (1, 'P1', 900, 'ANY', 't')"),
            "");
}

// The run, period and loan that rows refer to cannot be deleted, given
// another key or truncated away; what nothing refers to still can, and a
// run of the period again replaces its run.
TEST_F(PostgresReferencesTest, WhatRowsReferToStays) {
  // P2 is named only by a hand-made RESULT row; PR-2's balance and the
  // run's shard row are kept out of the way of their own FOREIGN KEYs.
  ASSERT_EQ(StateOf(conn_.get(),
                    "INSERT INTO RESULT (RUN, PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR, "
                    "SEQ) VALUES (1, 'P2', 'E-2', 'PR-2', 'CAP', 1, 900); "
                    "DELETE FROM SLD WHERE N_PRESTAMO = 'PR-2'; DELETE FROM RUN_SHARD"),
            "");
  for (const char* sql : {"DELETE FROM RUN WHERE ID = 1", "DELETE FROM CPR WHERE CODIGO = 'P2'",
                          "DELETE FROM MSP WHERE N_PRESTAMO = 'PR-2'",
                          "UPDATE RUN SET ID = 5 WHERE ID = 1",
                          "UPDATE CPR SET CODIGO = 'P2b' WHERE CODIGO = 'P2'",
                          "UPDATE MSP SET N_PRESTAMO = 'PR-2b' WHERE N_PRESTAMO = 'PR-2'",
                          "TRUNCATE MSP, SLD CASCADE", "TRUNCATE RUN CASCADE"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(StateOf(conn_.get(), sql), kForeignKeyViolation);
  }
  EXPECT_EQ(PostgresQuery(conn_.get(), "SELECT count(*) FROM MSP WHERE N_PRESTAMO = 'PR-2'"), "1");
  // A key that stays (the same text with a blank) and a loan that no row
  // names.
  EXPECT_EQ(StateOf(conn_.get(), "UPDATE MSP SET N_PRESTAMO = 'PR-2 ' WHERE N_PRESTAMO = 'PR-2'"),
            "");
  EXPECT_EQ(StateOf(conn_.get(), "DELETE FROM SLD WHERE N_PRESTAMO = 'MM-1'; "
                                 "DELETE FROM MSP WHERE N_PRESTAMO = 'MM-1'"),
            "");
  // Rows first, then what they referred to.
  EXPECT_EQ(StateOf(conn_.get(), "DELETE FROM RESULT WHERE PERIODO = 'P2'; "
                                 "DELETE FROM CPR WHERE CODIGO = 'P2'"),
            "");
  // The guards read what others committed: not from a snapshot.
  EXPECT_EQ(StateOf(conn_.get(), "INSERT INTO MSP (N_PRESTAMO, EMPLEADO, CONCEPTO, TIPO_NOMINA) "
                                 "VALUES ('RR-1', 'E-5', 'PRE', 'QUI')"),
            "");
  EXPECT_EQ(StateOf(conn_.get(), "BEGIN ISOLATION LEVEL REPEATABLE READ; "
                                 "DELETE FROM MSP WHERE N_PRESTAMO = 'RR-1'"),
            "0A000");
  StateOf(conn_.get(), "ROLLBACK");
  Ok({"run", "--db", server_db(), "--period", "P1"});
  EXPECT_EQ(PostgresQuery(conn_.get(), "SELECT min(RUN) FROM RESULT"), "2");
}

// Two transactions at once: a loan is not deleted under a writer that is
// storing rows of it, and rows of a loan being deleted are not stored. Each
// waits for the other, then is refused by what the other committed.
TEST_F(PostgresReferencesTest, WritersAndDeletesAtOnceDoNotSlipPast) {
  PostgresQuery(conn_.get(),
                "INSERT INTO MSP (N_PRESTAMO, EMPLEADO, CONCEPTO, TIPO_NOMINA) VALUES "
                "('NEW-1', 'E-7', 'PRE', 'QUI'), ('NEW-2', 'E-8', 'PRE', 'QUI')");
  PgConnection other = ConnectPostgres(server_db());
  const std::string row = "INSERT INTO RESULT (RUN, PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, "
                          "VALOR, SEQ) VALUES (1, 'P1', 'E', '";

  // A writer's rows of NEW-1, not committed yet; the delete waits for it.
  ASSERT_EQ(StateOf(conn_.get(), "BEGIN; " + row + "NEW-1', 'CAP', 1, 900)"), "");
  ASSERT_EQ(PQsendQuery(other.get(), "DELETE FROM MSP WHERE N_PRESTAMO = 'NEW-1'"), 1);
  EXPECT_TRUE(StillWaiting(other.get(), 300));
  ASSERT_EQ(StateOf(conn_.get(), "COMMIT"), "");
  EXPECT_EQ(StateOfSent(other.get()), kForeignKeyViolation);

  // NEW-2 deleted, not committed yet; the writer's rows of it wait.
  ASSERT_EQ(StateOf(other.get(), "BEGIN; DELETE FROM MSP WHERE N_PRESTAMO = 'NEW-2'"), "");
  ASSERT_EQ(PQsendQuery(conn_.get(), (row + "NEW-2', 'CAP', 1, 901)").c_str()), 1);
  EXPECT_TRUE(StillWaiting(conn_.get(), 300));
  ASSERT_EQ(StateOf(other.get(), "COMMIT"), "");
  EXPECT_EQ(StateOfSent(conn_.get()), kForeignKeyViolation);

  EXPECT_EQ(PostgresQuery(conn_.get(), "SELECT count(*) FROM MSP WHERE N_PRESTAMO LIKE 'NEW-%'"),
            "1");
  EXPECT_EQ(PostgresQuery(conn_.get(), "SELECT string_agg(N_PRESTAMO, ',') FROM RESULT "
                                       "WHERE SEQ >= 900"),
            "NEW-1");
}

// A database of each earlier version, made by taking a new one back step by
// step (its references FOREIGN KEYs again, then each version's own
// tables), with a stored run: opened for writing, it is the newest version
// with the statement checks and no FOREIGN KEY left on the run's tables, its
// rows kept.
TEST_F(PostgresReferencesTest, EveryEarlierVersionIsUpgradedToTheChecks) {
  const std::string to_6 =
      "DO $$ DECLARE t record; BEGIN FOR t IN SELECT tgname, tgrelid::regclass AS rel FROM "
      "pg_trigger WHERE tgname LIKE 'pgksi%' LOOP EXECUTE format('DROP TRIGGER %I ON %s', "
      "t.tgname, t.rel); END LOOP; END $$;"
      "ALTER TABLE RESULT ADD FOREIGN KEY (RUN) REFERENCES RUN, ADD FOREIGN KEY (PERIODO) "
      "REFERENCES CPR, ADD FOREIGN KEY (N_PRESTAMO) REFERENCES MSP;"
      "ALTER TABLE TRACE ADD FOREIGN KEY (RUN) REFERENCES RUN, ADD FOREIGN KEY (PERIODO) "
      "REFERENCES CPR;"
      "ALTER TABLE REJECTED ADD FOREIGN KEY (RUN) REFERENCES RUN, ADD FOREIGN KEY (PERIODO) "
      "REFERENCES CPR;"
      "ALTER TABLE WARNING ADD FOREIGN KEY (RUN) REFERENCES RUN, ADD FOREIGN KEY (PERIODO) "
      "REFERENCES CPR;"
      "ALTER TABLE HELD_BACK ADD FOREIGN KEY (RUN) REFERENCES RUN, ADD FOREIGN KEY (PERIODO) "
      "REFERENCES CPR, ADD FOREIGN KEY (N_PRESTAMO) REFERENCES MSP;"
      "UPDATE META SET VALOR = '6' WHERE NOMBRE = 'version';";
  const std::string to_5 = to_6 +
                           "DROP TABLE API_TOKEN; DROP TABLE AUDIT;"
                           "ALTER TABLE RUN_SHARD DROP COLUMN RAN_BY, DROP COLUMN SERVER_ROLE;"
                           "DELETE FROM META WHERE NOMBRE = 'four_eyes';"
                           "UPDATE META SET VALOR = '5' WHERE NOMBRE = 'version';";
  const std::string to_4 = to_5 +
                           "DROP TABLE COMMIT_LOG; DROP TABLE IMPORT_LOG; DROP TABLE HELD_BACK;"
                           "UPDATE META SET VALOR = '4' WHERE NOMBRE = 'version';";
  const std::string to_3 = to_4 +
                           "DROP INDEX LIB_PRESTAMO_EMPLEADO_FECHA;"
                           "CREATE INDEX LIB_EMPLEADO_PRESTAMO_FECHA ON LIB (EMPLEADO, "
                           "N_PRESTAMO, FECHA);"
                           "UPDATE META SET VALOR = '3' WHERE NOMBRE = 'version';";
  const std::string to_2 = to_3 +
                           "DROP TABLE RUN_SHARD; ALTER TABLE RUN DROP COLUMN SHARDS;"
                           "UPDATE META SET VALOR = '2' WHERE NOMBRE = 'version';";
  const std::string to_1 = to_2 +
                           "DROP TABLE CHANGE_LOG; DROP TABLE POST; DROP TABLE WARNING;"
                           "ALTER TABLE RUN DROP COLUMN CHANGE_COUNT, DROP COLUMN LOG_SEQ, "
                           "DROP COLUMN WARNINGS;"
                           "DELETE FROM META WHERE NOMBRE IN ('change_count', 'money_decimals');"
                           "UPDATE META SET VALOR = '1' WHERE NOMBRE = 'version';";
  const std::string result_rows = Count("RESULT");
  conn_.reset();
  for (const auto& [version, downgrade] :
       {std::pair{1, to_1}, std::pair{2, to_2}, std::pair{3, to_3}, std::pair{4, to_4},
        std::pair{5, to_5}, std::pair{6, to_6}}) {
    SCOPED_TRACE("version " + std::to_string(version));
    ScratchPostgresDatabase old(*TestPostgresUri());
    Ok({"demo", "--db", old.uri(), "--empty", "--force"});
    PostgresQuery(old.uri(), kFixtureSql);
    Ok({"run", "--db", old.uri(), "--period", "P1"});
    PostgresQuery(old.uri(), downgrade);
    PgConnection conn = ConnectPostgres(old.uri());
    const std::string foreign_keys =
        "SELECT count(*) FROM pg_constraint WHERE contype = 'f' AND conrelid::regclass::text IN "
        "('result', 'trace', 'rejected', 'warning', 'held_back')";
    ASSERT_NE(PostgresQuery(conn.get(), foreign_keys), "0");
    EXPECT_EQ(Database::Open(old.uri(), {.mode = OpenMode::kRead}).schema_version(), version);
    EXPECT_EQ(Database::Open(old.uri()).schema_version(), kSchemaVersion);
    EXPECT_EQ(PostgresQuery(conn.get(), "SELECT VALOR FROM META WHERE NOMBRE = 'version'"),
              std::to_string(kSchemaVersion));
    EXPECT_EQ(PostgresQuery(conn.get(), foreign_keys), "0");
    EXPECT_EQ(PostgresQuery(conn.get(), "SELECT count(*) FROM RESULT"), result_rows);
    EXPECT_EQ(StateOf(conn.get(),
                      "INSERT INTO RESULT (RUN, PERIODO, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR, "
                      "SEQ) VALUES (1, 'P1', 'E-1', 'NO-SUCH', 'CAP', 1, 900)"),
              kForeignKeyViolation);
    EXPECT_EQ(StateOf(conn.get(), "DELETE FROM RUN_SHARD; DELETE FROM RUN"),
              kForeignKeyViolation);
    // And the engine goes on with it: the period run again replaces the run.
    conn.reset();
    Ok({"run", "--db", old.uri(), "--period", "P1"});
    EXPECT_EQ(PostgresQuery(old.uri(), "SELECT count(*) FROM RESULT"), result_rows);
  }
}

#else

TEST(PostgresReferencesTest, BuiltWithoutLibpq) { GTEST_SKIP() << NoTestPostgresReason(); }

#endif  // PGKSI_WITH_POSTGRES

}  // namespace
}  // namespace pgksi::payroll::testing
