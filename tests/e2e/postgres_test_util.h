// Helpers of the tests that need a PostgreSQL server.
//
// scripts/with-postgres.sh starts a throwaway server for the test run and
// names it in PGKSI_TEST_POSTGRES: a libpq URI without password, for a role
// that may create databases (libpq reads the password from PGPASSFILE).
// Every test makes a database of its own there (ScratchPostgresDatabase),
// so that tests run in parallel and leave nothing behind. Without the
// variable, or in a build without libpq, the tests skip and say why.
#ifndef PGKSI_TESTS_E2E_POSTGRES_TEST_UTIL_H_
#define PGKSI_TESTS_E2E_POSTGRES_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#ifdef PGKSI_WITH_POSTGRES
#include <libpq-fe.h>
#endif

namespace pgksi::payroll::testing {

// The test server's URI, or nullopt when there is none for this build or
// run.
inline std::optional<std::string> TestPostgresUri() {
#ifdef PGKSI_WITH_POSTGRES
  const char* uri = std::getenv("PGKSI_TEST_POSTGRES");
  if (uri != nullptr && *uri != '\0') return std::string(uri);
#endif
  return std::nullopt;
}

// Why TestPostgresUri() has none.
inline std::string NoTestPostgresReason() {
#ifndef PGKSI_WITH_POSTGRES
  return "no PostgreSQL tests: this build has no libpq (PGKSI_WITH_POSTGRES is OFF)";
#else
  if (const char* why = std::getenv("PGKSI_TEST_POSTGRES_SKIPPED"); why != nullptr && *why) {
    return std::string("no PostgreSQL server: ") + why;
  }
  return "no PostgreSQL server: PGKSI_TEST_POSTGRES is not set (run the tests through "
         "scripts/with-postgres.sh, as scripts/test.sh does)";
#endif
}

// In a test body or SetUp: skips the test, with the reason, when there is
// no test server.
#define PGKSI_SKIP_WITHOUT_POSTGRES()                                      \
  do {                                                                     \
    if (!::pgksi::payroll::testing::TestPostgresUri()) {                   \
      GTEST_SKIP() << ::pgksi::payroll::testing::NoTestPostgresReason();   \
    }                                                                      \
  } while (0)

// `uri` with its database replaced by `database`; a keyword string gets a
// dbname keyword, which overrides an earlier one.
inline std::string WithDatabase(const std::string& uri, const std::string& database) {
  const std::size_t scheme = uri.find("://");
  if (scheme == std::string::npos) return uri + " dbname=" + database;
  const std::size_t query = uri.find('?', scheme + 3);
  const std::size_t path = uri.find('/', scheme + 3);
  const std::string rest = query == std::string::npos ? "" : uri.substr(query);
  if (path == std::string::npos || path > query) {
    return uri.substr(0, query) + "/" + database + rest;
  }
  return uri.substr(0, path) + "/" + database + rest;
}

#ifdef PGKSI_WITH_POSTGRES

struct PgConnCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using PgConnection = std::unique_ptr<PGconn, PgConnCloser>;

// A connection to `uri`; throws std::runtime_error with libpq's message.
inline PgConnection ConnectPostgres(const std::string& uri) {
  const char* keys[] = {"dbname", "connect_timeout", nullptr};
  const char* values[] = {uri.c_str(), "10", nullptr};
  PgConnection conn(PQconnectdbParams(keys, values, /*expand_dbname=*/1));
  if (conn == nullptr || PQstatus(conn.get()) != CONNECTION_OK) {
    throw std::runtime_error("cannot connect to the test server: " +
                             std::string(conn ? PQerrorMessage(conn.get()) : "out of memory"));
  }
  return conn;
}

// Runs `sql` and returns the first column of its first row ("" for none);
// throws std::runtime_error naming the statement and the server's message.
inline std::string PostgresQuery(PGconn* conn, const std::string& sql) {
  std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn, sql.c_str()), &PQclear);
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error("'" + sql + "' failed: " + PQerrorMessage(conn));
  }
  if (status != PGRES_TUPLES_OK || PQntuples(result.get()) == 0) return {};
  return PQgetvalue(result.get(), 0, 0);
}

inline std::string PostgresQuery(const std::string& uri, const std::string& sql) {
  PgConnection conn = ConnectPostgres(uri);
  return PostgresQuery(conn.get(), sql);
}

#endif  // PGKSI_WITH_POSTGRES

// A new empty database on the server that `server_uri` names (copied from
// template0, UTF8), under a name of its own; dropped by the destructor,
// connections still on it included (a killed pgksi may leave one).
// Throws std::runtime_error when it cannot be made.
class ScratchPostgresDatabase {
 public:
  explicit ScratchPostgresDatabase(std::string server_uri) : server_uri_(std::move(server_uri)) {
    static std::atomic<int> count{0};
    std::random_device device;
    name_ = "pgksi_test_" + std::to_string(getpid()) + "_" + std::to_string(++count) + "_" +
            std::to_string(device() % 1000000);
    uri_ = WithDatabase(server_uri_, name_);
#ifdef PGKSI_WITH_POSTGRES
    PostgresQuery(server_uri_, "CREATE DATABASE " + name_ + " TEMPLATE template0 ENCODING 'UTF8'");
#else
    throw std::runtime_error(NoTestPostgresReason());
#endif
  }
  ~ScratchPostgresDatabase() {
#ifdef PGKSI_WITH_POSTGRES
    // An autovacuum worker on the database (after a test that wrote many
    // rows) is a process that the test's role may not end: the drop is
    // refused until the worker is done, which takes a moment.
    for (int attempt = 1;; ++attempt) {
      try {
        PostgresQuery(server_uri_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        break;
      } catch (const std::exception& e) {
        const bool busy = std::string_view(e.what()).find("role whose process") !=
                          std::string_view::npos;
        if (!busy || attempt == 100) {
          ADD_FAILURE() << "the test database " << name_ << " was not dropped: " << e.what();
          break;
        }
        usleep(100 * 1000);
      }
    }
#endif
  }
  ScratchPostgresDatabase(const ScratchPostgresDatabase&) = delete;
  ScratchPostgresDatabase& operator=(const ScratchPostgresDatabase&) = delete;

  const std::string& name() const { return name_; }
  // The database's URI: for `pgksi --db` and for libpq.
  const std::string& uri() const { return uri_; }

 private:
  std::string server_uri_;
  std::string name_;
  std::string uri_;
};

// A test with a PostgreSQL database of its own, db_uri(); skipped without a
// test server.
class PostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PGKSI_SKIP_WITHOUT_POSTGRES();
    db_ = std::make_unique<ScratchPostgresDatabase>(*TestPostgresUri());
  }
  void TearDown() override { db_.reset(); }

  const std::string& db_uri() const { return db_->uri(); }

  std::unique_ptr<ScratchPostgresDatabase> db_;
};

}  // namespace pgksi::payroll::testing

#endif  // PGKSI_TESTS_E2E_POSTGRES_TEST_UTIL_H_
