// pgksi case --db FILE --period CODE --loan N_PRESTAMO [--run ID]: one loan
// of a period as a case of pgksi eval, as the period's stored run read it
// (payroll/run_inputs.h), or as the database holds it when the period has
// no stored run.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "run/shard_run.h"
#include "cli/validators.h"
#include "store/database.h"
#include "base/error.h"
#include "payroll/loan_reader.h"
#include "payroll/run_inputs.h"
#include "exchange/case_writer.h"

namespace pgksi::cli {
namespace {

// Written by the parser while it reads the command line and read by PrintCase afterwards.
struct CaseOptions {
  std::string db_path;
  std::string period;
  std::string loan;
  // Optional, so that leaving out --run stays distinct from any ID.
  std::optional<std::int64_t> run;
};

// Does all the database work before it writes to standard output, so a refusal or an error on the
// way leaves standard output empty.
int PrintCase(const CaseOptions& options) {
  return Guarded("case", [&] {
    payroll::Database db =
        payroll::Database::Open(options.db_path, {.mode = payroll::OpenMode::kRead});
    // Spans both LoanAsRunRead and UnstoredShardOfLoan, so that the case and the note on its shard
    // come from the same view of the database.
    payroll::Transaction transaction(db, payroll::Transaction::Kind::kRead);
    std::vector<payroll::Problem> problems;
    payroll::LoanCase loan =
        payroll::LoanAsRunRead(db, options.period, options.loan, options.run, problems);
    // Problems are collected rather than thrown, so the user sees each of them in one go. The
    // early return skips Commit, which loses nothing because the transaction only reads.
    if (!problems.empty()) {
      for (const payroll::Problem& p : problems) {
        std::fprintf(stderr, "pgksi case: %s\n", p.Message().c_str());
      }
      std::fprintf(stderr, "pgksi case: a run would not calculate this loan; no case written\n");
      return kExitBadInput;
    }
    const std::string json = payroll::CaseJson(loan.host);
    // Goes to standard error and leaves the exit code at 0, so that standard output holds nothing
    // but JSON and can be piped into pgksi eval.
    if (const auto shard =
            payroll::UnstoredShardOfLoan(db, options.period, options.run, options.loan)) {
      std::fprintf(stderr,
                   "pgksi case: note: loan %s is in shard %s of the period's run, which is not "
                   "stored yet: the run has no rows of it so far\n",
                   payroll::Quoted(options.loan).c_str(), payroll::ShardName(*shard).c_str());
    }
    transaction.Commit();
    // Written by length and not as a printf format, so a '%' in the loan's data comes out
    // unchanged.
    std::fwrite(json.data(), 1, json.size(), stdout);
    std::fflush(stdout);
    return kExitOk;
  });
}

}  // namespace

// The options are shared because parsing fills them after this function has returned; a local
// object would be gone by then.
void AddCaseCommand(CLI::App& app, Handler& handler) {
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
  // The callback only stores the work and main() runs it after parsing. The inner lambda copies
  // the shared pointer and so keeps the options alive until then.
  cmd->callback([options, &handler] { handler = [options] { return PrintCase(*options); }; });
}

}  // namespace pgksi::cli
