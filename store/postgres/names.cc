/*
 * Decides from the characters alone whether a name is a connection text. A URI prefix settles it
 * at once; otherwise what stands before the first '=', spaces aside, must be exactly a listed
 * keyword. What follows the '=' is not examined.
 */
#include "store/postgres/names.h"

#include <array>
#include <cctype>

namespace pgksi::payroll {
namespace {

// libpq's connection keywords (PostgreSQL 15 to 17), by which a keyword
// string begins.
constexpr std::array<std::string_view, 42> kKeywords = {
    "host",          "hostaddr",          "port",
    "dbname",        "user",              "password",
    "passfile",      "channel_binding",   "connect_timeout",
    "client_encoding", "options",         "application_name",
    "fallback_application_name", "keepalives", "keepalives_idle",
    "keepalives_interval", "keepalives_count", "tcp_user_timeout",
    "replication",   "gssencmode",        "sslmode",
    "requiressl",    "sslcompression",    "sslcert",
    "sslkey",        "sslpassword",       "sslrootcert",
    "sslcrl",        "sslcrldir",         "sslsni",
    "requirepeer",   "ssl_min_protocol_version", "krbsrvname",
    "service",       "target_session_attrs", "ssl_max_protocol_version",
    "gsslib",        "sslcertmode",       "require_auth",
    "load_balance_hosts", "sslnegotiation", "gssdelegation"};

bool IsUri(std::string_view name) {
  return name.starts_with("postgresql://") || name.starts_with("postgres://");
}

// The cast is needed because std::isspace is undefined for negative values, which bytes of UTF-8
// text are where char is signed.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool IsPostgresName(std::string_view name) {
  if (IsUri(name)) return true;
  std::size_t i = 0;
  while (i < name.size() && IsSpace(name[i])) ++i;
  std::size_t start = i;
  // The listed keywords hold only these characters, so "./host=1" stops at '.' with an empty key
  // and counts as a path.
  while (i < name.size() && (std::islower(static_cast<unsigned char>(name[i])) || name[i] == '_')) {
    ++i;
  }
  std::string_view key = name.substr(start, i - start);
  while (i < name.size() && IsSpace(name[i])) ++i;
  // Empty or blank names end here, as does "host.db", stopped at its '.'.
  if (i >= name.size() || name[i] != '=') return false;
  for (std::string_view k : kKeywords) {
    // Whole keys are compared: "hosts=x" is a path, "host = db1" is not.
    if (k == key) return true;
  }
  return false;
}

}  // namespace pgksi::payroll
