// pgksi explain --db FILE --period CODE --loan N_PRESTAMO [--run ID] [--json]
// pgksi explain CASE.json [--json]
// Why a period's amounts for a loan were what they were: one call of the
// diagnostic plug-in, and the figures it worked with at each rule.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "cli/case_file.h"
#include "cli/commands.h"
#include "commands/explain_command.h"
#include "explain/explanation.h"
#include "explain/observed_call.h"

namespace pgksi::cli {
namespace {

struct ExplainOptions {
  std::string case_path;
  std::string db_path;
  std::string period;
  std::string loan;
  std::optional<std::int64_t> run;
  bool json = false;
  std::string plugin_path;
};

int PrintExplanation(const ExplainOptions& o) {
  const bool from_case = !o.case_path.empty();
  const bool from_db = !o.db_path.empty() || !o.period.empty() || !o.loan.empty();
  if (from_case == from_db ||
      (from_db && (o.db_path.empty() || o.period.empty() || o.loan.empty()))) {
    std::fprintf(stderr,
                 "pgksi explain: give either CASE.json, or --db FILE with --period CODE and "
                 "--loan NUMBER\n");
    return kExitBadInput;
  }
  std::string plugin = o.plugin_path;
  if (plugin.empty()) plugin = payroll::DefaultDiagnosticPluginPath();
  if (plugin.empty()) {
    std::fprintf(stderr,
                 "pgksi explain: cannot find the folder of pgksi; give --plugin "
                 "libpgksi_explain.so\n");
    return kExitFailure;
  }
  return Guarded("explain", [&] {
    payroll::ExplainRequest request;
    if (from_case) {
      request.case_json = ReadCaseFile(o.case_path);
    } else {
      request.db = o.db_path;
      request.period = o.period;
      request.loan = o.loan;
      request.run = o.run;
    }
    request.plugin_path = plugin;
    const payroll::ExplainResult result = payroll::ExplainCommand(request);
    for (const std::string& note : result.notes) {
      std::fprintf(stderr, "pgksi explain: note: %s\n", note.c_str());
    }
    const payroll::Explanation& e = result.explanation;
    const std::string text = o.json ? payroll::ExplanationJson(e) : payroll::ExplanationText(e);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return ExitCode(result.status);
  });
}

}  // namespace

void AddExplainCommand(CLI::App& app, Handler& handler) {
  auto options = std::make_shared<ExplainOptions>();
  CLI::App* cmd = app.add_subcommand(
      "explain",
      "Why a loan's amounts in a period were what they were: each amount with the figures the "
      "plug-in worked it out from (the payment-due test, days, interest days and year base, "
      "factor, balance and its rounding, payment cap, mode V, the ledger's pending amounts, "
      "the premium's terms), read from one call of the diagnostic plug-in; nothing is written");
  cmd->add_option("CASE", options->case_path, "a case of pgksi eval (JSON; - reads standard input)");
  cmd->add_option("--db", options->db_path, "the payroll database (opened for reading)");
  cmd->add_option("--period", options->period, "the period (CPR.CODIGO)");
  cmd->add_option("--loan", options->loan, "the loan (MSP.N_PRESTAMO)");
  cmd->add_option("--run", options->run,
                  "the stored run of the period whose inputs to use (RUN.ID); default: its latest");
  cmd->add_flag("--json", options->json, "print the explanation as one JSON object (docs/explain.md)");
  cmd->add_option("--plugin", options->plugin_path,
                  "the diagnostic plug-in (default: libpgksi_explain.so beside pgksi, or in ../lib)");
  cmd->footer(
      "With --db the loan is taken as the period's stored run read it, or, when the period\n"
      "has no stored run, as the database holds it (as pgksi case gives it).\n"
      "Exit codes:\n"
      "  0  the explanation is on standard output\n"
      "  1  failure (the diagnostic plug-in could not be loaded, the database failed)\n"
      "  2  refused: an unknown period or loan, input that a run would reject, a run that\n"
      "     cannot be rebuilt, a case that is refused\n"
      "  3  the call ended at the stop message of a failed ledger query (shown up to there)");
  cmd->callback([options, &handler] { handler = [options] { return PrintExplanation(*options); }; });
}

}  // namespace pgksi::cli
