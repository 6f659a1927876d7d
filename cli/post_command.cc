// pgksi post --db FILE --period CODE: the close of a payroll period.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "store/database.h"
#include "base/error.h"
#include "base/interrupt.h"
#include "store/journal_mode.h"
#include "posting/post.h"

namespace pgksi::cli {
namespace {

struct PostOptions {
  std::string db_path;
  std::string period;
};

int Post(const PostOptions& options) {
  payroll::InterruptHandlers interrupts;  // a signal rolls the post back (base/interrupt.h)
  return Guarded("post", [&] {
    std::string text;
    {
      payroll::Database db = payroll::Database::Open(options.db_path);
      // Reading commands started meanwhile see the database as committed.
      payroll::ReadersWhileWriting readers(db, true);
      text = payroll::FormatPostSummary(payroll::PostPeriod(db, options.period));
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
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
  cmd->footer(
      "In one transaction: each capital row lowers its loan's balance (SLD); the last\n"
      "deduction date (MSP.F_ULT_DSCTO) becomes the period's end for each loan that produced\n"
      "a row; the last interest date (MSP.F_ULT_INT) becomes the period's end for each loan\n"
      "whose interest the day-count method charged; the period is marked posted and can\n"
      "then be neither run nor posted again (docs/posting.md).\n"
      "Exit codes:\n"
      "  0  posted; the summary is on standard output\n"
      "  1  failure (the database is locked or failed); nothing changed\n"
      "  2  refused, nothing changed: an unknown period, one that is posted or was never\n"
      "     run, a capital row without its balance, or a database that is missing,\n"
      "     read-only or of another schema\n"
      "  130, 143  interrupted by SIGINT (Ctrl-C) or SIGTERM: nothing changed");
  cmd->callback([options, &handler] { handler = [options] { return Post(*options); }; });
}

}  // namespace pgksi::cli
