// Writes through the command line and the service: the four-eyes rule,
// the audit trail, and a write that another writer would make wait.
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/database.h"
#include "store/schema.h"
#include "tests/unit/serve/serve_fixture.h"

namespace pgksi::serve::testing {
namespace {

using nlohmann::json;
using payroll::testing::Contains;
using payroll::testing::Rows;

// The rows of the audit as "WHO|THROUGH|ACTION|PERIODO|RUN|OUTCOME", oldest
// first, but for the imports that copy the payroll onto a server.
std::vector<std::string> AuditLines(const std::string& db) {
  return Rows(db,
              "SELECT WHO, THROUGH, ACTION, PERIODO, RUN, OUTCOME FROM AUDIT "
              "WHERE ACTION <> 'import' ORDER BY rowid");
}

// With four-eyes on, whoever stored a run (on the command line, the
// operating-system user; on the service, the token's user of that name is
// the same person) may not post it, and the refusal names them; another
// person may. Off, anyone may. Reopen is not restricted.
TEST_P(ServeTest, FourEyesKeepsWhoeverStoredARunFromPostingIt) {
  const std::string db = Payroll();
  const std::string me = OsUser();
  const std::string same = AddToken(db, me, "approver");
  const std::string other = AddToken(db, "checker", "approver");
  EXPECT_EQ(Ok({"config", "--db", db, "four-eyes"}).out, "four-eyes off\n");
  EXPECT_EQ(Ok({"config", "--db", db, "four-eyes", "on"}).out, "four-eyes on\n");
  EXPECT_EQ(Ok({"config", "--db", db, "four-eyes"}).out, "four-eyes on\n");
  Ok({"run", "--db", db, "--period", "P1"});

  const Exit own = Pgksi({"post", "--db", db, "--period", "P1"});
  EXPECT_EQ(own.code, 2) << own.err;
  EXPECT_TRUE(Contains(own.err, "four-eyes is on: run 1 of period 'P1' was stored by '" + me + "'"));
  auto server = Serve(db);
  Answer a = Ask(server->port(), "POST", "/api/v1/periods/P1/post", same);
  EXPECT_EQ(a.status, 403) << a.body;
  EXPECT_TRUE(Contains(a.body, "stored by '" + me + "'"));
  EXPECT_EQ(Rows(db, "SELECT ESTADO FROM CPR WHERE CODIGO = 'P1'"), std::vector<std::string>{"open"});

  a = Ask(server->port(), "POST", "/api/v1/periods/P1/post", other);
  EXPECT_EQ(a.status, 200) << a.body;
  // Reopen is anyone's with the role, whoever ran or posted.
  a = Ask(server->port(), "POST", "/api/v1/periods/P1/reopen", same);
  EXPECT_EQ(a.status, 200) << a.body;

  // A run of shards: any person who stored one of them is refused.
  Ok({"run", "--db", db, "--period", "P1", "--shard", "1/2"});
  Ok({"run", "--db", db, "--period", "P1", "--shard", "2/2"});
  payroll::Database::Open(db).Exec("UPDATE RUN_SHARD SET RAN_BY = 'checker' WHERE SHARD = 2");
  a = Ask(server->port(), "POST", "/api/v1/periods/P1/post", other);
  EXPECT_EQ(a.status, 403) << a.body;
  EXPECT_TRUE(Contains(a.body, "stored by '" + me + "' and 'checker'")) << a.body;

  Ok({"config", "--db", db, "four-eyes", "off"});
  a = Ask(server->port(), "POST", "/api/v1/periods/P1/post", same);
  EXPECT_EQ(a.status, 200) << a.body;
}

// Every write is in the audit, from the command line (with its host) and
// the service (with the client's address), stored in the transaction of
// the change, or refused with the message; `pgksi audit --json` and GET
// /api/v1/audit give the same rows, and filter alike.
TEST_P(ServeTest, TheAuditHoldsEveryWriteAndWhatBecameOfIt) {
  const std::string db = Payroll();
  const std::string me = OsUser();
  const std::string admin = AddToken(db, "adm", "admin");
  const std::string viewer = AddToken(db, "vic", "viewer");
  Ok({"token", "revoke", "--db", db, "vic"});
  EXPECT_EQ(Pgksi({"token", "revoke", "--db", db, "vic"}).code, 2);
  Ok({"run", "--db", db, "--period", "P1"});
  EXPECT_EQ(Pgksi({"post", "--db", db, "--period", "M1"}).code, 2);  // never run
  auto server = Serve(db);
  const std::string approver = AddToken(db, "app", "approver");
  const std::string viewer2 = AddToken(db, "vera", "viewer");
  EXPECT_EQ(Ask(server->port(), "POST", "/api/v1/periods/P1/post", viewer2).status, 403);
  EXPECT_EQ(Ask(server->port(), "POST", "/api/v1/periods/P1/post", approver).status, 200);
  EXPECT_EQ(Ask(server->port(), "POST", "/api/v1/periods/P1/post", approver).status, 409);
  Ok({"reopen", "--db", db, "--period", "P1"});
  Ok({"config", "--db", db, "four-eyes", "on"});

  const std::vector<std::string> expected = {
      me + "|cli|token add||0|stored",
      me + "|cli|token add||0|stored",
      me + "|cli|token revoke||0|stored",
      me + "|cli|token revoke||0|refused",
      me + "|cli|run|P1|1|stored",
      me + "|cli|post|M1|0|refused",
      me + "|cli|token add||0|stored",
      me + "|cli|token add||0|stored",
      "vera|service|post|P1|0|refused",
      "app|service|post|P1|1|stored",
      "app|service|post|P1|0|refused",
      me + "|cli|reopen|P1|1|stored",
      me + "|cli|config||0|stored",
  };
  EXPECT_EQ(AuditLines(db), expected);
  EXPECT_EQ(Rows(db, "SELECT DISTINCT ADDRESS FROM AUDIT WHERE THROUGH = 'service'"),
            std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(Rows(db, "SELECT DETAIL FROM AUDIT WHERE WHO = 'vera'"),
            std::vector<std::string>{"POST /api/v1/periods/{period}/post needs the role approver "
                                     "or above; 'vera' is viewer"});
  EXPECT_EQ(Rows(db, "SELECT DETAIL FROM AUDIT WHERE ACTION = 'post' AND PERIODO = 'M1'"),
            std::vector<std::string>{"period 'M1' was never run; pgksi run calculates it before "
                                     "it is posted"});
  if (postgres()) {
    const std::vector<std::string> roles = Rows(db, "SELECT DISTINCT SERVER_ROLE FROM AUDIT");
    ASSERT_EQ(roles.size(), 1u);
    EXPECT_FALSE(roles.front().empty());
  }

  // The command line and the service read it alike.
  for (const std::string& query : {std::string(""), std::string("?period=P1"),
                                   std::string("?user=app"), std::string("?since=2000-01-01"),
                                   std::string("?since=2999-01-01T00:00:00Z")}) {
    SCOPED_TRACE(query);
    std::vector<std::string> args = {"audit", "--db", db, "--json"};
    if (!query.empty()) {
      const std::string key = query.substr(1, query.find('=') - 1);
      args.push_back("--" + std::string(key == "user" ? "user" : key));
      args.push_back(query.substr(query.find('=') + 1));
    }
    const Answer a = Ask(server->port(), "GET", "/api/v1/audit" + query, admin);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, Ok(args).out);
  }
  const json p1 = json::parse(Ask(server->port(), "GET", "/api/v1/audit?period=P1", admin).body);
  EXPECT_EQ(p1["audit"].size(), 5u);
  EXPECT_EQ(json::parse(Ok({"audit", "--db", db, "--json", "--since", "2999-01-01"}).out),
            json::parse("{\"audit\": []}"));
  const std::string text = Ok({"audit", "--db", db, "--user", "app"}).out;
  EXPECT_TRUE(Contains(text, "service"));
  EXPECT_TRUE(Contains(text, "run 1 posted"));
}

// No row of the audit can be changed or deleted, by the engine's
// connection or any other.
TEST_P(ServeTest, AuditRowsAreNeverChangedNorDeleted) {
  const std::string db = Payroll();
  Ok({"run", "--db", db, "--period", "P1"});
  payroll::Database writer = payroll::Database::Open(db);
  for (const char* sql : {"UPDATE AUDIT SET WHO = 'nobody'", "DELETE FROM AUDIT",
                          "UPDATE AUDIT SET OUTCOME = 'failed' WHERE ACTION = 'run'"}) {
    try {
      writer.Exec(sql);
      ADD_FAILURE() << sql << " changed the audit";
    } catch (const payroll::Error& e) {
      EXPECT_TRUE(Contains(e.what(), "AUDIT is append-only")) << e.what();
    }
  }
  if (postgres()) {
    EXPECT_THROW(writer.Exec("TRUNCATE AUDIT"), payroll::Error);
  }
  EXPECT_EQ(AuditLines(db), std::vector<std::string>{OsUser() + "|cli|run|P1|1|stored"});
}

// A payroll of the version before the audit and the tokens is read as it
// is, and brought up to date by the first command that writes to it: its
// runs were stored by nobody known, and its audit is append-only from then
// on.
TEST_P(ServeTest, AnOlderPayrollGetsTheAuditAndTheTokensWhenWritten) {
  const std::string db = Payroll();
  Ok({"run", "--db", db, "--period", "P1"});
  payroll::Database::Open(db).Exec(
      "DROP TABLE API_TOKEN; DROP TABLE AUDIT;"
      "ALTER TABLE RUN_SHARD DROP COLUMN RAN_BY; ALTER TABLE RUN_SHARD DROP COLUMN SERVER_ROLE;"
      "DELETE FROM META WHERE NOMBRE = 'four_eyes';"
      "UPDATE META SET VALOR = '5' WHERE NOMBRE = 'version'");
  EXPECT_EQ(Ok({"config", "--db", db, "four-eyes"}).out, "four-eyes off\n");
  EXPECT_EQ(Rows(db, "SELECT VALOR FROM META WHERE NOMBRE = 'version'"),
            std::vector<std::string>{"5"});
  Ok({"config", "--db", db, "four-eyes", "on"});
  EXPECT_EQ(Rows(db, "SELECT VALOR FROM META WHERE NOMBRE IN ('version', 'four_eyes') "
                     "ORDER BY NOMBRE"),
            (std::vector<std::string>{"on", std::to_string(payroll::kSchemaVersion)}));
  EXPECT_EQ(Rows(db, "SELECT RUN, SHARD, RAN_BY, SERVER_ROLE FROM RUN_SHARD"),
            std::vector<std::string>{"1|1||"});
  EXPECT_EQ(AuditLines(db), std::vector<std::string>{OsUser() + "|cli|config||0|stored"});
  EXPECT_THROW(payroll::Database::Open(db).Exec("DELETE FROM AUDIT"), payroll::Error);
  // Its run is nobody's: four-eyes lets anyone post it.
  const std::string token = AddToken(db, OsUser(), "approver");
  auto server = Serve(db);
  EXPECT_EQ(Ask(server->port(), "POST", "/api/v1/periods/P1/post", token).status, 200);
}

// A post that the database would make wait for another writer is answered
// at once with 409, and the service's readers are answered meanwhile.
TEST_P(ServeTest, AWriteThatWouldWaitIsAConflictAtOnce) {
  if (postgres()) GTEST_SKIP() << "the lock held here is SQLite's one write lock";
  const std::string db = Payroll();
  Ok({"run", "--db", db, "--period", "P1"});
  const std::string token = AddToken(db, "app", "approver");
  auto server = Serve(db);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto start = std::chrono::steady_clock::now();
  const Answer a = Ask(server->port(), "POST", "/api/v1/periods/P1/post", token);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(a.status, 409) << a.body;
  EXPECT_TRUE(Contains(a.body, "locked")) << a.body;
  // Not after the busy timeout of a command (5 s), which would answer 409
  // too.
  EXPECT_LT(seconds, 4.0);
  EXPECT_EQ(Ask(server->port(), "GET", "/api/v1/periods/P1", token).status, 200);
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(Ask(server->port(), "POST", "/api/v1/periods/P1/post", token).status, 200);
}

}  // namespace
}  // namespace pgksi::serve::testing
