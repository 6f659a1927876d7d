/*
 * Gives a handler checked access to one request: path codes, query parameters, JSON body, client
 * address and database connections. The constructor parses the query and settles the address; the
 * reading connection is taken from the pool at first use and handed back by the destructor. Input
 * that does not fit is refused by throwing HttpError 400, so a handler sees only values that
 * passed.
 */
#include <exception>
#include <string>
#include <utility>

#include "base/values.h"
#include "input/validate.h"
#include "schedule/schedule_tables.h"
#include "serve/route.h"
#include "store/schema.h"

namespace pgksi::serve {
namespace {

std::string CheckedCode(const std::string& value, const char* table, const char* column,
                        const std::string& what) {
  const payroll::Table* t = payroll::FindTable(table);
  const payroll::Column* c = t != nullptr ? payroll::FindColumn(*t, column) : nullptr;
  const int width = c != nullptr ? c->width : 0;
  // Emptiness is judged first, and the control characters below only once the column's own check
  // has passed, so the message names the first problem of these.
  std::string problem = value.empty() ? "it is empty" : payroll::HostTextProblem(value, width);
  if (problem.empty()) {
    // Unsigned, because where char is signed a UTF-8 byte such as 0xC3 would be negative and pass
    // for a control character.
    for (unsigned char ch : value) {
      if (ch < 0x20 || ch == 0x7f) problem = "it holds a control character";
    }
  }
  if (!problem.empty()) {
    throw HttpError(400, what + " " + payroll::Quoted(value) + " does not fit " + table + "." +
                             column + ": " + problem);
  }
  return value;
}

}  // namespace

std::string ClientAddress(const httplib::Request& request, const TrustedProxies& proxies) {
  // Any client can send X-Forwarded-For, so it is read only when the peer itself is a trusted
  // proxy.
  if (proxies.empty() || !proxies.Trusts(request.remote_addr)) return request.remote_addr;
  std::string forwarded_for;
  // The header may come several times; the values are joined in order into one list, "a, b" and
  // "c" giving "a, b,c".
  const std::size_t count = request.get_header_value_count("X-Forwarded-For");
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) forwarded_for += ',';
    forwarded_for += request.get_header_value("X-Forwarded-For", i);
  }
  return proxies.ClientOf(request.remote_addr, forwarded_for);
}

RequestContext::RequestContext(const httplib::Request& request, ServiceState& service)
    : request_(request), service_(service),
      client_address_(ClientAddress(request, service.proxies)),
      exceptions_(std::uncaught_exceptions()) {
  // For "/x?limit=5" the text parsed is "limit=5"; without a question mark query_ stays empty.
  const std::size_t mark = request.target.find('?');
  if (mark != std::string::npos) httplib::detail::parse_query_text(request.target.substr(mark + 1), query_);
}

RequestContext::~RequestContext() {
  // More uncaught exceptions than at construction means that this scope is being unwound. An
  // exception that the handler caught itself does not count, and the reader is kept.
  if (reader_ && std::uncaught_exceptions() == exceptions_) {
    // An exception leaving a destructor would end the process.
    try {
      service_.readers.Give(std::move(*reader_));
    } catch (...) {
      // Out of memory keeping it: it is closed instead.
    }
  }
}

payroll::Actor RequestContext::actor() const {
  payroll::Actor actor;
  // Empty on a route that needs no token, where no user is set.
  actor.who = user_ ? user_->name : "";
  actor.through = payroll::Actor::Through::kService;
  actor.address = client_address_;
  return actor;
}

payroll::Database& RequestContext::reader() {
  // Later calls return the same connection, so one request holds at most one from the pool.
  if (!reader_) reader_.emplace(service_.readers.Take(service_.db_path));
  return reader_->db;
}

payroll::ScheduleTables& RequestContext::schedule_tables() {
  // Called for its effect: it fills reader_, which the next line dereferences.
  reader();
  return *reader_->tables;
}

payroll::Database RequestContext::OpenWriter(int wait_ms) const {
  return payroll::Database::Open(service_.db_path,
                                 {.mode = payroll::OpenMode::kWrite, .busy_timeout_ms = wait_ms});
}

std::string RequestContext::PathParameter(int index) const {
  // Match 0 is the whole path, so parameters count from 1. An index out of range gives an empty
  // string, which PathCode then refuses.
  if (index < 0 || static_cast<std::size_t>(index) >= request_.matches.size()) return "";
  return request_.matches[static_cast<std::size_t>(index)].str();
}

std::string RequestContext::PathCode(int index, const char* table, const char* column,
                                     const char* what) const {
  return CheckedCode(PathParameter(index), table, column, what);
}

// Call this before reading parameters: Query returns just one value of a repeated name and does
// not notice unknown ones.
void RequestContext::AllowQuery(std::initializer_list<const char*> allowed) const {
  for (auto it = query_.begin(); it != query_.end(); ++it) {
    bool known = false;
    for (const char* name : allowed) known = known || it->first == name;
    if (!known) {
      std::string names;
      for (const char* name : allowed) names += std::string(names.empty() ? "" : ", ") + name;
      throw HttpError(400, "unknown query parameter " + payroll::Quoted(it->first) +
                               (names.empty() ? "; this path takes none"
                                              : "; this path takes " + names));
    }
    if (query_.count(it->first) > 1) {
      throw HttpError(400, "the query parameter " + payroll::Quoted(it->first) +
                               " is given more than once");
    }
  }
}

std::optional<std::string> RequestContext::Query(const char* name) const {
  const auto it = query_.find(name);
  if (it == query_.end()) return std::nullopt;
  return it->second;
}

std::optional<int> RequestContext::QueryNumber(const char* name, int min, int max) const {
  const std::optional<std::string> text = Query(name);
  if (!text) return std::nullopt;
  std::int32_t value = 0;
  // The sign is checked apart from the range: "%2B5" decodes to "+5" and is refused even where 5
  // is allowed.
  if (!payroll::ParseLong(*text, value) || value < min || value > max || (*text)[0] == '+') {
    throw HttpError(400, std::string(name) + " " + payroll::Quoted(*text) +
                             ": a whole number from " + std::to_string(min) + " to " +
                             std::to_string(max) + " is wanted");
  }
  return value;
}

std::optional<std::string> RequestContext::QueryCode(const char* name, const char* table,
                                                     const char* column) const {
  const std::optional<std::string> text = Query(name);
  // A missing parameter is none, but one given without a value ("name=") reaches CheckedCode and
  // is refused as empty.
  if (!text) return std::nullopt;
  return CheckedCode(*text, table, column, name);
}

nlohmann::json RequestContext::JsonObjectBody(std::initializer_list<const char*> allowed) const {
  if (request_.body.empty()) return nlohmann::json::object();
  // With exceptions off, a syntax error gives a discarded value, answered below with 400 instead
  // of a parser exception.
  nlohmann::json body = nlohmann::json::parse(request_.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) throw HttpError(400, "the body is not JSON");
  if (!body.is_object()) throw HttpError(400, "the body is not a JSON object");
  // Only top-level keys are checked; the types of their values are left to the caller.
  for (auto it = body.begin(); it != body.end(); ++it) {
    bool known = false;
    for (const char* name : allowed) known = known || it.key() == name;
    if (!known) throw HttpError(400, "unknown key " + payroll::Quoted(it.key()) + " in the body");
  }
  return body;
}

}  // namespace pgksi::serve
