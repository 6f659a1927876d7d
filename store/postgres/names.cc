/*
 * Tells connection texts from file paths and rewrites them with password values replaced by "***",
 * working on the characters alone. The scheme prefix picks the route: a URI is cut into authority,
 * path and query and rebuilt piece by piece, while other text is walked as keyword=value pairs.
 * Detecting a password is the same masking compared with its input, so a change to either masker
 * also changes what is detected.
 */
#include "store/postgres/names.h"

#include <array>
#include <cctype>

namespace pgksi::payroll {
namespace {

// libpq's connection keywords (PostgreSQL 15), by which a keyword string
// begins.
constexpr std::array<std::string_view, 34> kKeywords = {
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
    "service"};

bool IsUri(std::string_view name) {
  return name.starts_with("postgresql://") || name.starts_with("postgres://");
}

// The cast is needed because isspace is undefined for negative values other than EOF, which bytes
// above 127 give where char is signed.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Masks the value of every "password" (and "sslpassword") keyword of a
// keyword string: values are single words or single-quoted with
// backslash escapes.
std::string MaskKeywords(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) out.push_back(text[i++]);
    std::size_t key_start = i;
    while (i < text.size() && text[i] != '=' && !IsSpace(text[i])) ++i;
    std::string_view key = text.substr(key_start, i - key_start);
    out.append(key);
    while (i < text.size() && IsSpace(text[i])) out.push_back(text[i++]);
    if (i >= text.size() || text[i] != '=') continue;
    out.push_back(text[i++]);
    while (i < text.size() && IsSpace(text[i])) out.push_back(text[i++]);
    std::size_t value_start = i;
    if (i < text.size() && text[i] == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i) {
        // A backslash takes the next character with it, so the inner quote of 'a\'b c' does not
        // end the value and leave its tail unmasked. The bound keeps a final backslash from
        // stepping past the text.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
      }
      if (i < text.size()) ++i;
    } else {
      while (i < text.size() && !IsSpace(text[i])) ++i;
    }
    const bool secret = key == "password" || key == "sslpassword";
    // An empty bare value, as in a closing "password=", stays as it is, so HasPassword is false
    // for it; a quoted '' spans two characters and is masked.
    if (secret && i > value_start) {
      out += "***";
    } else {
      out.append(text.substr(value_start, i - value_start));
    }
  }
  return out;
}

// Masks a URI's "user:password@" and its "password=" query parameters.
std::string MaskUri(std::string_view text) {
  std::string out;
  // Needs a text that passed IsUri: without "://" the sum would wrap round to 2.
  const std::size_t scheme_end = text.find("://") + 3;
  out.append(text.substr(0, scheme_end));
  std::string_view rest = text.substr(scheme_end);
  const std::size_t authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  // Splitting at the last '@' masks a password that itself holds one: "ana:p@q@db" becomes
  // "ana:***@db".
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view user = authority.substr(0, at);
    const std::size_t colon = user.find(':');
    if (colon != std::string_view::npos) {
      out.append(user.substr(0, colon));
      out += ":***";
    } else {
      out.append(user);
    }
    out.append(authority.substr(at));
  } else {
    out.append(authority);
  }
  if (authority_end == std::string_view::npos) return out;
  std::string_view tail = rest.substr(authority_end);
  const std::size_t query = tail.find('?');
  out.append(tail.substr(0, query));
  if (query == std::string_view::npos) return out;
  out.push_back('?');
  std::string_view params = tail.substr(query + 1);
  for (bool first = true; !params.empty() || first; first = false) {
    const std::size_t amp = params.find('&');
    std::string_view param = params.substr(0, amp);
    if (!first) out.push_back('&');
    const std::size_t eq = param.find('=');
    std::string_view key = param.substr(0, eq);
    // The key stays and its value goes: "?password=x&sslmode=require" gives
    // "?password=***&sslmode=require". A key without '=' has no value to hide and is copied.
    if ((key == "password" || key == "sslpassword") && eq != std::string_view::npos) {
      out.append(key);
      out += "=***";
    } else {
      out.append(param);
    }
    if (amp == std::string_view::npos) break;
    params = params.substr(amp + 1);
  }
  return out;
}

}  // namespace

bool IsPostgresName(std::string_view name) {
  if (IsUri(name)) return true;
  std::size_t i = 0;
  while (i < name.size() && IsSpace(name[i])) ++i;
  std::size_t start = i;
  while (i < name.size() && (std::islower(static_cast<unsigned char>(name[i])) || name[i] == '_')) {
    ++i;
  }
  std::string_view key = name.substr(start, i - start);
  while (i < name.size() && IsSpace(name[i])) ++i;
  if (i >= name.size() || name[i] != '=') return false;
  // An '=' alone is not enough, since a file name can hold one: "data=1.db" gets here with the key
  // "data" and is taken as a path, while "host = db1" matches "host".
  for (std::string_view k : kKeywords) {
    if (k == key) return true;
  }
  return false;
}

std::string MaskPassword(std::string_view name) {
  return IsUri(name) ? MaskUri(name) : MaskKeywords(name);
}

bool HasPassword(std::string_view name) { return MaskPassword(name) != name; }

}  // namespace pgksi::payroll
