// The service answers as the command line prints: the same JSON, byte for
// byte, from the same library functions.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/unit/serve/serve_fixture.h"

namespace pgksi::serve::testing {
namespace {

using payroll::testing::Contains;

// Reads: periods (all, of a type, one), a case evaluated, a loan's
// schedule, the forecast.
TEST_P(ServeTest, ReadsAnswerAsTheCommandLinePrints) {
  const std::string db = Payroll();
  Ok({"run", "--db", db, "--period", "P1"});
  const std::string token = AddToken(db, "ana", "viewer");
  auto server = Serve(db);
  const int port = server->port();
  auto get = [&](const std::string& path) {
    const Answer a = Ask(port, "GET", path, token);
    EXPECT_EQ(a.status, 200) << path << ": " << a.body;
    EXPECT_EQ(a.content_type, "application/json") << path;
    return a.body;
  };
  EXPECT_EQ(get("/api/v1/periods"), Ok({"periods", "--db", db, "--json"}).out);
  EXPECT_EQ(get("/api/v1/periods?type=QUI"), Ok({"periods", "--db", db, "--type", "QUI", "--json"}).out);
  // One period is the element of the list.
  const nlohmann::json list = nlohmann::json::parse(Ok({"periods", "--db", db, "--json"}).out);
  for (const nlohmann::json& period : list["periods"]) {
    const std::string code = period["code"];
    EXPECT_EQ(nlohmann::json::parse(get("/api/v1/periods/" + code)), period) << code;
  }
  EXPECT_EQ(get("/api/v1/loans/PR-1/schedule?periods=4"),
            Ok({"schedule", "--db", db, "--loan", "PR-1", "--periods", "4", "--json"}).out);
  EXPECT_EQ(get("/api/v1/loans/PR-2/schedule?from=P2&bound=10"),
            Ok({"schedule", "--db", db, "--loan", "PR-2", "--from", "P2", "--bound", "10",
                "--json"}).out);
  EXPECT_EQ(get("/api/v1/forecast?periods=3"),
            Ok({"schedule", "--db", db, "--all", "--periods", "3", "--json"}).out);
  EXPECT_EQ(get("/api/v1/forecast?periods=2&type=MEN"),
            Ok({"schedule", "--db", db, "--all", "--type", "MEN", "--periods", "2", "--json"}).out);
  for (const char* name : {"sample-loan.json", "stop-at-alert.json"}) {
    SCOPED_TRACE(name);
    const std::string file = std::string(PGKSI_SOURCE_DIR) + "/examples/" + name;
    const Answer a = Ask(port, "POST", "/api/v1/eval", token, ReadFile(file));
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body, Pgksi({"eval", file}).out);
  }
}

// Writes: a post and a reopen through the service answer what pgksi post
// --json and pgksi reopen --json print of the same payroll.
TEST_P(ServeTest, PostAndReopenAnswerAsTheCommandLinePrints) {
  const std::string served = Payroll("served.db");
  // The same payroll again, for the command line.
  std::unique_ptr<payroll::testing::ScratchPostgresDatabase> second;
  std::string printed = NewFixture("printed.db");
  if (postgres()) {
    second = std::make_unique<payroll::testing::ScratchPostgresDatabase>(
        *payroll::testing::TestPostgresUri());
    CopyPayroll(printed, second->uri());
    printed = second->uri();
  }
  for (const std::string& db : {served, printed}) Ok({"run", "--db", db, "--period", "P1"});
  const std::string token = AddToken(served, "app", "approver");
  auto server = Serve(served);
  Answer a = Ask(server->port(), "POST", "/api/v1/periods/P1/post", token);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, Ok({"post", "--db", printed, "--period", "P1", "--json"}).out);
  EXPECT_TRUE(Contains(a.body, "\"balances_lowered\":"));
  a = Ask(server->port(), "POST", "/api/v1/periods/P1/reopen", token);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, Ok({"reopen", "--db", printed, "--period", "P1", "--json"}).out);
  // And the payrolls are alike after both.
  EXPECT_EQ(Seen(served), Seen(printed));
}

}  // namespace
}  // namespace pgksi::serve::testing
