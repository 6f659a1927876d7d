#include "serve/service.h"

#include <openssl/rand.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/error.h"
#include "base/interrupt.h"
#include "base/text.h"
#include "base/values.h"
#include "call/plugin.h"
#include "input/validate.h"
#include "serve/problem.h"
#include "serve/route.h"
#include "serve/routes.h"
#include "serve/web_assets.h"
#include "standin/host.h"
#include "store/audit.h"
#include "store/database.h"
#include "store/schema.h"

namespace pgksi::serve {
namespace {

using payroll::Error;
using payroll::ErrorKind;
using Clock = std::chrono::steady_clock;

// What the access log and the metrics need of the request that the calling
// thread answers: set when the request is read (pre-routing), filled in by
// the route's handler, used and cleared when the answer is written.
struct RequestLog {
  bool active = false;
  Clock::time_point start;
  std::string id;
  std::string address;  // the client's (ClientAddress)
  bool no_length = false;  // a POST with neither Content-Length nor a chunked body
  std::string user;   // "" until a token is accepted
  std::string route;  // the template of the route that answered, "" until one does
};
thread_local RequestLog current;

// "PPPPPPPP-N": a prefix drawn once per process and a count, so that the
// ids of two processes' logs do not meet.
std::string NextRequestId() {
  static const std::string prefix = [] {
    unsigned char bytes[4] = {};
    RAND_bytes(bytes, sizeof bytes);
    char buf[9];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
    return std::string(buf);
  }();
  static std::atomic<std::uint64_t> next{1};
  return prefix + "-" + std::to_string(next++);
}

// A path as the log shows it: what is not printable ASCII, and %, as %XX,
// so that no path can forge a line of the log.
std::string LoggedPath(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if (c > 0x20 && c < 0x7f && c != '%') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// The token of "Authorization: Bearer TOKEN", or "" when there is none.
std::string BearerToken(const httplib::Request& request) {
  const std::string header = request.get_header_value("Authorization");
  constexpr std::string_view kScheme = "bearer ";
  if (header.size() <= kScheme.size()) return "";
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = header[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return "";
  }
  std::size_t from = kScheme.size();
  while (from < header.size() && header[from] == ' ') ++from;
  std::size_t to = header.size();
  while (to > from && header[to - 1] == ' ') --to;
  return header.substr(from, to - from);
}

// The regular expression of a path template: each {name} one segment.
std::string PatternOf(const char* path) {
  return std::regex_replace(std::string(path), std::regex(R"(\{[a-z_]+\})"), "([^/]+)");
}

Reply Problem(int status, const std::string& detail) {
  return Reply{status, kProblemContentType, ProblemJson(status, detail)};
}

// Records in the audit that the request's user may not make the write of
// `route`. Never throws: the answer is the refusal whatever becomes of it.
void AuditRefusal(const Route& route, RequestContext& context, const std::string& refusal) {
  try {
    payroll::AuditEntry entry{.action = route.audited};
    if (std::string_view(route.path).find("{period}") != std::string_view::npos) {
      entry.period = context.PathParameter(1);
    }
    payroll::Database db = context.OpenWriter();
    payroll::RecordUnstoredWrite(db, context.actor(), entry,
                                 Error(ErrorKind::kBadInput, refusal));
  } catch (...) {
    // The database cannot take the row: the access log has the request.
  }
}

// The answer of `route` to `request`: the token and role checked, then the
// handler; every failure as a problem document.
void Answer(const Route& route, ServiceState& state, const httplib::Request& request,
            httplib::Response& response) {
  current.route = route.path;
  Reply reply;
  try {
    RequestContext context(request, state);
    if (route.role) {
      const std::string token = BearerToken(request);
      if (token.empty()) {
        response.set_header("WWW-Authenticate", "Bearer realm=\"pgksi\"");
        throw HttpError(401, "this path needs a token: Authorization: Bearer TOKEN");
      }
      const std::optional<TokenUser> user = Authenticate(context.reader(), token);
      if (!user) {
        response.set_header("WWW-Authenticate", "Bearer realm=\"pgksi\", error=\"invalid_token\"");
        throw HttpError(401, "the token is not valid: unknown, or revoked");
      }
      current.user = user->name;
      context.set_user(*user);
      if (!Includes(user->role, *route.role)) {
        const std::string refusal = std::string(route.method) + " " + route.path +
                                    " needs the role " + RoleName(*route.role) + " or above; " +
                                    payroll::Quoted(user->name) + " is " + RoleName(user->role);
        if (route.audited != nullptr) AuditRefusal(route, context, refusal);
        throw HttpError(403, refusal);
      }
    }
    if (route.body == Body::kRequired && current.no_length) {
      throw HttpError(411, std::string(route.method) + " " + route.path +
                               " needs a body, sent with Content-Length (or "
                               "Transfer-Encoding: chunked)");
    }
    reply = route.handler(context);
  } catch (const HttpError& e) {
    reply = Problem(e.status(), e.what());
  } catch (const Error& e) {
    reply = Problem(StatusOf(e), e.what());
  } catch (const std::bad_alloc&) {
    reply = Problem(503, "out of memory");
  } catch (const std::exception& e) {
    reply = Problem(500, e.what());
  }
  response.status = reply.status;
  response.set_content(reply.body, reply.content_type);
}

// What an error that no handler answered (no such path, a body too large, a
// request that is not HTTP) says.
std::string DefaultDetail(const httplib::Request& request, int status) {
  switch (status) {
    case 404:
      return "no such path: " + request.method + " " + LoggedPath(request.path);
    case 413:
      return "the request's body is larger than " + std::to_string(kMaxBodyBytes) + " bytes";
    case 400:
      return "the request is not one this service reads: its line or headers are not "
             "HTTP/1.1, or its body is shorter than its Content-Length";
    default:
      return StatusTitle(status);
  }
}

}  // namespace

ListenAddress ParseListenAddress(const std::string& text) {
  ListenAddress address;
  std::string port;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      throw Error(ErrorKind::kBadInput, "--listen " + text + ": [IPV6]:PORT is wanted");
    }
    address.host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
      throw Error(ErrorKind::kBadInput, "--listen " + text + ": HOST:PORT is wanted");
    }
    address.host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  std::int32_t number = 0;
  if (port.empty() || port.size() > 5 || !payroll::ParseLong(port, number) || number < 0 ||
      number > 65535 || port[0] == '+' || port[0] == '-') {
    throw Error(ErrorKind::kBadInput,
                "--listen " + text + ": the port is a number from 0 (any free one) to 65535");
  }
  address.port = number;
  return address;
}

namespace {

// Turns the result queue's serialized appends on while the service runs
// (standin/host.h), and off again once no call is left.
class SerializedAppends {
 public:
  SerializedAppends() { standin::ResultQueue::Process().set_serialized_appends(true); }
  ~SerializedAppends() { standin::ResultQueue::Process().set_serialized_appends(false); }
  SerializedAppends(const SerializedAppends&) = delete;
  SerializedAppends& operator=(const SerializedAppends&) = delete;
};

}  // namespace

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

void Serve(const ServeOptions& options) {
  const ListenAddress address = ParseListenAddress(options.listen);
  const bool tls = !options.tls_cert.empty() || !options.tls_key.empty();
  if (tls && (options.tls_cert.empty() || options.tls_key.empty())) {
    throw Error(ErrorKind::kBadInput, "TLS needs both --tls-cert and --tls-key");
  }
  if (options.threads < 1) throw Error(ErrorKind::kBadInput, "--threads: at least 1");

  // The plug-in's calls run on the request threads at once; each takes the
  // rows its own thread appended to the one result queue. Declared before
  // the state, so that it ends after the state's jobs.
  SerializedAppends serialized;
  ServiceState state;
  state.db_path = options.db_path;
  state.plugin_path = options.plugin_path;
  state.proxies = TrustedProxies::Parse(options.trusted_proxies);
  // What the service needs is checked before it listens: the plug-in, and a
  // payroll database brought up to this schema (opened as a command that
  // writes opens it).
  state.pgksi = payroll::LoadPlugin(options.plugin_path);
  payroll::Database::Open(options.db_path).Close();

  std::unique_ptr<httplib::Server> server;
  if (tls) {
    auto secure = std::make_unique<httplib::SSLServer>(options.tls_cert.c_str(),
                                                       options.tls_key.c_str());
    if (!secure->is_valid()) {
      throw Error(ErrorKind::kBadInput, "--tls-cert " + options.tls_cert + " and --tls-key " +
                                            options.tls_key +
                                            ": cannot be read as a PEM certificate and its "
                                            "private key");
    }
    server = std::move(secure);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  const std::size_t threads = static_cast<std::size_t>(options.threads);
  server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server->set_payload_max_length(kMaxBodyBytes);
  server->set_read_timeout(kReadTimeoutSeconds, 0);
  server->set_write_timeout(kReadTimeoutSeconds, 0);
  server->set_keep_alive_timeout(kReadTimeoutSeconds);
  // An answer is written in two pieces (its head, then its body): without
  // this the body waits for the client's delayed acknowledgement of the
  // head, some 40 ms on every kept-alive connection.
  server->set_tcp_nodelay(true);
  // A kept-alive connection is closed after this many requests, so that a
  // client that asks without pause lets others have its thread now and
  // then; the library's own 5 would have every client reconnect all the
  // time (and a burst of reconnections overflow its short listen queue,
  // one SYN retry: a second's stall).
  server->set_keep_alive_max_count(kKeepAliveRequests);
  // The page's policy on every answer (serve/web_assets.h), so that no
  // answer, opened by itself in a browser, runs a script or is framed.
  server->set_default_headers({{"X-Content-Type-Options", "nosniff"},
                               {"Cache-Control", "no-store"},
                               {"Referrer-Policy", "no-referrer"},
                               {"Content-Security-Policy", ContentSecurityPolicy()},
                               {"X-Frame-Options", "DENY"}});

  std::vector<Route> routes = AllRoutes();
  for (Route& route : WebRoutes()) routes.push_back(std::move(route));
  std::vector<std::pair<std::regex, const char*>> templates;
  for (const Route& route : routes) {
    const std::string pattern = PatternOf(route.path);
    templates.emplace_back(std::regex(pattern), route.path);
    auto handler = [&route, &state](const httplib::Request& request, httplib::Response& response) {
      Answer(route, state, request, response);
    };
    if (std::string_view(route.method) == "POST") {
      server->Post(pattern, handler);
    } else {
      server->Get(pattern, handler);
    }
  }
  server->set_pre_routing_handler([&state](const httplib::Request& request,
                                           httplib::Response& response) {
    current = RequestLog{};
    current.active = true;
    current.start = Clock::now();
    current.id = NextRequestId();
    current.address = ClientAddress(request, state.proxies);
    response.set_header("X-Request-Id", current.id);
    // A request without Content-Length and without a chunked body has no
    // body (RFC 9112 6.3), as `curl -X POST` sends a POST that takes none;
    // cpp-httplib would read the body of such a POST (or PUT, DELETE...)
    // up to the end of the connection instead, and answer 400 after the
    // read timeout. This handler runs after the headers are read and
    // before the body is: the length is said to be 0 here, on the request
    // that the server owns and hands on as const, and the route is told
    // (Body::kRequired answers 411).
    if (!request.has_header("Content-Length") &&
        !payroll::SameNameIgnoringCase(request.get_header_value("Transfer-Encoding"), "chunked")) {
      current.no_length = true;
      const_cast<httplib::Request&>(request).set_header("Content-Length", "0");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server->set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request& request, httplib::Response& response) {
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        response.set_content(ProblemJson(response.status, DefaultDetail(request, response.status)),
                             kProblemContentType);
        return httplib::Server::HandlerResponse::Handled;
      }));
  server->set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        response.status = 500;
        response.set_content(ProblemJson(500, "the request failed"), kProblemContentType);
      });
  std::FILE* log = options.log;
  server->set_logger([&templates, &state, log](const httplib::Request& request,
                                               const httplib::Response& response) {
    const Clock::time_point now = Clock::now();
    const double seconds =
        current.active ? std::chrono::duration<double>(now - current.start).count() : 0;
    std::string route = current.route;
    if (route.empty()) {
      route = "unmatched";
      for (const auto& [pattern, path] : templates) {
        if (std::regex_match(request.path, pattern)) route = path;
      }
    }
    state.metrics.CountRequest(request.method, route, response.status, seconds);
    const std::string client =
        current.active ? current.address : ClientAddress(request, state.proxies);
    std::fprintf(log, "%s %s %s %s %s %d %.1fms %s\n", payroll::UtcTimestamp().c_str(),
                 LoggedPath(client).c_str(), current.user.empty() ? "-" : current.user.c_str(),
                 LoggedPath(request.method).c_str(), LoggedPath(request.path).c_str(),
                 response.status, seconds * 1000,
                 current.active ? current.id.c_str() : "-");
    std::fflush(log);
    current = RequestLog{};
  });

  int port = address.port;
  if (port == 0) {
    port = server->bind_to_any_port(address.host);
    if (port < 0) port = 0;
  } else if (!server->bind_to_port(address.host, port)) {
    port = 0;
  }
  if (port == 0) {
    throw Error(ErrorKind::kFailure, "cannot listen on " + options.listen +
                                         " (the address is not this machine's, or the port is "
                                         "taken or not allowed)");
  }

  state.started_at = payroll::UtcTimestamp();
  // A client that goes away mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);
  payroll::InterruptHandlers interrupts;
  const bool bracket = address.host.find(':') != std::string::npos;
  std::fprintf(options.out, "listening on %s://%s%s%s:%d\n", tls ? "https" : "http",
               bracket ? "[" : "", address.host.c_str(), bracket ? "]" : "", port);
  std::fflush(options.out);
  if (!tls && !IsLoopback(address.host)) {
    std::fprintf(log,
                 "pgksi serve: warning: listening on %s without TLS: tokens and payroll data "
                 "cross the network in the clear; give --tls-cert and --tls-key, or listen on "
                 "127.0.0.1 behind a TLS proxy\n",
                 address.host.c_str());
    std::fflush(log);
  }

  std::atomic<bool> ended{false};
  std::thread listener([&] {
    server->listen_after_bind();
    ended = true;
  });
  while (!ended && payroll::InterruptSignal() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Stops accepting; the requests in flight are answered before the
  // listener returns (a write among them is interrupted by the signal).
  server->stop();
  listener.join();
  // A running job is interrupted by the same signal and stores nothing.
  state.jobs.Wait();
}

}  // namespace pgksi::serve
