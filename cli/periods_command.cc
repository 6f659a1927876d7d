// pgksi periods --db FILE [--type CODE]: the periods of a payroll, with
// their latest run and post.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "run/periods.h"
#include "run/periods_json.h"
#include "store/database.h"

namespace pgksi::cli {
namespace {

// Lists the payroll periods of a database, as a table or as JSON. AddPeriodsCommand binds the
// options to a shared PeriodsOptions and, when the command is parsed, stores a handler that Main
// calls afterwards. ListPeriods then opens the database for reading, fetches the periods, turns
// them into one text and writes it to standard output.
struct PeriodsOptions {
  std::string db_path;
  std::string payroll_type;  // empty: every type
  bool json = false;
};

int ListPeriods(const PeriodsOptions& options) {
  return Guarded("periods", [&] {
    payroll::Database db =
        payroll::Database::Open(options.db_path, {.mode = payroll::OpenMode::kRead});
    // An empty type becomes nullopt, meaning no filter, so --type "" lists the same periods as
    // leaving the option out.
    const std::optional<std::string> type =
        options.payroll_type.empty() ? std::nullopt : std::optional(options.payroll_type);
    const std::vector<payroll::PeriodStatus> periods = payroll::ListPeriods(db, type);
    // The whole text is built before the first byte is written, so an exception up to here leaves
    // standard output empty.
    const std::string text = options.json ? payroll::PeriodsJson(periods) : payroll::FormatPeriods(periods);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return kExitOk;
  });
}

}  // namespace

void AddPeriodsCommand(CLI::App& app, Handler& handler) {
  // Held by the callback and then by the handler as well, since both are used after this function
  // has returned.
  auto options = std::make_shared<PeriodsOptions>();
  CLI::App* cmd = app.add_subcommand(
      "periods",
      "List the payroll periods (by payroll type, then start date) with their dates, state, "
      "latest run and post");
  cmd->add_option("--db", options->db_path, "the payroll database")->required();
  cmd->add_option("--type", options->payroll_type,
                  "only the periods of this payroll type (TNM.CODIGO)");
  cmd->add_flag("--json", options->json,
                "print the periods as one JSON object (docs/cli.md), for scripts");
  cmd->footer(
      "RUN is the latest run of the period (the one that post and export results take), RUN AT\n"
      "when it finished, then its loans, result rows, loans held back (installment not yet\n"
      "due; pgksi report lists them), rejected loans and warnings; POSTED AT\n"
      "and POSTED RUN are the post in effect. SHARDS is the run's shards stored of all\n"
      "(pgksi run --shard I/N): \"3/3\" for a complete run, \"1/3 missing 2,3\" while some are\n"
      "not stored (post waits for them; the counts are those of the shards stored). A period\n"
      "never run or not posted shows \"-\".\n"
      "It reads what is committed, also while a run or a post writes.\n"
      "Exit codes:\n"
      "  0  the table is on standard output\n"
      "  1  failure (the database failed)\n"
      "  2  refused: an unknown payroll type, or a database that is missing or of another\n"
      "     schema");
  // The inner lambda copies the shared pointer, so the options are read when the handler runs,
  // with parsing complete.
  cmd->callback([options, &handler] { handler = [options] { return ListPeriods(*options); }; });
}

}  // namespace pgksi::cli
