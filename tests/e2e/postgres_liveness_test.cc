// The engine's connections to a server find out within seconds that the
// other end is gone (store/postgres/liveness.h): libpq's keepalives and user
// timeout on the engine's side, the server's keepalives, connection check
// and idle-in-transaction timeout on its session; each of them the
// connection text's own when it gives it.
#include <cstdlib>
#include <map>
#include <string>

#include "store/database.h"
#include "tests/e2e/postgres_test_util.h"

#ifdef PGKSI_WITH_POSTGRES
#include "store/postgres/connection.h"
#endif

namespace pgksi::payroll::testing {
namespace {

#ifdef PGKSI_WITH_POSTGRES

// What libpq uses on `db`'s connection for each of its keywords.
std::map<std::string, std::string> ClientSettings(const Database& db) {
  auto& connection = dynamic_cast<PostgresConnection&>(db.connection());
  std::map<std::string, std::string> settings;
  PQconninfoOption* options = PQconninfo(connection.handle());
  for (PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
    if (o->val != nullptr) settings[o->keyword] = o->val;
  }
  PQconninfoFree(options);
  return settings;
}

// The server's value of `name` for `db`'s session, as SHOW tells it.
std::string ServerSetting(Database& db, const std::string& name) {
  Statement show(db, "SELECT current_setting('" + name + "')");
  return show.Step() ? std::string(show.Text(0)) : "";
}

class PostgresLivenessTest : public PostgresTest {
 protected:
  // Opens the test database by a connection text of `extra` keywords.
  Database Open(const std::string& extra) const {
    return Database::CreateNew(db_uri() + (extra.empty() ? "" : "?" + extra));
  }
};

TEST_F(PostgresLivenessTest, EveryConnectionFindsALostPeerWithinSeconds) {
  Database db = Open("");
  const auto client = ClientSettings(db);
  const std::map<std::string, std::string> expected_client = {
      {"keepalives", "1"},       {"keepalives_idle", "10"}, {"keepalives_interval", "5"},
      {"keepalives_count", "3"}, {"tcp_user_timeout", "20000"}, {"connect_timeout", "10"},
  };
  for (const auto& [key, value] : expected_client) {
    EXPECT_EQ(client.count(key) ? client.at(key) : "(none)", value) << key;
  }
  // The test server is reached over TCP, where the server's keepalives
  // apply to the session's socket: SHOW reads them back from the socket (in
  // seconds and milliseconds, without the unit).
  const std::map<std::string, std::string> expected_server = {
      {"tcp_keepalives_idle", "10"},        {"tcp_keepalives_interval", "5"},
      {"tcp_keepalives_count", "3"},        {"tcp_user_timeout", "20000"},
      {"client_connection_check_interval", "5s"},
      {"idle_in_transaction_session_timeout", "2min"},
  };
  for (const auto& [name, value] : expected_server) {
    EXPECT_EQ(ServerSetting(db, name), value) << name;
  }
  // The engine's own settings are there as before.
  EXPECT_EQ(ServerSetting(db, "extra_float_digits"), "3");
}

TEST_F(PostgresLivenessTest, TheConnectionTextsOwnSettingsWin) {
  Database db = Open(
      "keepalives_idle=30&tcp_user_timeout=45000&options=-c%20tcp_keepalives_idle%3D31%20-c%20"
      "idle_in_transaction_session_timeout%3D7s");
  const auto client = ClientSettings(db);
  EXPECT_EQ(client.at("keepalives_idle"), "30");
  EXPECT_EQ(client.at("tcp_user_timeout"), "45000");
  EXPECT_EQ(client.at("keepalives_interval"), "5");  // not given: the engine's
  EXPECT_EQ(ServerSetting(db, "tcp_keepalives_idle"), "31");
  EXPECT_EQ(ServerSetting(db, "idle_in_transaction_session_timeout"), "7s");
  EXPECT_EQ(ServerSetting(db, "tcp_keepalives_interval"), "5");

  // From the environment, as libpq reads it.
  ::setenv("PGOPTIONS", "-c client_connection_check_interval=9s", 1);
  ::setenv("PGCONNECT_TIMEOUT", "4", 1);
  Database from_environment = Open("");
  ::unsetenv("PGOPTIONS");
  ::unsetenv("PGCONNECT_TIMEOUT");
  EXPECT_EQ(ServerSetting(from_environment, "client_connection_check_interval"), "9s");
  EXPECT_EQ(ServerSetting(from_environment, "tcp_keepalives_count"), "3");
  EXPECT_EQ(ClientSettings(from_environment).at("connect_timeout"), "4");
}

#else

TEST(PostgresLivenessTest, BuiltWithoutLibpq) { GTEST_SKIP() << NoTestPostgresReason(); }

#endif

}  // namespace
}  // namespace pgksi::payroll::testing
