// pgksi serve --db DB [--listen HOST:PORT] [--threads N] [--tls-cert F --tls-key F]:
// the engine as an HTTP service (serve/service.h).
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/validators.h"
#include "serve/service.h"
#include "store/database.h"

namespace pgksi::cli {
namespace {

// Resolves the plug-in, then stays in serve::Serve until the service ends. The options are a copy,
// so the resolved path can be stored in them. If serve::Serve throws, the "stopped" line is not
// printed and the exception is left to Guarded.
int Serve(serve::ServeOptions options, const std::string& plugin) {
  // `plugin` is what the user gave, possibly nothing; PluginPath makes it the path to load. An
  // empty answer ends the command before the service is started.
  options.plugin_path = PluginPath("serve", plugin);
  if (options.plugin_path.empty()) return kExitFailure;
  // Each connection serves one request at a time, and the requests' threads
  // would otherwise take turns at SQLite's one lock around its memory
  // statistics at every allocation.
  payroll::UseConnectionsFromOneThreadEach();
  return Guarded("serve", [&] {
    serve::Serve(options);
    std::fprintf(stderr, "pgksi serve: stopped\n");
    return kExitOk;
  });
}

}  // namespace

// Sets up the options and the handler in the same way as the other commands: shared objects,
// because CLI11 writes to them after this function has returned. The plug-in path is kept apart
// from the service's options, whose plugin_path is set by Serve only once the path is resolved.
void AddServeCommand(CLI::App& app, Handler& handler) {
  auto options = std::make_shared<serve::ServeOptions>();
  auto plugin = std::make_shared<std::string>();
  CLI::App* cmd = app.add_subcommand(
      "serve",
      "Serve the payroll database over HTTP: periods, posts and reopens, schedules, forecasts, "
      "cases and the audit, to users with a token (pgksi token) and a role");
  // Required on the command line: unlike pgksi schedule, this command does not fall back on the
  // environment variable.
  cmd->add_option("--db", options->db_path, "the payroll database")->required();
  // The parser does not check the form of this value, nor that of --trusted-proxy or the TLS
  // files. A bad one is found only when the handler runs, not while the command line is read.
  cmd->add_option("--listen", options->listen,
                  "the address and port to listen on, HOST:PORT or [IPV6]:PORT; port 0 takes a "
                  "free one (default 127.0.0.1:8080)");
  // The range is checked while parsing, so 0 threads never reaches the service. The default comes
  // from ServeOptions, and the help text has to be kept in step with it.
  cmd->add_option("--threads", options->threads,
                  "requests answered at once (default 8)")
      ->check(WholeNumber(1, 256));
  cmd->add_option("--tls-cert", options->tls_cert,
                  "serve HTTPS with this certificate (PEM; with --tls-key)");
  cmd->add_option("--tls-key", options->tls_key, "the certificate's private key (PEM)");
  cmd->add_option("--trusted-proxy", options->trusted_proxies,
                  "a reverse proxy (an address, or a network ADDRESS/BITS) whose "
                  "X-Forwarded-For names the client in the audit and the log; repeatable; "
                  "from any other peer the header is ignored");
  cmd->add_option("--plugin", *plugin,
                  "the plug-in library to load (default: libpgksi.so beside pgksi)");
  cmd->footer(
      "Prints \"listening on http://HOST:PORT\" once it listens (https with TLS; the real\n"
      "port for port 0), then one line a request on standard error: time, client address,\n"
      "user, method, path, status, milliseconds, request id. Listening beyond this machine\n"
      "without TLS prints a warning. Requests carry \"Authorization: Bearer TOKEN\"; each\n"
      "role includes the ones before it: viewer reads, operator runs and imports, approver\n"
      "posts and reopens, admin reads the audit (docs/serve.md lists the paths).\n"
      "SIGINT or SIGTERM stops it: the requests in flight are answered (a post or reopen\n"
      "among them is interrupted and stores nothing), and it exits with 0.\n"
      "Exit codes:\n"
      "  0  stopped by SIGINT or SIGTERM\n"
      "  1  failure: the address cannot be listened on, the plug-in does not load, the\n"
      "     database failed\n"
      "  2  refused: a bad --listen or --trusted-proxy, a certificate or key that cannot be\n"
      "     read, a database that is missing or of another schema");
  // Parsing only stores the handler. It reads both shared objects when it is called, after all
  // options have been filled in.
  cmd->callback([options, plugin, &handler] {
    handler = [options, plugin] { return Serve(*options, *plugin); };
  });
}

}  // namespace pgksi::cli
