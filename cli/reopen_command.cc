// pgksi reopen --db FILE --period CODE: the latest post of a payroll type
// undone.
#include <cstdio>
#include <memory>
#include <string>

#include "base/interrupt.h"
#include "cli/commands.h"
#include "store/journal_mode.h"
#include "store/database.h"
#include "base/error.h"
#include "posting/reopen.h"
#include "posting/summary_json.h"
#include "store/actor.h"

namespace pgksi::cli {
namespace {

struct ReopenOptions {
  std::string db_path;
  std::string period;
  bool json = false;
};

int Reopen(const ReopenOptions& options) {
  payroll::InterruptHandlers interrupts;  // a signal rolls the reopen back (base/interrupt.h)
  return Guarded("reopen", [&] {
    std::string text;
    {
      payroll::Database db = payroll::Database::Open(options.db_path);
      // Reading commands started meanwhile see the database as committed.
      payroll::ReadersWhileWriting readers(db, true);
      const payroll::Actor actor = payroll::CommandLineActor();
      const payroll::ReopenSummary summary = payroll::ReopenPeriod(db, options.period, &actor);
      text = options.json ? payroll::ReopenSummaryJson(summary)
                          : payroll::FormatReopenSummary(summary);
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return kExitOk;
  });
}

}  // namespace

void AddReopenCommand(CLI::App& app, Handler& handler) {
  auto options = std::make_shared<ReopenOptions>();
  CLI::App* cmd = app.add_subcommand(
      "reopen",
      "Undo the latest post of a payroll type: put back every value it changed and make the "
      "period open again");
  cmd->add_option("--db", options->db_path, "the payroll database")->required();
  cmd->add_option("--period", options->period, "the posted period to reopen (CPR.CODIGO)")
      ->required();
  cmd->add_flag("--json", options->json,
                "print the summary as one JSON object (docs/cli.md), for scripts");
  cmd->footer(
      "In one transaction: every balance (SLD.SALDO) and date (MSP.F_ULT_DSCTO, F_ULT_INT)\n"
      "that the period's post replaced is put back, the last first, from the change log\n"
      "(CHANGE_LOG rows POST.LOG_FIRST to LOG_LAST), and logged again as a reopen; the POST\n"
      "row is deleted, the period is marked open and the payroll's change count advances,\n"
      "so the period is run again before it is posted again (docs/posting.md).\n"
      "Only the latest posted period of its payroll type can be reopened. The reopen is\n"
      "recorded in the audit (pgksi audit), reopened or not.\n"
      "Exit codes:\n"
      "  0  reopened; the summary is on standard output\n"
      "  1  failure (the database is locked or failed); nothing changed\n"
      "  2  refused, nothing changed: an unknown period, one that is not posted, one with a\n"
      "     later posted period of its payroll type, a post without its change log, a value\n"
      "     changed since the post, or a database that is missing, read-only or of another\n"
      "     schema");
  cmd->callback([options, &handler] { handler = [options] { return Reopen(*options); }; });
}

}  // namespace pgksi::cli
