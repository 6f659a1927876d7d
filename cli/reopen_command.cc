// pgksi reopen --db FILE --period CODE: the latest post of a payroll type
// undone.
#include <cstdio>
#include <memory>
#include <string>

#include "base/interrupt.h"
#include "cli/commands.h"
#include "commands/post_command.h"
#include "store/actor.h"

namespace pgksi::cli {
namespace {

// Provides the reopen subcommand: parsed options become a ReopenRequest, ReopenCommand does the
// work, and the summary it returns is printed. AddReopenCommand ties the options to a shared
// ReopenOptions and leaves a closure in handler; Reopen runs once that closure is called. Undoing
// a post and merely marking a period open share this one path, told apart by a flag in the request
// and another in the summary.
struct ReopenOptions {
  std::string db_path;
  std::string period;
  bool json = false;
  bool mark_open = false;
  bool quiet = false;  // -q: no summary on standard output
};

int Reopen(const ReopenOptions& options) {
  payroll::InterruptHandlers interrupts;  // a signal rolls the reopen back (base/interrupt.h)
  return Guarded("reopen", [&] {
    const payroll::Actor actor = payroll::CommandLineActor();
    payroll::ReopenRequest request;
    request.db = options.db_path;
    request.period = options.period;
    // Passed on as given, with no check here that the period suits it; the outcome comes back in
    // summary.marked_open_only.
    request.mark_open = options.mark_open;
    request.actor = &actor;
    // The format follows what the summary reports, not the --mark-open option: --json with
    // marked_open_only true prints the plain text, --json with it false prints the JSON object.
    // Without --json the text is used in both cases.
    const payroll::ReopenSummary summary = payroll::ReopenCommand(request);
    // --mark-open has its lines of text alone.
    const std::string text = options.json && !summary.marked_open_only
                                 ? payroll::ReopenSummaryJson(summary)
                                 : payroll::FormatReopenSummary(summary);
    if (!options.quiet) std::fwrite(text.data(), 1, text.size(), stdout);
    // Pushes the buffered summary out before the exit code goes back to the caller.
    std::fflush(stdout);
    return kExitOk;
  });
}

}  // namespace

void AddReopenCommand(CLI::App& app, Handler& handler) {
  // Shared ownership is needed because the parser writes into these fields after this function has
  // returned, and the handler reads them later still.
  auto options = std::make_shared<ReopenOptions>();
  CLI::App* cmd = app.add_subcommand(
      "reopen",
      "Undo the latest post of a payroll type: put back every value it changed and make the "
      "period open again");
  cmd->add_option("--db", options->db_path, "the payroll database")->required();
  cmd->add_option("--period", options->period, "the posted period to reopen (CPR.CODIGO)")
      ->required();
  AddQuietFlag(cmd, options->quiet);
  cmd->add_flag("--mark-open", options->mark_open,
                "for a period marked posted that no post carried (no POST row: marked posted "
                "by an import, or by other means): mark it open and change nothing else");
  cmd->add_flag("--json", options->json,
                "print the summary as one JSON object (docs/cli.md), for scripts");
  cmd->footer(
      "In one transaction: every balance (SLD.SALDO) and date (MSP.F_ULT_DSCTO, F_ULT_INT)\n"
      "that the period's post replaced is put back, the last first, from the change log\n"
      "(CHANGE_LOG rows POST.LOG_FIRST to LOG_LAST), and logged again as a reopen; the POST\n"
      "row is deleted, the period is marked open and the payroll's change count advances,\n"
      "so the period is run again before it is posted again (docs/posting.md).\n"
      "Only the latest posted period of its payroll type can be reopened. A period that POST\n"
      "holds a post of is reopened even when CPR says it is open already.\n"
      "--mark-open is for a period posted without a POST row whose loans no post carried\n"
      "(pgksi check names it): it marks the period open, puts nothing back and advances the\n"
      "change count; it refuses a period with a post in POST, which a plain reopen undoes.\n"
      "The reopen is recorded in the audit (pgksi audit), reopened or not.\n"
      "Exit codes:\n"
      "  0  reopened; the summary is on standard output\n"
      "  1  failure (the database is locked or failed); nothing changed\n"
      "  2  refused, nothing changed: an unknown period, one that is not posted, one with a\n"
      "     later posted period of its payroll type, a post without its change log, a value\n"
      "     changed since the post, or a database that is missing, read-only or of another\n"
      "     schema\n"
      "  4  outcome unknown: the connection to the server was lost as the reopen was\n"
      "     committed and no server could tell whether it was; pgksi periods shows it");
  // The outer closure runs as part of the parse and only fills handler; the inner one dereferences
  // options when it is called, so it works on the parsed values and not on the defaults present at
  // registration.
  cmd->callback([options, &handler] { handler = [options] { return Reopen(*options); }; });
}

}  // namespace pgksi::cli
