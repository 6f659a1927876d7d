// cli/commands.h: the subcommands of pgksi.
//
// Each command lives in its own file and registers itself on the application
// with one Add*Command function. A command's handler returns the process's
// exit code; main() returns it.
#ifndef PGKSI_CLI_COMMANDS_H_
#define PGKSI_CLI_COMMANDS_H_

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

#include "base/error.h"
#include "commands/status.h"

namespace pgksi::cli {

// Exit codes shared by every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;   // the program could not do its work
inline constexpr int kExitBadInput = 2;  // the input was refused; nothing was done
inline constexpr int kExitStopped = 3;   // the user ended the program at a stop message
// The connection was lost as the work was committed, and no server could be
// reached to tell whether it was stored (ErrorKind::kOutcomeUnknown).
inline constexpr int kExitOutcomeUnknown = 4;
inline constexpr int kExitInterrupted = 130;  // SIGINT (128 + 2); nothing was stored
inline constexpr int kExitTerminated = 143;   // SIGTERM (128 + 15); nothing was stored

// The exit codes as `pgksi help` and docs/cli.md list them.
struct ExitCodeMeaning {
  int code;
  const char* meaning;
};
inline constexpr ExitCodeMeaning kExitCodes[] = {
    {kExitOk, "success: the work is done (stored, written or printed)"},
    {kExitFailure,
     "failure: the program could not do its work (the plug-in did not load, the database is "
     "locked or failed, a file cannot be written); check: problems or warnings were found"},
    {kExitBadInput,
     "refused, nothing changed: a bad command line, an unknown period, loan or table, input "
     "that the command does not take, a database that is missing or of another schema"},
    {kExitStopped, "stopped by the user at a stop message; nothing was stored"},
    {kExitOutcomeUnknown,
     "outcome unknown: the connection to the server was lost as the work was committed and no "
     "server could be reached to tell whether it was stored; pgksi periods and pgksi export "
     "show whether it was"},
    {kExitInterrupted, "interrupted by SIGINT (Ctrl-C); nothing was stored"},
    {kExitTerminated, "ended by SIGTERM; nothing was stored"},
};

// The exit code of a command that ended with `status`: kExitOk,
// kExitFailure for a check that found something, kExitBadInput, kExitStopped.
int ExitCode(payroll::CommandStatus status);

// The environment variable that names the payroll database when --db is
// left out.
inline constexpr const char* kDatabaseVariable = "PGKSI_DB";

// Runs `body`, the work of the command `name` ("run"), and returns its exit
// code. The one error epilogue of every command: an Error that `body`
// throws is printed as "pgksi NAME: what failed" on standard error and
// becomes kExitBadInput when it refused the input, kExitFailure otherwise;
// `afterwards`, when given, then adds what the command left undone. An
// interrupt (ErrorKind::kInterrupted) is one line, "pgksi NAME: interrupted
// (SIGINT); nothing was stored", and kExitInterrupted or kExitTerminated. A
// commit whose outcome is unknown (ErrorKind::kOutcomeUnknown) is its message
// alone, without `afterwards`, which would say that nothing was done, and
// kExitOutcomeUnknown. When `body` succeeds after a commit whose reply was
// lost and which the store found committed, a note on standard error says so.
int Guarded(const char* name, const std::function<int()>& body,
            const std::function<void(const payroll::Error&)>& afterwards = nullptr);

// The plug-in to load for the command `name`: `given`, or libpgksi.so beside
// pgksi. Empty, with the message printed, when pgksi's folder is unknown.
std::string PluginPath(const char* name, const std::string& given);

// Adds -q/--quiet to a command that prints a summary: set, the command
// prints none on standard output (messages and warnings still go to
// standard error, and the exit code tells the outcome).
void AddQuietFlag(CLI::App* cmd, bool& quiet);

// Set by a command when it is chosen; main() runs it after parsing.
using Handler = std::function<int()>;

void AddEvalCommand(CLI::App& app, Handler& handler);
void AddDemoCommand(CLI::App& app, Handler& handler);
void AddImportCommand(CLI::App& app, Handler& handler);
void AddExportCommand(CLI::App& app, Handler& handler);
void AddRunCommand(CLI::App& app, Handler& handler);
void AddPostCommand(CLI::App& app, Handler& handler);
void AddReopenCommand(CLI::App& app, Handler& handler);
void AddCaseCommand(CLI::App& app, Handler& handler);
void AddCheckCommand(CLI::App& app, Handler& handler);
void AddPeriodsCommand(CLI::App& app, Handler& handler);
void AddScheduleCommand(CLI::App& app, Handler& handler);
void AddExplainCommand(CLI::App& app, Handler& handler);
void AddReportCommand(CLI::App& app, Handler& handler);
// The service and who may use it.
void AddServeCommand(CLI::App& app, Handler& handler);
void AddTokenCommand(CLI::App& app, Handler& handler);
void AddConfigCommand(CLI::App& app, Handler& handler);
void AddAuditCommand(CLI::App& app, Handler& handler);

}  // namespace pgksi::cli

#endif  // PGKSI_CLI_COMMANDS_H_
