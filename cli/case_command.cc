// pgksi case --db FILE --period CODE --loan N_PRESTAMO [--run ID]: one loan
// of a period as a case of pgksi eval, as the period's stored run read it
// (input/run_inputs.h), or as the database holds it when the period has
// no stored run.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/validators.h"
#include "commands/case_command.h"
#include "exchange/case_writer.h"

namespace pgksi::cli {
namespace {

// `run` is optional, so that leaving --run out stays distinct from any number; the request passes
// that on unchanged.
struct CaseOptions {
  std::string db_path;
  std::string period;
  std::string loan;
  std::optional<std::int64_t> run;
};

// Standard output carries nothing but the case, so it can be redirected to a file or piped into
// pgksi eval. Problems and notes go to standard error.
int PrintCase(const CaseOptions& options) {
  return Guarded("case", [&] {
    payroll::CaseRequest request;
    request.db = options.db_path;
    request.period = options.period;
    request.loan = options.loan;
    request.run = options.run;
    const payroll::CaseResult result = payroll::CaseCommand(request);
    // A refusal returns before any JSON is made. Each problem gets its own line and a closing line
    // follows, so two problems give three lines on standard error and none on standard output.
    if (result.status == payroll::CommandStatus::kRefused) {
      for (const payroll::Problem& p : result.problems) {
        std::fprintf(stderr, "pgksi case: %s\n", p.Message().c_str());
      }
      std::fprintf(stderr, "pgksi case: a run would not calculate this loan; no case written\n");
      return ExitCode(result.status);
    }
    // Made before the notes are printed: if writing the loan as JSON throws, neither notes nor
    // half a case have gone out.
    const std::string json = payroll::CaseJson(result.loan);
    for (const std::string& note : result.notes) {
      std::fprintf(stderr, "pgksi case: note: %s\n", note.c_str());
    }
    std::fwrite(json.data(), 1, json.size(), stdout);
    std::fflush(stdout);
    return kExitOk;
  });
}

}  // namespace

void AddCaseCommand(CLI::App& app, Handler& handler) {
  // Shared between the option bindings, which write to it during parsing, and the handler, which
  // reads it afterwards; a local object would be gone by then.
  auto options = std::make_shared<CaseOptions>();
  CLI::App* cmd = app.add_subcommand(
      "case",
      "Print one loan of a period as a case of pgksi eval, exactly as the period's stored run "
      "read it (before the run's own writes and any later post, reopen or run): pgksi eval of "
      "the case gives the rows that the run stored for the loan. A period never run gives the "
      "loan as the database holds it, as pgksi run would fill the host for it now");
  cmd->add_option("--db", options->db_path, "the payroll database")->required();
  cmd->add_option("--period", options->period, "the period (CPR.CODIGO)")->required();
  cmd->add_option("--loan", options->loan, "the loan (MSP.N_PRESTAMO)")->required();
  // The range is checked while parsing, so --run 0 or --run -3 is turned down there and never
  // reaches CaseCommand. The upper bound is the largest value the field can hold.
  cmd->add_option("--run", options->run,
                  "the stored run of the period to rebuild (RUN.ID); default: its latest")
      ->check(WholeNumber(1, INT64_MAX));
  cmd->footer(
      "The case holds the loan's four records, its balances (SLD), the system variables\n"
      "(VSV), the variables of its capital concept (VCP) and its ledger rows (LIB).\n"
      "Exit codes:\n"
      "  0  the case is on standard output\n"
      "  1  failure (the database is locked or failed)\n"
      "  2  refused: an unknown period or loan, a loan of another payroll type, input that\n"
      "     a run would reject (each problem is named), a run that is not stored (its\n"
      "     period was run again) or of another period, a run that cannot be rebuilt (the\n"
      "     payroll was imported into after it: imports are not in the change log), or a\n"
      "     database that is missing or of another schema");
  // The inner lambda copies the pointer and not a reference to it, because the handler is called
  // after this callback has ended.
  cmd->callback([options, &handler] { handler = [options] { return PrintCase(*options); }; });
}

}  // namespace pgksi::cli
