// pgksi case --db FILE --period CODE --loan N_PRESTAMO: one loan of a period
// as a case of pgksi eval.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "store/database.h"
#include "base/error.h"
#include "payroll/loan_reader.h"
#include "exchange/case_writer.h"

namespace pgksi::cli {
namespace {

struct CaseOptions {
  std::string db_path;
  std::string period;
  std::string loan;
};

int PrintCase(const CaseOptions& options) {
  return Guarded("case", [&] {
      payroll::Database db =
          payroll::Database::Open(options.db_path, {.mode = payroll::OpenMode::kRead});
      payroll::Transaction transaction(db, payroll::Transaction::Kind::kRead);
      payroll::LoanCaseReader reader(db);
      const payroll::PeriodCase period = reader.ReadPeriod(options.period);
      payroll::LoanCase loan = reader.ReadLoan(period, options.loan);
      std::vector<payroll::Problem> problems = period.problems;
      problems.insert(problems.end(), loan.problems.begin(), loan.problems.end());
      if (!problems.empty()) {
        for (const payroll::Problem& p : problems) {
          std::fprintf(stderr, "pgksi case: %s\n", p.Message().c_str());
        }
        std::fprintf(stderr, "pgksi case: a run would not calculate this loan; no case written\n");
        return kExitBadInput;
      }
      const std::string json = payroll::CaseJson(loan.host);
      transaction.Commit();
      std::fwrite(json.data(), 1, json.size(), stdout);
      std::fflush(stdout);
    return kExitOk;
  });
}

}  // namespace

void AddCaseCommand(CLI::App& app, Handler& handler) {
  auto options = std::make_shared<CaseOptions>();
  CLI::App* cmd = app.add_subcommand(
      "case",
      "Print one loan of a period as a case of pgksi eval, built from the database exactly as "
      "pgksi run fills the host for it: pgksi eval of the case gives the rows that the run "
      "stores");
  cmd->add_option("--db", options->db_path, "the payroll database")->required();
  cmd->add_option("--period", options->period, "the period (CPR.CODIGO)")->required();
  cmd->add_option("--loan", options->loan, "the loan (MSP.N_PRESTAMO)")->required();
  cmd->footer(
      "The case holds the loan's four records, its balances (SLD), the system variables\n"
      "(VSV), the variables of its capital concept (VCP) and its ledger rows (LIB).\n"
      "Exit codes:\n"
      "  0  the case is on standard output\n"
      "  1  failure (the database is locked or failed)\n"
      "  2  refused: an unknown period or loan, a loan of another payroll type, input that\n"
      "     a run would reject (each problem is named), or a database that is missing or\n"
      "     of another schema");
  cmd->callback([options, &handler] { handler = [options] { return PrintCase(*options); }; });
}

}  // namespace pgksi::cli
