// serve/service.h: `pgksi serve`, the engine as an HTTP service.
//
// One process serves a payroll database to the people and systems around
// the payroll: JSON over HTTP (HTTPS with a certificate), each request
// authenticated by a bearer token (commands/tokens.h) and allowed by its
// user's role (commands/roles.h); the endpoints are listed in serve/routes.h
// and docs/serve.md. Each request reads through a connection kept open
// from one request to the next (serve/reader_pool.h); the plug-in is loaded
// once and its calls run on the request threads at once (serialized
// appends, standin/host.h). A write that another writer would make wait is
// answered at once with 409.
//
// Each request is logged on the log stream as one line: the time, the
// client's address, the user, the method, the path, the status, the
// milliseconds and the request's id (also sent as X-Request-Id); never a
// token.
//
// SIGINT and SIGTERM stop the service: it stops accepting connections,
// lets the requests in flight finish (a write among them is interrupted as
// a command's is, base/interrupt.h, and stores nothing), and returns.
#ifndef PGKSI_SERVE_SERVICE_H_
#define PGKSI_SERVE_SERVICE_H_

#include <cstdio>
#include <string>
#include <vector>

namespace pgksi::serve {

// The largest request body the service reads: 1 MiB (413 beyond it).
inline constexpr std::size_t kMaxBodyBytes = 1 << 20;
// A client that sends nothing for this long is cut off.
inline constexpr int kReadTimeoutSeconds = 5;
// A kept-alive connection is closed after answering this many requests.
inline constexpr std::size_t kKeepAliveRequests = 1000;

struct ServeOptions {
  std::string db_path;
  std::string listen = "127.0.0.1:8080";  // HOST:PORT, [IPv6]:PORT; port 0: any free one
  int threads = 8;                        // requests answered at once
  std::string tls_cert;                   // PEM files: both or neither
  std::string tls_key;
  std::string plugin_path;  // the plug-in to load
  // The reverse proxies (addresses, CIDR networks) whose X-Forwarded-For
  // names the client (serve/client_address.h); none: the peer is the client.
  std::vector<std::string> trusted_proxies;
  std::FILE* out = stdout;  // "listening on URL", once listening
  std::FILE* log = stderr;  // the access log and warnings
};

// Where to listen: the host and port of ServeOptions::listen.
struct ListenAddress {
  std::string host;  // without brackets
  int port = 0;
};

// Parses "HOST:PORT" or "[IPV6]:PORT" (port 0 to 65535). Throws
// Error(kBadInput) naming what is wrong.
ListenAddress ParseListenAddress(const std::string& text);

// True for an address that only this machine reaches (127.0.0.0/8, ::1,
// localhost).
bool IsLoopback(const std::string& host);

// Serves until SIGINT or SIGTERM; prints "listening on http://HOST:PORT"
// (https with TLS; the port the system chose for port 0) once it listens,
// and a warning when it listens beyond this machine without TLS. Throws
// Error before it listens: kBadInput for a bad address, certificate, key or
// trusted proxy, or a database or plug-in that cannot be used as the
// commands refuse them; kFailure for an address that cannot be bound.
void Serve(const ServeOptions& options);

}  // namespace pgksi::serve

#endif  // PGKSI_SERVE_SERVICE_H_
