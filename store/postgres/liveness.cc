/*
 * Supplies the timeouts by which client and server notice that the other side has gone. The
 * client's are connection parameters to add to the connection text; the server's are SET
 * statements to run on the open session. In both, a setting the user already made is left out, so
 * these values act only as defaults.
 */
#include "store/postgres/liveness.h"

#include <cstdlib>

#include "store/postgres/conninfo.h"

namespace pgksi::payroll {

// libpq takes tcp_user_timeout in milliseconds and the other times in seconds. An idle connection
// is probed after 10 s, then every 5 s, up to 3 times.
const std::array<LivenessSetting, 6> kClientLiveness = {{
    {"keepalives", "1"},
    {"keepalives_idle", "10"},
    {"keepalives_interval", "5"},
    {"keepalives_count", "3"},
    {"tcp_user_timeout", "20000"},
    {"connect_timeout", "10", "PGCONNECT_TIMEOUT"},
}};

const std::array<LivenessSetting, 6> kServerLiveness = {{
    {"tcp_keepalives_idle", "10s"},
    {"tcp_keepalives_interval", "5s"},
    {"tcp_keepalives_count", "3"},
    {"tcp_user_timeout", "20s"},
    {"client_connection_check_interval", "5s"},
    {"idle_in_transaction_session_timeout", "120s"},
}};

namespace {

bool IsSet(const char* variable) {
  if (variable == nullptr) return false;
  const char* value = std::getenv(variable);
  // A variable set to empty text counts as not set.
  return value != nullptr && *value != '\0';
}

// The server's options of the connection: what libpq sends as `options`.
std::string OptionsOf(const ConnectionText& text) {
  if (const std::string* options = text.Value("options")) return *options;
  const char* variable = std::getenv("PGOPTIONS");
  return variable != nullptr ? variable : "";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ClientLiveness(const ConnectionText& text) {
  std::vector<std::pair<std::string, std::string>> added;
  for (const LivenessSetting& s : kClientLiveness) {
    if (text.Value(s.name) == nullptr && !IsSet(s.variable)) added.emplace_back(s.name, s.value);
  }
  return added;
}

std::vector<std::string> ServerLivenessStatements(const ConnectionText& text) {
  // A setting that the options name ("-c tcp_keepalives_idle=30",
  // "--tcp_keepalives_idle=30") is the user's.
  const std::string options = OptionsOf(text);
  std::vector<std::string> statements;
  for (const LivenessSetting& s : kServerLiveness) {
    // The name is looked for anywhere in the options, whatever its value.
    if (options.find(s.name) != std::string::npos) continue;
    statements.push_back(std::string("SET ") + s.name + " = '" + s.value + "'");
  }
  return statements;
}

// One string for a single round trip; empty when the options name every setting.
std::string ServerLivenessSql(const ConnectionText& text) {
  std::string sql;
  for (const std::string& statement : ServerLivenessStatements(text)) sql += statement + "; ";
  return sql;
}

}  // namespace pgksi::payroll
