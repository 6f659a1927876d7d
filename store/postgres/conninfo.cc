#include "store/postgres/conninfo.h"

#include <libpq-fe.h>

#include <array>
#include <memory>

#include "base/error.h"
#include "store/postgres/names.h"

namespace pgksi::payroll {
namespace {

// The keywords whose value is a secret.
bool IsSecret(std::string_view keyword) {
  return keyword == "password" || keyword == "sslpassword";
}

// The keywords shown first, as a reader looks for them.
constexpr std::array<std::string_view, 4> kFirst = {"host", "port", "dbname", "user"};

// `value` as a keyword string's value: as it is when libpq reads it back so,
// otherwise quoted.
std::string Quoted(std::string_view value) {
  bool plain = !value.empty();
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7f || c == '\'' || c == '\\' || c == '=') plain = false;
  }
  if (plain) return std::string(value);
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// libpq's wordings of a text it cannot read that quote a character of
// their own before the excerpt of the text.
constexpr std::array<std::string_view, 4> kQuotingWordings = {
    "missing \"=\" after ",
    "extra key/value separator \"=\" in URI query parameter: ",
    "missing key/value separator \"=\" in URI query parameter: ",
    "end of string reached when looking for matching \"]\" in IPv6 host address in URI: "};

// libpq's message for a text it cannot read, without the excerpt of the
// text that libpq quotes in it ("..."): an excerpt may be a password typed
// into the wrong place. What comes before the excerpt's opening quote and
// after the message's last quote is libpq's wording (an excerpt may itself
// hold quotes, but libpq closes it); all between is left out.
std::string WithoutExcerpts(std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
    message.remove_suffix(1);
  }
  std::size_t open = message.find('"');
  for (std::string_view wording : kQuotingWordings) {
    if (message.starts_with(wording)) open = message.find('"', wording.size());
  }
  if (open == std::string_view::npos) return std::string(message);
  const std::size_t last = message.rfind('"');
  return std::string(message.substr(0, open)) + "\"...\"" +
         (last > open ? std::string(message.substr(last + 1)) : "");
}

struct OptionsFree {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

}  // namespace

const std::string* ConnectionText::Value(std::string_view keyword) const {
  for (const auto& [key, value] : given_) {
    if (key == keyword) return &value;
  }
  return nullptr;
}

std::string ConnectionText::Shown() const {
  std::string out;
  auto add = [&out](const std::string& key, const std::string& value) {
    if (!out.empty()) out.push_back(' ');
    out += key + "=" + Quoted(value);
  };
  for (std::string_view first : kFirst) {
    if (const std::string* value = Value(first)) add(std::string(first), *value);
  }
  for (const auto& [key, value] : given_) {
    bool shown_first = false;
    for (std::string_view first : kFirst) shown_first = shown_first || key == first;
    if (!shown_first && !IsSecret(key)) add(key, value);
  }
  return out.empty() ? "postgresql://" : out;
}

ConnectionText ReadConnectionText(std::string_view text) {
  const std::string copy(text);
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, OptionsFree> options(PQconninfoParse(copy.c_str(), &error));
  if (options == nullptr) {
    const std::string reason = error != nullptr ? WithoutExcerpts(error) : "out of memory";
    if (error != nullptr) PQfreemem(error);
    throw Error(ErrorKind::kBadInput,
                "libpq cannot read the connection text given as the database: " + reason);
  }
  ConnectionText::Keywords given;
  std::vector<std::string> secrets;
  for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    if (IsSecret(o->keyword)) {
      // An empty one is no password: libpq looks for one as without it.
      if (*o->val == '\0') continue;
      secrets.emplace_back(o->keyword);
    } else {
      given.emplace_back(o->keyword, o->val);
    }
  }
  ConnectionText parsed(std::move(given));
  if (!secrets.empty()) {
    throw Error(ErrorKind::kBadInput,
                parsed.Shown() + ": the connection text holds a " +
                    (secrets.front() == "password" ? "password" : "pass phrase (sslpassword)") +
                    ", which is not taken from it (it would show in command lines and process "
                    "lists); give it by PGPASSWORD, the password file (PGPASSFILE, ~/.pgpass) "
                    "or a service file, and leave it out of the connection text");
  }
  if (const std::string* dbname = parsed.Value("dbname");
      dbname != nullptr && IsPostgresName(*dbname)) {
    throw Error(ErrorKind::kBadInput,
                "the connection text's database name is itself a connection text, which libpq "
                "takes as a name; give its keywords in the connection text itself");
  }
  return parsed;
}

std::string ShownConnectionText(std::string_view text) {
  try {
    return ReadConnectionText(text).Shown();
  } catch (const Error&) {
    return "(a connection text that cannot be used)";
  }
}

}  // namespace pgksi::payroll
