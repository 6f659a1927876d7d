// pgksi check --db FILE [--period CODE]: the problems and warnings of a
// payroll (input/checks.h), without running anything.
#include <cstdio>
#include <memory>
#include <string>

#include "base/values.h"
#include "cli/commands.h"
#include "commands/check_command.h"
#include "input/checks.h"

namespace pgksi::cli {
namespace {

struct CheckOptions {
  std::string db_path;
  std::string period;  // empty: the whole payroll
  bool json = false;
};

// Finding problems is a normal result here, not an error: the list is printed in full either way,
// and the status of the result alone decides the exit code.
int Check(const CheckOptions& options) {
  return Guarded("check", [&] {
    payroll::CheckRequest request;
    request.db = options.db_path;
    // Left unset for an empty text, which makes CheckCommand look at the whole payroll instead of
    // a period whose code is empty.
    if (!options.period.empty()) request.period = options.period;
    const payroll::CheckResult result = payroll::CheckCommand(request);
    const std::string text = options.json ? payroll::CheckJson(result) : payroll::CheckText(result);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushed before the counts are written, so that they come after the list when both streams go
    // to the same terminal or file.
    std::fflush(stdout);
    // The counts go to standard error with --json too, which leaves standard output as one JSON
    // object that a script can parse whole.
    std::fprintf(stderr, "pgksi check: %s\n", payroll::CheckCounts(result).c_str());
    return ExitCode(result.status);
  });
}

}  // namespace

void AddCheckCommand(CLI::App& app, Handler& handler) {
  // The options bind to fields of this object, and parsing fills them once this function is over,
  // so it lives on the heap with the callback as an owner.
  auto options = std::make_shared<CheckOptions>();
  CLI::App* cmd = app.add_subcommand(
      "check",
      "Print the problems (rows that refuse a run) and warnings (rows that are likely wrong) "
      "of a payroll database, one per line, without running anything");
  cmd->add_option("--db", options->db_path, "the payroll database")->required();
  cmd->add_option("--period", options->period,
                  "check only what a run of this period checks: its own rows and the periods "
                  "and loans of its payroll type (default: the whole payroll)");
  cmd->add_flag("--json", options->json,
                "print the problems and warnings as one JSON object (docs/cli.md) instead "
                "of lines, for scripts");
  // The rate limit in the help comes from kHighestPlausibleRate, so the text follows when that
  // constant changes. The first piece has to be a std::string: the literals on either side of the
  // number are then joined to it with +. Literals that merely stand next to each other are joined
  // by the compiler.
  cmd->footer(std::string(
      "Problems, which refuse a run of the payroll type (and an import that makes them):\n"
      "  a period date that is not a calendar date; a period that ends before it starts\n"
      "  (CPR F_FIN < F_INI); two periods of one payroll type that share a day.\n"
      "Problems of the lifecycle, which check alone names (a run goes on): a period open\n"
      "while POST holds its post, or posted without a POST row; each names the commands\n"
      "that bring it back (docs/posting.md).\n"
      "Warnings, which a run tells, counts and stores in WARNING, and goes past:\n"
      "  a loan without a balance row (SLD) for the capital concept of its concept;\n"
      "  an installment mode (MSP TP_CUOTA) other than A or V;\n"
      "  a yearly rate (MSP TASA) above ") +
      payroll::FormatReal(payroll::kHighestPlausibleRate) +
      " (per cent);\n"
      "  an installment (MSP CUOTA) of 0 or less;\n"
      "  an insured loan (MSP TASA_SEG > 0) of a payroll type whose DIV_SEG is 0;\n"
      "  a gap of one day or more between a period's F_FIN and the F_INI of the next\n"
      "  period of its payroll type.\n"
      "And one that only check tells: a META currency that is not an ISO 4217 code, or a\n"
      "META money_decimals other than its currency's minor units.\n"
      "Each line is 'problem: ' or 'warning: ', then table, key, column and why\n"
      "(docs/checks.md); the counts follow on standard error.\n"
      "Exit codes:\n"
      "  0  no problem and no warning\n"
      "  1  a problem or a warning (or a failure: the database is locked or failed)\n"
      "  2  refused: an unknown period, or a database that is missing or of another schema");
  // Choosing the subcommand only records what to do. No database is opened during parsing, so a
  // mistake elsewhere on the command line is reported before the check starts.
  cmd->callback([options, &handler] { handler = [options] { return Check(*options); }; });
}

}  // namespace pgksi::cli
