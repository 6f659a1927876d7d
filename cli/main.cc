// pgksi: the payroll engine around the PGKSI loan deduction plug-in.
#include <cstdio>
#include <exception>
#include <new>

#include "base/work_stored.h"
#include "cli/commands.h"

namespace {

// A failure outside a command's own error epilogue (setting up the commands,
// parsing, a command's set-up before its work): after a commit the work
// stands, and a warning says so. Allocates nothing.
int Failed(const char* what) {
  if (const char* stored = pgksi::payroll::WorkStored()) {
    std::fprintf(stderr, "pgksi: warning: %s after the work was stored (%s); nothing is lost\n",
                 what, stored);
    return pgksi::cli::kExitOk;
  }
  std::fprintf(stderr, "pgksi: %s\n", what);
  return pgksi::cli::kExitFailure;
}

int Main(int argc, char** argv) {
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
  return handler ? handler() : pgksi::cli::kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    return Failed("out of memory");
  } catch (const std::exception& e) {
    return Failed(e.what());
  }
}
