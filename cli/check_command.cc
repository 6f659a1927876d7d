// pgksi check --db FILE [--period CODE]: the problems and warnings of a
// payroll (payroll/checks.h), without running anything.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/values.h"
#include "cli/commands.h"
#include "cli/summary_json.h"
#include "payroll/checks.h"
#include "payroll/loan_reader.h"
#include "store/database.h"

namespace pgksi::cli {
namespace {

struct CheckOptions {
  std::string db_path;
  std::string period;  // empty: the whole payroll
  bool json = false;
};

int Check(const CheckOptions& options) {
  return Guarded("check", [&] {
    payroll::Database db =
        payroll::Database::Open(options.db_path, {.mode = payroll::OpenMode::kRead});
    payroll::Transaction transaction(db, payroll::Transaction::Kind::kRead);
    std::vector<payroll::Problem> problems;
    std::optional<std::string> type;
    std::string scope = "the payroll";
    if (!options.period.empty()) {
      // The period's own rows as a run reads them, then its payroll type.
      payroll::LoanCaseReader reader(db);
      payroll::PeriodCase period = reader.ReadPeriod(options.period);
      problems = std::move(period.problems);
      type = period.payroll_type;
      scope = "payroll type " + payroll::Quoted(period.payroll_type) + " of period " +
              payroll::Quoted(period.code);
    }
    payroll::PayrollChecks checks = payroll::CheckPayroll(db, type);
    const std::vector<payroll::Problem> states = payroll::CheckPeriodStates(db, type);
    const std::vector<payroll::Problem> money = payroll::CheckMoney(db);
    checks.warnings.insert(checks.warnings.begin(), money.begin(), money.end());
    transaction.Commit();
    payroll::AddNewProblems(problems, checks.problems);
    payroll::AddNewProblems(problems, states);
    if (options.json) {
      std::optional<std::string> period;
      if (!options.period.empty()) period = options.period;
      const std::string text = CheckJson(period, problems, checks.warnings);
      std::fwrite(text.data(), 1, text.size(), stdout);
    } else {
      for (const payroll::Problem& p : problems) std::printf("problem: %s\n", p.Message().c_str());
      for (const payroll::Problem& w : checks.warnings) {
        std::printf("warning: %s\n", w.Message().c_str());
      }
    }
    std::fflush(stdout);
    std::fprintf(stderr, "pgksi check: %zu problem%s, %zu warning%s in %s\n", problems.size(),
                 problems.size() == 1 ? "" : "s", checks.warnings.size(),
                 checks.warnings.size() == 1 ? "" : "s", scope.c_str());
    return problems.empty() && checks.warnings.empty() ? kExitOk : kExitFailure;
  });
}

}  // namespace

void AddCheckCommand(CLI::App& app, Handler& handler) {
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
  cmd->callback([options, &handler] { handler = [options] { return Check(*options); }; });
}

}  // namespace pgksi::cli
