// pgksi eval CASE.json [--plugin PATH]: one loan through the plug-in.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "call/plugin.h"
#include "cli/case_file.h"
#include "cli/commands.h"
#include "commands/eval_command.h"
#include "commands/eval_outcome.h"

namespace pgksi::cli {
namespace {

// The two arguments of the command. An empty plugin_path means that RunEval looks for the library
// itself.
struct EvalOptions {
  std::string case_path;
  std::string plugin_path;
};

// Works in two guarded steps, reading the case and then calling the plug-in, with the choice of
// the library between them. A case that cannot be read therefore ends the command before any
// plug-in is looked for.
int RunEval(const EvalOptions& options) {
  std::string text;
  // A guarded body can return only an exit code, so the text comes out through the captured
  // variable. kExitOk is 0, hence any nonzero code means that Guarded has already printed the
  // failure, and it is passed on as it is.
  if (int code = Guarded("eval", [&] {
        text = ReadCaseFile(options.case_path);
        return kExitOk;
      })) {
    return code;
  }
  std::string plugin = options.plugin_path;
  if (plugin.empty()) {
    plugin = payroll::DefaultPluginPath();
    if (plugin.empty()) {
      std::fprintf(stderr,
                   "pgksi eval: cannot find the folder of pgksi; name the plug-in with --plugin\n");
      return kExitFailure;
    }
  }
  return Guarded("eval", [&] {
    const payroll::EvalResult result =
        payroll::EvalCommand({.case_json = text, .plugin_path = plugin});
    // The outcome is printed whatever the status, and only then turned into the exit code: a case
    // that stopped at the alert still shows what happened up to there, and ends with 3.
    const std::string out = eval::FormatOutcome(result.outcome);
    // Written by length, not as a format string, so a percent sign in the JSON comes out
    // unchanged.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return ExitCode(result.status);
  });
}

}  // namespace

void AddEvalCommand(CLI::App& app, Handler& handler) {
  // Must outlive this function: the parser fills it later, and RunEval reads it later still.
  auto options = std::make_shared<EvalOptions>();
  CLI::App* cmd = app.add_subcommand(
      "eval",
      "Evaluate one loan case: set up an in-memory host from CASE, call PGKSI once and print "
      "what it did (result rows, trace, loan fields, host calls) as one JSON object");
  cmd->add_option("CASE", options->case_path, "the case, a JSON file; - reads standard input")
      ->required();
  cmd->add_option("--plugin", options->plugin_path,
                  "the plug-in library to load (default: libpgksi.so beside pgksi)");
  cmd->footer(
      "Exit codes:\n"
      "  0  evaluated; the output is on standard output\n"
      "  1  the plug-in could not be loaded, or another failure\n"
      "  2  the case was refused (the message names the key and the problem)\n"
      "  3  stopped at the alert: the case answered \"stop\"; the output shows what happened "
      "until then");
  cmd->callback([&handler, options] { handler = [options] { return RunEval(*options); }; });
}

}  // namespace pgksi::cli
