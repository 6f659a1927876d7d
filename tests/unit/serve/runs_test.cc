// Runs of periods through the service, as jobs: the answer of the job
// against `pgksi run --json`, the refusals, a writer that would make the
// run wait, shards of one run at once, readers (16 clients asking
// schedules) served while a run writes, and SIGTERM during a run.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/values.h"
#include "tests/unit/serve/serve_fixture.h"

namespace pgksi::serve::testing {
namespace {

using nlohmann::json;
using payroll::testing::Contains;
using payroll::testing::Rows;
using Clock = std::chrono::steady_clock;

// A demo payroll's period whose run takes a while.
constexpr const char* kDemoPeriod = "Q2025-03-1";

// The job `id` until it is no longer running (at most `seconds`).
json AwaitJob(int port, const std::string& token, const std::string& id, double seconds = 120) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  json job;
  do {
    const Answer a = Ask(port, "GET", "/api/v1/jobs/" + id, token);
    EXPECT_EQ(a.status, 200) << a.body;
    if (a.status != 200) return json();
    job = json::parse(a.body);
    if (job["state"] != "running") return job;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() < until);
  ADD_FAILURE() << "the job is still running: " << job.dump();
  return job;
}

// Starts a run of `period` and returns its job id ("" when refused).
std::string StartRun(int port, const std::string& token, const std::string& period,
                     const std::string& body = "") {
  const Answer a = Ask(port, "POST", "/api/v1/periods/" + period + "/run", token, body);
  EXPECT_EQ(a.status, 202) << a.body;
  if (a.status != 202) return "";
  const json answer = json::parse(a.body);
  EXPECT_EQ(answer.size(), 1u) << a.body;
  return answer.value("job", "");
}

// The summary without what differs from one run to another.
json Comparable(json summary) {
  summary.erase("run_id");
  summary.erase("elapsed_seconds");
  return summary;
}

class RunJobTest : public ServeTest {
 protected:
  // A demo payroll of `loans` loans: the file demo.db, or the server's
  // database.
  std::string Demo(int loans) const {
    const std::string db = postgres() ? server_db() : PathOf("demo.db");
    Ok({"demo", "--db", db, "--loans", std::to_string(loans), "--force"});
    return db;
  }
};

// A run through the service stores what pgksi run stores and its job
// answers the same summary; its progress reaches the loans' count; the
// metrics count it; the refusals are problems.
TEST_P(RunJobTest, AJobAnswersTheSummaryOfTheCommandLine) {
  const std::string db = Payroll();
  const std::string token = AddToken(db, "olga", "operator");
  const std::string viewer = AddToken(db, "vera", "viewer");
  auto server = Serve(db);
  const int port = server->port();

  const std::string id = StartRun(port, token, "P1", R"({"jobs": 3})");
  ASSERT_FALSE(id.empty());
  const json job = AwaitJob(port, token, id);
  ASSERT_EQ(job["state"], "done") << job.dump();
  EXPECT_EQ(job["job"], id);
  EXPECT_EQ(job["kind"], "run");
  EXPECT_EQ(job["period"], "P1");
  EXPECT_TRUE(job["error"].is_null());
  EXPECT_EQ(job["progress"]["done"], job["progress"]["total"]);
  EXPECT_EQ(job["progress"]["total"], job["summary"]["loans_seen"]);
  const std::vector<std::string> runs = Rows(db, "SELECT ID FROM RUN WHERE PERIODO = 'P1'");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(job["summary"]["run_id"].dump(), runs.front());
  // The command line's run of the same payroll, in a copy of its own.
  std::unique_ptr<payroll::testing::ScratchPostgresDatabase> second;
  std::string printed = NewFixture("printed.db");
  if (postgres()) {
    second = std::make_unique<payroll::testing::ScratchPostgresDatabase>(
        *payroll::testing::TestPostgresUri());
    CopyPayroll(printed, second->uri());
    printed = second->uri();
  }
  const json line = json::parse(Ok({"run", "--db", printed, "--period", "P1", "--json"}).out);
  EXPECT_EQ(Comparable(job["summary"]), Comparable(line));
  EXPECT_TRUE(Contains(Ask(port, "GET", "/metrics", token).body,
                       "pgksi_runs_total{outcome=\"stored\"} 1"))
      << Ask(port, "GET", "/metrics", token).body;

  struct Refusal {
    const char* path;
    std::string token;
    std::string body;
    int status;
    const char* says;
  };
  const std::vector<Refusal> refusals = {
      {"/api/v1/periods/P1/run", viewer, "", 403, "operator"},
      {"/api/v1/periods/NOPE/run", token, "", 404, "NOPE"},
      {"/api/v1/periods/P1/run", token, R"({"jobs": 0})", 400, "jobs"},
      {"/api/v1/periods/P1/run", token, R"({"jobs": "2"})", 400, "jobs"},
      {"/api/v1/periods/P1/run", token, R"({"shard": "3/2"})", 400, "shard"},
      {"/api/v1/periods/P1/run", token, R"({"shards": "1/2"})", 400, "shards"},
      {"/api/v1/periods/P1/run", token, R"({"jobs": )", 400, "JSON"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.body);
    const Answer a = Ask(port, "POST", r.path, r.token, r.body);
    EXPECT_EQ(a.status, r.status) << a.body;
    EXPECT_EQ(a.content_type, "application/problem+json");
    EXPECT_TRUE(Contains(a.body, r.says)) << a.body;
  }
  const Answer unknown = Ask(port, "GET", "/api/v1/jobs/0123456789abcdef", token);
  EXPECT_EQ(unknown.status, 404) << unknown.body;
  EXPECT_EQ(Ask(port, "GET", "/api/v1/jobs/" + id, viewer).status, 403);

  // A run that fails after it began is a failed job with its problem.
  Ok({"post", "--db", db, "--period", "P1"});
  const std::string refused = StartRun(port, token, "P1");
  const json failed = AwaitJob(port, token, refused);
  EXPECT_EQ(failed["state"], "failed") << failed.dump();
  EXPECT_TRUE(failed["summary"].is_null());
  EXPECT_EQ(failed["error"]["status"], 400);
  EXPECT_TRUE(Contains(failed["error"]["detail"].get<std::string>(), "posted")) << failed.dump();
  EXPECT_TRUE(Contains(Ask(port, "GET", "/metrics", token).body,
                       "pgksi_runs_total{outcome=\"not_stored\"} 1"))
      << Ask(port, "GET", "/metrics", token).body;

  // After a restart the job is unknown to the new service, which says so,
  // since when it serves, and where the stored run is to be seen.
  EXPECT_EQ(server->Stop(), 0);
  const std::string restarted_at = payroll::UtcTimestamp();
  server = Serve(db);
  const Answer gone = Ask(server->port(), "GET", "/api/v1/jobs/" + id, token);
  EXPECT_EQ(gone.status, 404) << gone.body;
  EXPECT_EQ(gone.content_type, "application/problem+json");
  const json problem = json::parse(gone.body);
  const std::string started = problem.value("service_started", "");
  EXPECT_GE(started, restarted_at);
  EXPECT_EQ(started.size(), restarted_at.size()) << started;
  const std::string detail = problem.value("detail", "");
  for (const std::string& says :
       {"no job '" + id + "' in this service, which has served since " + started,
        std::string("gone once that service stops"), std::string("GET /api/v1/periods/{period}"),
        std::string("GET /api/v1/audit?period={period}")}) {
    EXPECT_TRUE(Contains(detail, says)) << detail;
  }
}

// Another writer holds the file: the run is answered 409 at once, naming
// the lock, and there is no job; once it lets go, the run goes ahead.
TEST_P(RunJobTest, ARunThatWouldWaitIsAConflictAtOnce) {
  if (postgres()) GTEST_SKIP() << "the lock held here is SQLite's one write lock";
  const std::string db = Payroll();
  const std::string token = AddToken(db, "olga", "operator");
  auto server = Serve(db);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto start = Clock::now();
  const Answer a = Ask(server->port(), "POST", "/api/v1/periods/P1/run", token);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 4.0);
  EXPECT_EQ(a.status, 409) << a.body;
  EXPECT_TRUE(Contains(a.body, "locked")) << a.body;
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(AwaitJob(server->port(), token, StartRun(server->port(), token, "P1"))["state"],
            "done");
}

// The shards of one run, started at once through the service, each store
// their part of the one run, which is then complete.
TEST_P(RunJobTest, ShardsOfOneRunGoAheadTogether) {
  if (!postgres()) GTEST_SKIP() << "SQLite has one writer: its shards take turns";
  const std::string db = Demo(3000);
  const std::string token = AddToken(db, "olga", "operator");
  auto server = Serve(db);
  const int port = server->port();
  std::vector<std::string> ids(3);
  std::vector<std::thread> starts;
  for (int i = 0; i < 3; ++i) {
    starts.emplace_back([&, i] {
      ids[static_cast<std::size_t>(i)] =
          StartRun(port, token, kDemoPeriod, "{\"shard\": \"" + std::to_string(i + 1) + "/3\"}");
    });
  }
  for (std::thread& t : starts) t.join();
  std::int64_t loans = 0;
  for (const std::string& id : ids) {
    ASSERT_FALSE(id.empty());
    const json job = AwaitJob(port, token, id);
    ASSERT_EQ(job["state"], "done") << job.dump();
    loans += job["summary"]["loans_seen"].get<std::int64_t>();
  }
  EXPECT_EQ(Rows(db, std::string("SELECT COUNT(*) FROM RUN WHERE PERIODO = '") + kDemoPeriod + "'"),
            std::vector<std::string>{"1"});
  const json period =
      json::parse(Ask(port, "GET", std::string("/api/v1/periods/") + kDemoPeriod, token).body);
  EXPECT_TRUE(Contains(period.dump(), "\"complete\":true")) << period.dump();
  EXPECT_EQ(std::to_string(loans),
            Rows(db, std::string("SELECT COUNT(*) FROM MSP WHERE TIPO_NOMINA = (SELECT "
                                 "TIPO_NOMINA FROM CPR WHERE CODIGO = '") +
                         kDemoPeriod + "')")
                .front());
}

// While a run writes, 16 clients ask schedules (a bounded number each) and
// are all answered; then SIGTERM during a second run stops it with nothing
// stored, and the service exits 0.
TEST_P(RunJobTest, ReadersAreServedWhileARunWritesAndSigtermStoresNothing) {
  const std::string db = Demo(postgres() ? 40000 : 200000);
  const std::string token = AddToken(db, "olga", "operator");
  const std::vector<std::string> loans =
      Rows(db, "SELECT N_PRESTAMO FROM MSP ORDER BY N_PRESTAMO LIMIT 16");
  ASSERT_EQ(loans.size(), 16u);
  auto server = Serve(db, {"--threads", "20"});
  const int port = server->port();

  const std::string id = StartRun(port, token, kDemoPeriod);
  ASSERT_FALSE(id.empty());
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  std::atomic<int> during{0};  // answered while the job was running
  std::vector<std::thread> clients;
  const auto until = Clock::now() + std::chrono::seconds(60);
  for (const std::string& loan : loans) {
    clients.emplace_back([&, loan] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(30, 0);
      const httplib::Headers headers = {{"Authorization", "Bearer " + token}};
      for (int i = 0; i < 40 && Clock::now() < until; ++i) {
        const httplib::Result r =
            client.Get(("/api/v1/loans/" + loan + "/schedule?periods=24").c_str(), headers);
        if (!r || r->status != 200 || !json::accept(r->body)) {
          ++wrong;
          continue;
        }
        ++answered;
        const Answer j = Ask(port, "GET", "/api/v1/jobs/" + id, token);
        if (j.status == 200 && Contains(j.body, "\"running\"")) ++during;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(answered, 16 * 40);
  EXPECT_GT(during, 0) << "the run ended before any schedule was answered";
  const json job = AwaitJob(port, token, id, 300);
  ASSERT_EQ(job["state"], "done") << job.dump();
  const std::vector<std::string> before = Rows(db, "SELECT ID FROM RUN ORDER BY ID");

  // A second run, stopped once it has seen loans.
  const std::string second = StartRun(port, token, kDemoPeriod);
  ASSERT_FALSE(second.empty());
  json seen;
  for (int i = 0; i < 5000; ++i) {
    seen = json::parse(Ask(port, "GET", "/api/v1/jobs/" + second, token).body);
    if (seen["state"] != "running" || seen["progress"]["done"].get<std::int64_t>() > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(seen["state"], "running") << "the run was over before the signal: " << seen.dump();
  EXPECT_EQ(server->Stop(SIGTERM), 0);
  EXPECT_EQ(Rows(db, "SELECT ID FROM RUN ORDER BY ID"), before);
}

INSTANTIATE_TEST_SUITE_P(Backends, RunJobTest, ::testing::Values("sqlite", "postgres"));

}  // namespace
}  // namespace pgksi::serve::testing
