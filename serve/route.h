// serve/route.h: what a handler of the service is given and gives back.
//
// Each endpoint is a Route: a method, a path template whose {names} match
// one path segment each, the least role a token must have (none: the route
// needs no token), and a handler. The service (serve/service.cc) finds the
// route, authenticates the request, checks the role, and calls the handler
// with the request's context; the handler reads what it needs through the
// context (the path's codes checked against their columns, the query
// parameters it allows, a JSON body with the keys it allows), calls the
// engine's library functions and returns the answer. A refusal is an
// HttpError (serve/problem.h); an engine Error is answered by its kind.
// Adding an endpoint is adding a Route to one of the lists of
// serve/routes.h.
#ifndef PGKSI_SERVE_ROUTE_H_
#define PGKSI_SERVE_ROUTE_H_

#include <httplib.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "call/plugin.h"
#include "serve/jobs.h"
#include "serve/metrics.h"
#include "serve/problem.h"
#include "serve/client_address.h"
#include "commands/roles.h"
#include "commands/tokens.h"
#include "serve/reader_pool.h"
#include "store/actor.h"
#include "store/database.h"

namespace pgksi::serve {

// The users and their roles are the engine's (commands/tokens.h), which the
// command line manages and the service checks.
using payroll::Authenticate;
using payroll::Includes;
using payroll::ParseRole;
using Role = payroll::UserRole;
using payroll::RoleName;
using payroll::TokenUser;

// How long a write waits for another writer of the database before it is
// answered with 409: not at all, in effect (a backend's least wait).
inline constexpr int kWriterWaitMs = 1;
// A shard of a run waits this long for the lock that the shards of one run
// take in turn, each for a moment, as they join the run: shards started at
// once go ahead together, while a writer that holds the period for longer
// is still answered with 409 within a fraction of a second.
inline constexpr int kShardWriterWaitMs = 250;

// What every request of one service shares.
struct ServiceState {
  std::string db_path;
  std::string plugin_path;
  // The proxies whose X-Forwarded-For is believed (serve/client_address.h).
  TrustedProxies proxies;
  // When this process began to serve (UTC, "YYYY-MM-DDTHH:MM:SSZ"): what a
  // client is told of an id that only an earlier process knew.
  std::string started_at;
  // The plug-in, loaded once. Its calls run on the request threads at once:
  // the service turns on the result queue's serialized appends, and each
  // call takes the rows its own thread appended (call/call_step.h).
  payroll::EntryPoint pgksi = nullptr;
  // The requests' connections for reading, kept open between requests.
  ReaderPool readers;
  Metrics metrics;
  // The runs started through the service; last, so that its threads are
  // ended before what they use goes.
  Jobs jobs;
};

struct Reply {
  int status = 200;
  std::string content_type = kJsonContentType;
  std::string body;
};

class RequestContext {
 public:
  RequestContext(const httplib::Request& request, ServiceState& service);
  // Gives the reader back to the service's pool, unless the request is
  // failing (an exception on its way out): then it is closed.
  ~RequestContext();
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;

  const httplib::Request& request() const { return request_; }
  ServiceState& service() { return service_; }

  // The user of the request's token; REQUIRES: the route needs a role.
  const TokenUser& user() const { return *user_; }
  void set_user(TokenUser user) { user_ = std::move(user); }
  // The user as the one who acts (store/actor.h): the token's name, through
  // the service, from the client's address.
  payroll::Actor actor() const;
  // The client's address: the peer's, or behind a trusted proxy the one
  // that X-Forwarded-For names (ClientAddress).
  const std::string& client_address() const { return client_address_; }

  // The request's connection for reading, taken from the service's pool
  // (serve/reader_pool.h) at its first use.
  payroll::Database& reader();
  // The schedules' code tables kept with that connection
  // (schedule/schedule_tables.h); takes the connection as reader() does.
  payroll::ScheduleTables& schedule_tables();
  // A new connection for writing, which answers at once (kLocked) where
  // another writer holds what it needs.
  payroll::Database OpenWriter(int wait_ms = kWriterWaitMs) const;

  // The path's parameter `index` (from 1), as the client sent it (decoded).
  std::string PathParameter(int index) const;
  // The path's parameter `index` as a code of `table`.`column`: 400 when it
  // does not fit the column (not UTF-8, a character beyond ISO 8859-1, too
  // long), naming `what` ("period").
  std::string PathCode(int index, const char* table, const char* column, const char* what) const;

  // Refuses (400) a query parameter that is not in `allowed`, or one given
  // more than once.
  void AllowQuery(std::initializer_list<const char*> allowed) const;
  std::optional<std::string> Query(const char* name) const;
  // The parameter `name` as a whole number from `min` to `max`; none when it
  // is not given; 400 for anything else.
  std::optional<int> QueryNumber(const char* name, int min, int max) const;
  // The parameter `name` as a code of `table`.`column`, as PathCode.
  std::optional<std::string> QueryCode(const char* name, const char* table, const char* column) const;

  // The body as a JSON object that holds only keys of `allowed`; an empty
  // body is the empty object. 400 for anything else.
  nlohmann::json JsonObjectBody(std::initializer_list<const char*> allowed) const;

 private:
  const httplib::Request& request_;
  ServiceState& service_;
  // The query of the request's target alone: a form body does not mix in.
  httplib::Params query_;
  std::string client_address_;
  std::optional<TokenUser> user_;
  std::optional<KeptReader> reader_;
  int exceptions_ = 0;  // std::uncaught_exceptions() when the request began
};

using Handler = std::function<Reply(RequestContext&)>;

// Whether a POST's body is the request itself (a case, a CSV file) or
// optional settings. A POST that sends neither Content-Length nor a chunked
// body has no body (RFC 9112 6.3): the settings' defaults hold, while a
// route that needs its body answers 411.
enum class Body { kOptional, kRequired };

struct Route {
  const char* method;        // "GET" or "POST"
  const char* path;          // "/api/v1/periods/{period}"
  std::optional<Role> role;  // none: answered without a token
  Handler handler;
  // For a write, its action in the audit (store/audit.h): a user whose
  // role may not make it is recorded there as refused. The handler records
  // the write itself through the engine's functions.
  const char* audited = nullptr;
  Body body = Body::kOptional;
};

// The client's address of `request`: its peer's, or, when the peer is one
// of `proxies`, the address that its X-Forwarded-For headers name
// (TrustedProxies::ClientOf).
std::string ClientAddress(const httplib::Request& request, const TrustedProxies& proxies);

// A JSON answer with status 200.
inline Reply JsonReply(std::string body) { return Reply{200, kJsonContentType, std::move(body)}; }

}  // namespace pgksi::serve

#endif  // PGKSI_SERVE_ROUTE_H_
