// pgksi audit --db DB [--since T] [--period P] [--user U] [--json]: the
// audit trail (store/audit.h).
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "commands/audit_command.h"

namespace pgksi::cli {
namespace {

// Filled when the command line is parsed. An empty text means that the option was not given.
struct AuditOptions {
  std::string db_path;
  std::string since;
  std::string period;
  std::string user;
  bool json = false;
};

int Audit(const AuditOptions& o) {
  return Guarded("audit", [&] {
    payroll::AuditRequest request;
    request.db = o.db_path;
    // A filter field is set only for a text that is not empty, so --period "" lists the rows of
    // all periods, just as leaving the option out does.
    if (!o.since.empty()) request.filter.since = o.since;
    if (!o.period.empty()) request.filter.period = o.period;
    if (!o.user.empty()) request.filter.who = o.user;
    const std::vector<payroll::AuditRow> rows = payroll::AuditCommand(request);
    // The whole text is made before the first byte is written, so an error while reading or
    // formatting leaves standard output empty.
    const std::string text = o.json ? payroll::AuditJson(rows) : payroll::FormatAudit(rows);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return kExitOk;
  });
}

}  // namespace

void AddAuditCommand(CLI::App& app, Handler& handler) {
  // Parsing writes into these fields after this function has returned. The callback's copy of the
  // shared pointer keeps them alive until then, and the handler's copy until the command has run.
  auto options = std::make_shared<AuditOptions>();
  CLI::App* cmd = app.add_subcommand(
      "audit",
      "List the audit trail: every run, post, reopen, import, token and setting change of the "
      "command line and the service, who made it, from where, and what became of it");
  cmd->add_option("--db", options->db_path, "the payroll database")->required();
  cmd->add_option("--since", options->since,
                  "only the rows from this date (YYYY-MM-DD) or time (YYYY-MM-DDTHH:MM:SSZ) on");
  cmd->add_option("--period", options->period, "only the rows of this period (CPR.CODIGO)");
  cmd->add_option("--user", options->user,
                  "only the rows of this person (an operating-system user or a token's name)");
  cmd->add_flag("--json", options->json,
                "print the rows as one JSON object (docs/serve.md), for scripts");
  cmd->footer(
      "Oldest first. OUTCOME is stored (in the same transaction as the change), refused\n"
      "or failed (with the message); THROUGH is cli or service, with the server's role on\n"
      "PostgreSQL; ADDRESS the host of the command or the client of the service. Rows are\n"
      "never changed or deleted.\n"
      "Exit codes:\n"
      "  0  the rows are on standard output\n"
      "  1  failure (the database failed)\n"
      "  2  refused: a bad --since, or a database that is missing or of another schema");
  // Parsing only stores the work in `handler`; Audit runs when the caller invokes it. `handler` is
  // held by reference and so must outlive the parse.
  cmd->callback([options, &handler] { handler = [options] { return Audit(*options); }; });
}

}  // namespace pgksi::cli
