// pgksi post --db FILE --period CODE: the close of a payroll period.
#include <cstdio>
#include <memory>
#include <string>

#include "base/interrupt.h"
#include "cli/commands.h"
#include "commands/post_command.h"
#include "store/actor.h"

namespace pgksi::cli {
namespace {

// Registers the post subcommand and turns its parsed options into one PostCommand call whose
// summary goes to standard output. AddPostCommand binds the options to fields of a shared
// PostOptions, which the parser fills. The subcommand's callback then only stores a closure in the
// caller's handler; Post runs when that handler is called, so parsing has to come first. Post
// copies the options into a request, adds the actor and formats the result as text or JSON.
struct PostOptions {
  std::string db_path;
  std::string period;
  bool accept_rejected = false;
  bool json = false;
  bool quiet = false;  // -q: no summary on standard output
};

int Post(const PostOptions& options) {
  // Declared outside the Guarded call, so it is destroyed only after Guarded has returned and
  // stays in place for both the post and the writing of its summary.
  payroll::InterruptHandlers interrupts;  // a signal rolls the post back (base/interrupt.h)
  return Guarded("post", [&] {
    const payroll::Actor actor = payroll::CommandLineActor();
    payroll::PostRequest request;
    request.db = options.db_path;
    request.period = options.period;
    request.accept_rejected = options.accept_rejected;
    // The request holds only the address, so actor has to be a named local that outlives the
    // PostCommand call; a temporary would leave the pointer dangling.
    request.actor = &actor;
    const payroll::PostSummary summary = payroll::PostCommand(request);
    const std::string text =
        options.json ? payroll::PostSummaryJson(summary) : payroll::FormatPostSummary(summary);
    // Quiet guards the output alone: with -q and --json together the period is still posted and
    // the JSON is still built, but nothing is printed. Writing by size, not through printf, keeps
    // a percent sign in the text from being read as a format.
    if (!options.quiet) std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return kExitOk;
  });
}

}  // namespace

void AddPostCommand(CLI::App& app, Handler& handler) {
  auto options = std::make_shared<PostOptions>();
  CLI::App* cmd = app.add_subcommand(
      "post",
      "Post a payroll period, as a payroll close does: carry its stored run into the loans and "
      "make it final");
  cmd->add_option("--db", options->db_path, "the payroll database")->required();
  cmd->add_option("--period", options->period, "the period to post (CPR.CODIGO)")->required();
  cmd->add_flag("--accept-rejected", options->accept_rejected,
                "post a run that left loans out for bad input (RUN.REJECTED); the summary lists "
                "them, and they keep their balances and dates");
  AddQuietFlag(cmd, options->quiet);
  cmd->add_flag("--json", options->json,
                "print the summary as one JSON object (docs/cli.md), for scripts");
  cmd->footer(
      "In one transaction: each capital row lowers its loan's balance (SLD), rounded half\n"
      "away from zero to the currency's minor units (META money_decimals, 2 by default);\n"
      "the last deduction date (MSP.F_ULT_DSCTO) becomes the period's end for each loan\n"
      "that produced a row; the last interest date (MSP.F_ULT_INT) becomes the period's\n"
      "end for each loan whose interest the day-count method charged; every value replaced\n"
      "is logged (CHANGE_LOG) for pgksi reopen; the period is marked posted and can then be\n"
      "neither run nor posted again until it is reopened (docs/posting.md).\n"
      "The periods of a payroll type are posted in date order, each from a run made after\n"
      "the payroll's last change (import, post or reopen). The summary lists, 20 named and\n"
      "all counted, the rejected loans, the balances left between 0 and 1 (the plug-in\n"
      "rounds balances to whole units and never clears them) and the balances taken below\n"
      "0; result rows are posted as they are. With four-eyes on (pgksi config), nobody\n"
      "who stored the run or a shard of it may post it. The post is recorded in the audit\n"
      "(pgksi audit), posted or not.\n"
      "Exit codes:\n"
      "  0  posted; the summary is on standard output\n"
      "  1  failure (the database is locked or failed); nothing changed\n"
      "  2  refused, nothing changed: an unknown period, one that is posted or was never\n"
      "     run, one with an earlier period of its payroll type still open, a stale run\n"
      "     (run the period again), a run with rejected loans without --accept-rejected,\n"
      "     a capital row without its balance, a post that four-eyes refuses (naming who\n"
      "     stored the run), or a database that is missing, read-only or of another schema\n"
      "  4  outcome unknown: the connection to the server was lost as the post was\n"
      "     committed and no server could tell whether it was; pgksi periods shows it\n"
      "  130, 143  interrupted by SIGINT (Ctrl-C) or SIGTERM: nothing changed");
  // The inner closure copies the shared pointer, which keeps the options alive after
  // AddPostCommand returns; handler is captured by reference and must still exist when the parser
  // runs this callback.
  cmd->callback([options, &handler] { handler = [options] { return Post(*options); }; });
}

}  // namespace pgksi::cli
