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

#include "base/error.h"
#include "cli/case_file.h"
#include "cli/commands.h"
#include "run/shard_run.h"
#include "exchange/case_reader.h"
#include "explain/explanation.h"
#include "explain/observed_call.h"
#include "payroll/loan_reader.h"
#include "payroll/run_inputs.h"
#include "store/database.h"
#include "store/meta.h"

namespace pgksi::cli {
namespace {

// Holds either a case file or the database, period and loan. None of them is marked as required to
// the parser, as each is needed in one form of the command only; PrintExplanation checks the
// combination. The run is optional so that leaving it out differs from every ID.
struct ExplainOptions {
  std::string case_path;
  std::string db_path;
  std::string period;
  std::string loan;
  std::optional<std::int64_t> run;
  bool json = false;
  std::string plugin_path;
};

// The loan as the period's stored run read it, else as the database holds
// it (as `pgksi case` builds it), and how the payroll's money shows.
payroll::Loan LoanOfDatabase(const ExplainOptions& o, payroll::MoneyFormat& money) {
  payroll::Database db = payroll::Database::Open(o.db_path, {.mode = payroll::OpenMode::kRead});
  // One read transaction spans the money format, the loan and the shard lookup, so that the three
  // belong to the same state of the database while other processes may be writing.
  payroll::Transaction transaction(db, payroll::Transaction::Kind::kRead);
  // Handed back through the parameter, because the caller formats the amounts after this function
  // has closed the database.
  money = payroll::ReadMoneyFormat(db);
  std::vector<payroll::Problem> problems;
  // Problems with the loan's input are collected in the vector, so that the message below can name
  // all of them at once.
  payroll::LoanCase loan = payroll::LoanAsRunRead(db, o.period, o.loan, o.run, problems);
  if (!problems.empty()) {
    std::string message = "a run would not calculate this loan:";
    // Each problem adds a space, its message and a semicolon, and pop_back drops the last
    // semicolon. Problems A and B give "a run would not calculate this loan: A; B". The list is
    // known not to be empty here, so there is a semicolon to drop.
    for (const payroll::Problem& p : problems) message += " " + p.Message() + ";";
    message.pop_back();
    // As bad input this makes Guarded exit with 2. The throw skips the commit, which costs
    // nothing, since the transaction only reads.
    throw payroll::Error(payroll::ErrorKind::kBadInput, message);
  }
  // A note, not an error: the explanation still follows. It goes to standard error so that the
  // JSON on standard output stays parseable.
  if (const auto shard = payroll::UnstoredShardOfLoan(db, o.period, o.run, o.loan)) {
    std::fprintf(stderr,
                 "pgksi explain: note: loan %s is in shard %s of the period's run, which is not "
                 "stored yet: the run has no rows of it so far\n",
                 payroll::Quoted(o.loan).c_str(), payroll::ShardName(*shard).c_str());
  }
  transaction.Commit();
  // The explicit move is needed because host is a member: a return moves a whole local variable by
  // itself, but would copy a part of one.
  return std::move(loan.host);
}

// Checks the form of the command and finds the plug-in first; both failures print their own
// message and return without Guarded. The rest runs inside Guarded, which turns errors from the
// case, the database or the plug-in into exit codes.
int PrintExplanation(const ExplainOptions& o) {
  const bool from_case = !o.case_path.empty();
  const bool from_db = !o.db_path.empty() || !o.period.empty() || !o.loan.empty();
  // Equal flags mean that both sources were named or neither was. CASE.json with --loan gives true
  // and true and is refused; no arguments give false and false and are refused too. With --db
  // alone the flags differ, and the second test refuses it for the missing period and loan.
  if (from_case == from_db ||
      (from_db && (o.db_path.empty() || o.period.empty() || o.loan.empty()))) {
    std::fprintf(stderr,
                 "pgksi explain: give either CASE.json, or --db FILE with --period CODE and "
                 "--loan NUMBER\n");
    return kExitBadInput;
  }
  std::string plugin = o.plugin_path;
  // The default is the diagnostic library, not the one that eval loads: the figures are read from
  // what it reports during the call.
  if (plugin.empty()) plugin = payroll::DefaultDiagnosticPluginPath();
  if (plugin.empty()) {
    std::fprintf(stderr,
                 "pgksi explain: cannot find the folder of pgksi; give --plugin "
                 "libpgksi_explain.so\n");
    return kExitFailure;
  }
  return Guarded("explain", [&] {
    payroll::MoneyFormat money;  // a case: 2 decimals, no currency
    // The loan is read before the plug-in is loaded, so refused input is reported as such even
    // when the library could not be loaded. Only the database branch changes money; a case keeps
    // the initial format.
    const payroll::Loan loan =
        from_case ? payroll::ReadCase(ReadCaseFile(o.case_path)) : LoanOfDatabase(o, money);
    const payroll::DiagnosticPlugin diagnostic = payroll::LoadDiagnosticPlugin(plugin);
    // The call is made once and recorded. Explain then works from the loan, that record and the
    // money format, and is not handed the plug-in.
    const payroll::ObservedCall call = payroll::ObserveCall(loan, diagnostic);
    const payroll::Explanation e = payroll::Explain(loan, call, money);
    // The whole text is built before anything is written, so an exception while explaining or
    // formatting leaves standard output empty.
    const std::string text = o.json ? payroll::ExplanationJson(e) : payroll::ExplanationText(e);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    // A stopped call is not an Error: its explanation has been printed as far as it went, and only
    // the exit code tells the difference.
    return e.stopped ? kExitStopped : kExitOk;
  });
}

}  // namespace

void AddExplainCommand(CLI::App& app, Handler& handler) {
  // The shared pointer keeps the fields in place for the parser and, afterwards, for the handler.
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
  // Stays unset when left out, and the unset value is passed down as it is to the function that
  // reads the loan.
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
