// pgksi: the payroll engine around the PGKSI loan deduction plug-in.
#include <cstdio>
#include <exception>

#include "cli/commands.h"

int main(int argc, char** argv) {
  CLI::App app{"pgksi: loan deductions of a payroll, calculated by the PGKSI plug-in"};
  app.require_subcommand(1);
  app.footer(
      "Exit codes: 0 success; 1 failure (the message says what failed); 2 input refused, "
      "nothing done; 3 ended by the user at a stop message; 130 interrupted by SIGINT, 143 by "
      "SIGTERM (nothing stored).");

  pgksi::cli::Handler handler;
  pgksi::cli::AddEvalCommand(app, handler);
  pgksi::cli::AddDemoCommand(app, handler);
  pgksi::cli::AddImportCommand(app, handler);
  pgksi::cli::AddExportCommand(app, handler);
  pgksi::cli::AddRunCommand(app, handler);
  pgksi::cli::AddPostCommand(app, handler);
  pgksi::cli::AddReopenCommand(app, handler);
  pgksi::cli::AddCaseCommand(app, handler);
  pgksi::cli::AddCheckCommand(app, handler);
  pgksi::cli::AddPeriodsCommand(app, handler);
  pgksi::cli::AddScheduleCommand(app, handler);
  pgksi::cli::AddExplainCommand(app, handler);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : pgksi::cli::kExitBadInput;
  }
  try {
    return handler ? handler() : pgksi::cli::kExitFailure;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pgksi: %s\n", e.what());
    return pgksi::cli::kExitFailure;
  }
}
