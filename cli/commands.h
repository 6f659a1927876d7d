// cli/commands.h: the subcommands of pgksi.
//
// Each command lives in its own file and registers itself on the application
// with one Add*Command function. A command's handler returns the process's
// exit code; main() returns it.
#ifndef PGKSI_CLI_COMMANDS_H_
#define PGKSI_CLI_COMMANDS_H_

#include <CLI/CLI.hpp>

namespace pgksi::cli {

// Exit codes shared by every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;   // the program could not do its work
inline constexpr int kExitBadInput = 2;  // the input was refused; nothing was done
inline constexpr int kExitStopped = 3;   // the user ended the program at a stop message

// Set by a command when it is chosen; main() runs it after parsing.
using Handler = std::function<int()>;

void AddEvalCommand(CLI::App& app, Handler& handler);
void AddDemoCommand(CLI::App& app, Handler& handler);
void AddImportCommand(CLI::App& app, Handler& handler);
void AddExportCommand(CLI::App& app, Handler& handler);
void AddRunCommand(CLI::App& app, Handler& handler);
void AddPostCommand(CLI::App& app, Handler& handler);
void AddCaseCommand(CLI::App& app, Handler& handler);

}  // namespace pgksi::cli

#endif  // PGKSI_CLI_COMMANDS_H_
