// What the service keeps with its connections (the schema version checked
// when they opened, a schedule's code tables) follows what other processes
// commit while it runs.
#include <string>

#include "store/database.h"
#include "store/schema.h"
#include "tests/unit/serve/serve_fixture.h"

namespace pgksi::serve::testing {
namespace {

using payroll::testing::Contains;

TEST_P(ServeTest, KeptConnectionsFollowCommitsOfOtherProcesses) {
  const std::string db = Payroll();
  Ok({"run", "--db", db, "--period", "P1"});
  const std::string token = AddToken(db, "ana", "approver");
  auto server = Serve(db);
  const int port = server->port();
  const std::string path = "/api/v1/loans/PR-1/schedule?periods=4";
  const std::vector<std::string> printed = {"schedule", "--db", db,       "--loan",
                                            "PR-1",     "--periods", "4", "--json"};
  // Asked more often than the service has threads, so that every kept
  // connection has read the periods before they change.
  const std::string before = Ok(printed).out;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Ask(port, "GET", path, token).body, before);

  // A post by the command line: P1 is no longer the first open period.
  Ok({"post", "--db", db, "--period", "P1"});
  const std::string after = Ok(printed).out;
  ASSERT_NE(after, before);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Ask(port, "GET", path, token).body, after);

  // A newer pgksi upgrades the database to a version this one does not
  // read: refused, naming the version, until the database is at one it
  // reads again (put back through the connection that changed it: pgksi
  // opens no database of a version it does not know).
  payroll::Database w = payroll::Database::Open(db, {.mode = payroll::OpenMode::kWrite});
  w.Exec("UPDATE META SET VALOR = '99' WHERE NOMBRE = 'version'");
  for (int i = 0; i < 20; ++i) {
    const Answer a = Ask(port, "GET", path, token);
    EXPECT_EQ(a.status, 503) << a.body;
    EXPECT_TRUE(Contains(a.body, "version '99' of the payroll schema")) << a.body;
  }
  w.Exec("UPDATE META SET VALOR = '" + std::to_string(payroll::kSchemaVersion) +
         "' WHERE NOMBRE = 'version'");
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Ask(port, "GET", path, token).body, after);
}

}  // namespace
}  // namespace pgksi::serve::testing
