// The PostgreSQL server of the tests (scripts/with-postgres.sh) and the
// databases that tests make on it (postgres_test_util.h): that the server
// runs, wants the password, and that a test's database goes away with it.
#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/postgres_test_util.h"

namespace pgksi::payroll::testing {
namespace {

#ifdef PGKSI_WITH_POSTGRES

TEST_F(PostgresTest, ScratchDatabaseIsEmptyUtf8AndGoesAwayWithItsConnections) {
  PgConnection conn = ConnectPostgres(db_uri());
  EXPECT_EQ(PostgresQuery(conn.get(), "SELECT current_database()"), db_->name());
  EXPECT_EQ(PostgresQuery(conn.get(), "SHOW server_encoding"), "UTF8");
  EXPECT_EQ(PostgresQuery(conn.get(),
                          "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON "
                          "n.oid = c.relnamespace WHERE n.nspname = 'public'"),
            "0");
  PostgresQuery(conn.get(), "CREATE TABLE T (K bpchar(4)); INSERT INTO T VALUES ('a')");
  EXPECT_EQ(PostgresQuery(conn.get(), "SELECT count(*) FROM T"), "1");

  // Dropped while a connection is still open on it, as a killed run leaves
  // one.
  const std::string name = db_->name();
  db_.reset();
  EXPECT_EQ(PostgresQuery(*TestPostgresUri(),
                          "SELECT count(*) FROM pg_database WHERE datname = '" + name + "'"),
            "0");
}

TEST(PostgresServerTest, AsksForThePasswordThatOnlyThePasswordFileHolds) {
  PGKSI_SKIP_WITHOUT_POSTGRES();
  const std::string uri = *TestPostgresUri();
  const char* passfile = std::getenv("PGPASSFILE");
  ASSERT_NE(passfile, nullptr);
  std::ifstream in(passfile);
  std::string line;
  ASSERT_TRUE(std::getline(in, line)) << passfile;
  const std::string password = line.substr(line.rfind(':') + 1);
  ASSERT_GE(password.size(), 16u);
  EXPECT_EQ(uri.find(password), std::string::npos);

  // Without the password file the server refuses the role.
  const char* keys[] = {"dbname", "passfile", "connect_timeout", nullptr};
  const char* values[] = {uri.c_str(), "/nonexistent/pgpass", "10", nullptr};
  PgConnection conn(PQconnectdbParams(keys, values, 1));
  EXPECT_NE(PQstatus(conn.get()), CONNECTION_OK);
  EXPECT_NE(std::string(PQerrorMessage(conn.get())).find("password"), std::string::npos)
      << PQerrorMessage(conn.get());
}

#else

TEST(PostgresServerTest, BuiltWithoutLibpq) { GTEST_SKIP() << NoTestPostgresReason(); }

#endif

}  // namespace
}  // namespace pgksi::payroll::testing
