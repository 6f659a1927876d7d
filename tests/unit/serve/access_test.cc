// Who may ask the service what, and how it refuses: roles, tokens, problem
// documents, limits, TLS, its log and its stop.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "serve/service.h"
#include "tests/unit/serve/serve_fixture.h"

namespace pgksi::serve::testing {
namespace {

using payroll::testing::Contains;
using payroll::testing::Rows;

// Expects `a` to be a problem document of `status`; returns its detail.
std::string ExpectProblem(const Answer& a, int status) {
  EXPECT_EQ(a.status, status) << a.body;
  EXPECT_EQ(a.content_type, "application/problem+json") << a.body;
  const nlohmann::json problem = nlohmann::json::parse(a.body, nullptr, false);
  EXPECT_TRUE(problem.is_object()) << a.body;
  if (!problem.is_object()) return "";
  EXPECT_EQ(problem.value("status", 0), status);
  EXPECT_FALSE(problem.value("title", "").empty());
  return problem.value("detail", "");
}

// Each role may do what it and the roles before it may, and nothing more.
// The writes are asked of a period that refuses them whatever the role
// (P2 is never run, and not posted), so that an allowed one answers 409
// and the payroll stays as it is.
TEST_P(ServeTest, EachRoleHasItsRightsAndNoMore) {
  const std::string db = Payroll();
  const std::vector<std::string> roles = {"viewer", "operator", "approver", "admin"};
  std::map<std::string, std::string> tokens;
  for (const std::string& role : roles) tokens[role] = AddToken(db, "u-" + role, role);
  const std::string case_json = ReadFile(std::string(PGKSI_SOURCE_DIR) + "/examples/sample-loan.json");
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    const char* least;  // the least role allowed
    int allowed;        // the status when allowed
  };
  const std::vector<Case> cases = {
      {"GET", "/api/v1/me", "", "viewer", 200},
      {"GET", "/metrics", "", "viewer", 200},
      {"GET", "/api/v1/periods", "", "viewer", 200},
      {"GET", "/api/v1/periods/P1", "", "viewer", 200},
      {"GET", "/api/v1/loans/PR-1/schedule?periods=2", "", "viewer", 200},
      {"GET", "/api/v1/forecast?periods=1", "", "viewer", 200},
      {"POST", "/api/v1/eval", case_json, "viewer", 200},
      {"POST", "/api/v1/periods/P2/post", "", "approver", 409},
      {"POST", "/api/v1/periods/P2/reopen", "", "approver", 409},
      {"GET", "/api/v1/audit", "", "admin", 200},
  };
  auto server = Serve(db);
  for (const Case& c : cases) {
    bool allowed = false;
    for (const std::string& role : roles) {
      allowed = allowed || role == c.least;
      SCOPED_TRACE(std::string(c.method) + " " + c.path + " as " + role);
      const Answer a = Ask(server->port(), c.method, c.path, tokens[role], c.body);
      if (allowed) {
        EXPECT_EQ(a.status, c.allowed) << a.body;
      } else {
        EXPECT_TRUE(Contains(ExpectProblem(a, 403), std::string("needs the role ") + c.least));
      }
    }
  }
  const Answer me = Ask(server->port(), "GET", "/api/v1/me", tokens["approver"]);
  EXPECT_EQ(me.body, "{\"role\":\"approver\",\"user\":\"u-approver\"}\n");
}

// Without a valid token a path is refused with 401 and the scheme to use;
// a revoked token is refused from the next request on, while the service
// runs; /healthz needs none.
TEST_P(ServeTest, TokensAreCheckedOnEveryRequest) {
  const std::string db = Payroll();
  const std::string token = AddToken(db, "ana", "viewer");
  auto server = Serve(db);
  EXPECT_EQ(Ask(server->port(), "GET", "/healthz").status, 200);
  Answer a = Ask(server->port(), "GET", "/api/v1/periods");
  ExpectProblem(a, 401);
  EXPECT_EQ(a.header("WWW-Authenticate"), "Bearer realm=\"pgksi\"");
  for (const std::string& bad : {std::string("x"), token.substr(1) + "A", token + "A"}) {
    a = Ask(server->port(), "GET", "/api/v1/periods", bad);
    ExpectProblem(a, 401);
    EXPECT_TRUE(Contains(a.header("WWW-Authenticate"), "invalid_token"));
  }
  EXPECT_EQ(Ask(server->port(), "GET", "/api/v1/periods", token).status, 200);
  Ok({"token", "revoke", "--db", db, "ana"});
  ExpectProblem(Ask(server->port(), "GET", "/api/v1/periods", token), 401);
  // The name gets a new token; the old one stays refused.
  const std::string renewed = AddToken(db, "ana", "viewer");
  EXPECT_NE(renewed, token);
  EXPECT_EQ(Ask(server->port(), "GET", "/api/v1/periods", renewed).status, 200);
  ExpectProblem(Ask(server->port(), "GET", "/api/v1/periods", token), 401);
  // The list never shows a token nor its hash.
  const std::string list = Ok({"token", "list", "--db", db}).out;
  EXPECT_TRUE(Contains(list, "ana"));
  EXPECT_FALSE(Contains(list, renewed));
  EXPECT_FALSE(Contains(list, TokenHashOf(db, "ana")));
}

// Bad input is 400, unknown things 404, a body over 1 MiB 413: each a
// problem document, never a 500.
TEST_P(ServeTest, BadRequestsAreProblemDocuments) {
  const std::string db = Payroll();
  const std::string token = AddToken(db, "ana", "admin");
  auto server = Serve(db);
  const int port = server->port();
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    int status;
    const char* detail;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/v1/nothing", "", 404, "no such path"},
      {"GET", "/api/v1/periods/NOPE", "", 404, "no period 'NOPE'"},
      {"GET", "/api/v1/periods?type=XXX", "", 404, "XXX"},
      {"GET", "/api/v1/loans/NOPE/schedule", "", 404, "no loan 'NOPE'"},
      {"GET", "/api/v1/forecast?periods=1&type=XXX", "", 404, "no payroll type 'XXX'"},
      {"POST", "/api/v1/periods/NOPE/post", "", 404, "no period 'NOPE'"},
      {"GET", "/api/v1/loans/" + std::string(57, 'L') + "/schedule", "", 400, "N_PRESTAMO"},
      {"GET", "/api/v1/periods/P%01", "", 400, "control character"},
      {"GET", "/api/v1/loans/PR-1/schedule?periods=abc", "", 400, "whole number"},
      {"GET", "/api/v1/loans/PR-1/schedule?periods=0", "", 400, "whole number"},
      {"GET", "/api/v1/periods?kind=QUI", "", 400, "unknown query parameter 'kind'"},
      {"GET", "/api/v1/periods?type=QUI&type=MEN", "", 400, "more than once"},
      {"GET", "/api/v1/forecast", "", 400, "periods=K is required"},
      {"GET", "/api/v1/audit?since=yesterday", "", 400, "not a date"},
      {"POST", "/api/v1/periods/P1/post", "{", 400, "not JSON"},
      {"POST", "/api/v1/periods/P1/post", "[]", 400, "not a JSON object"},
      {"POST", "/api/v1/periods/P1/post", "{\"accept\": true}", 400, "unknown key 'accept'"},
      {"POST", "/api/v1/periods/P1/post", "{\"accept_rejected\": 1}", 400, "true or false"},
      {"POST", "/api/v1/eval", "{\"loan\": 1", 400, ""},
      {"POST", "/api/v1/eval", "{\"x\": 1}", 400, "unknown key"},
      {"POST", "/api/v1/eval", std::string((1 << 20) + 1, ' '), 413, "larger than 1048576"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path.substr(0, 80));
    const std::string detail = ExpectProblem(Ask(port, c.method, c.path, token, c.body), c.status);
    EXPECT_TRUE(Contains(detail, c.detail));
  }
  // None of the refusals wrote anything: the audit holds the token's
  // addition alone (and, on a server, the imports that copied the payroll
  // there); a request refused before it reaches the engine is in the log.
  EXPECT_EQ(Rows(db, "SELECT ACTION FROM AUDIT WHERE ACTION <> 'import'"),
            std::vector<std::string>{"token add"});
}

// With a certificate the service speaks HTTPS only, and a client that
// trusts the certificate is answered.
TEST_P(ServeTest, ServesHttpsWithTheCertificateGiven) {
  if (postgres()) GTEST_SKIP() << "TLS does not depend on the database";
  const std::string db = Payroll();
  const std::string token = AddToken(db, "ana", "viewer");
  const std::string cert = PathOf("cert.pem"), key = PathOf("key.pem");
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                           "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
                           key + "' -out '" + cert + "' 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0) << "openssl req failed";
  auto server = Serve(db, {"--tls-cert", cert, "--tls-key", key});
  EXPECT_TRUE(server->url().starts_with("https://127.0.0.1:")) << server->url();
  httplib::SSLClient client("127.0.0.1", server->port());
  client.set_ca_cert_path(cert.c_str());
  client.enable_server_certificate_verification(true);
  httplib::Result result =
      client.Get("/api/v1/me", httplib::Headers{{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "{\"role\":\"viewer\",\"user\":\"ana\"}\n");
  // A client that does not trust it is refused by its own check; plain
  // HTTP gets no answer.
  httplib::SSLClient untrusting("127.0.0.1", server->port());
  untrusting.enable_server_certificate_verification(true);
  untrusting.set_ca_cert_path(PGKSI_SOURCE_DIR "/README.md");
  EXPECT_FALSE(untrusting.Get("/healthz"));
  EXPECT_EQ(Ask(server->port(), "GET", "/healthz").status, 0);
  // Both files are needed, and readable ones.
  EXPECT_EQ(Pgksi({"serve", "--db", db, "--listen", "127.0.0.1:0", "--tls-cert", cert}).code, 2);
  const Exit unreadable = Pgksi({"serve", "--db", db, "--listen", "127.0.0.1:0", "--tls-cert",
                                 cert, "--tls-key", PathOf("none.pem")});
  EXPECT_EQ(unreadable.code, 2);
  EXPECT_TRUE(Contains(unreadable.err, "none.pem"));
}

// One log line a request, with the user and never a token; /metrics counts
// the requests by route; SIGTERM and SIGINT end the service with 0.
TEST_P(ServeTest, LogsCountsAndStopsCleanly) {
  const std::string db = Payroll();
  const std::string token = AddToken(db, "ana", "viewer");
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    auto server = Serve(db);
    EXPECT_EQ(Ask(server->port(), "GET", "/api/v1/periods/P1", token).status, 200);
    EXPECT_EQ(Ask(server->port(), "GET", "/api/v1/periods/NOPE", token).status, 404);
    EXPECT_EQ(Ask(server->port(), "GET", "/api/v1/periods/NOPE2", token).status, 404);
    // A request is counted once its answer is sent, by the thread that
    // answered it: the client may ask again a moment before, and a slow
    // thread (a sanitizer build) may count an earlier request after a
    // later one.
    const std::string counted = "pgksi_http_requests_total{method=\"GET\",path=\"/api/v1/"
                                "periods/{period}\",status=\"404\"} 2\n";
    const std::string timed = "pgksi_http_request_duration_seconds_count{path=\"/api/v1/"
                              "periods/{period}\"} 3\n";
    Answer metrics;
    std::size_t asked = 0;
    for (int attempt = 0; attempt < 200; ++attempt) {
      metrics = Ask(server->port(), "GET", "/metrics", token);
      ++asked;
      if (Contains(metrics.body, counted) && Contains(metrics.body, timed)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(Contains(metrics.content_type, "text/plain"));
    EXPECT_TRUE(Contains(metrics.body, counted));
    EXPECT_TRUE(Contains(metrics.body, timed));
    EXPECT_TRUE(Contains(metrics.body, "pgksi_runs_total{outcome=\"stored\"} 0\n"));
    EXPECT_EQ(server->Stop(signal), 0);
    const std::string log = ReadFile(PathOf("serve.log"));
    EXPECT_FALSE(Contains(log, token));
    EXPECT_TRUE(Contains(log, " ana GET /api/v1/periods/NOPE 404 "));
    EXPECT_TRUE(Contains(log, "pgksi serve: stopped"));
    // One line for each request of ana's.
    std::size_t lines = 0;
    for (std::size_t at = log.find(" ana GET "); at != std::string::npos;
         at = log.find(" ana GET ", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, 3 + asked);
  }
}

// Where the service may listen, and where it warns that it listens beyond
// this machine (checked in the process: no test listens beyond loopback).
TEST(ListenTest, AddressesAreReadAndLoopbackIsKnown) {
  const ListenAddress v4 = ParseListenAddress("127.0.0.1:8080");
  EXPECT_EQ(v4.host, "127.0.0.1");
  EXPECT_EQ(v4.port, 8080);
  const ListenAddress v6 = ParseListenAddress("[::1]:0");
  EXPECT_EQ(v6.host, "::1");
  EXPECT_EQ(v6.port, 0);
  for (const char* bad : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:99999", "127.0.0.1:x",
                          "127.0.0.1:+80", "[::1", "[::1]8080", ":8080"}) {
    EXPECT_THROW(ParseListenAddress(bad), payroll::Error) << bad;
  }
  for (const char* loopback : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) {
    EXPECT_TRUE(IsLoopback(loopback)) << loopback;
  }
  for (const char* beyond : {"0.0.0.0", "::", "10.0.0.1", "192.168.1.5", "example.org"}) {
    EXPECT_FALSE(IsLoopback(beyond)) << beyond;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ServeTest, ::testing::Values("sqlite", "postgres"));

}  // namespace
}  // namespace pgksi::serve::testing
