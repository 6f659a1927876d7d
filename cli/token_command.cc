// pgksi token add|list|revoke --db DB [NAME] [--role ROLE]: the users of the
// service and their tokens (commands/tokens.h).
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "cli/commands.h"
#include "cli/validators.h"
#include "commands/roles.h"
#include "commands/tokens.h"
#include "store/actor.h"
#include "store/database.h"

namespace pgksi::cli {
namespace {

// The action and the role arrive in lower case, made so by the transforms in AddTokenCommand.
// Token relies on that when it compares them exactly.
struct TokenOptions {
  std::string action;
  std::string name;
  std::string role;
  std::string db_path;
};

// The header has the same column widths as the format of the rows (20, 9, 21 and 20, each followed
// by a space), so the two must be changed together. The widths are minimums: a name of 30
// characters is printed in full and pushes the rest of its line to the right.
std::string FormatTokens(const std::vector<payroll::TokenInfo>& users) {
  std::string out = "NAME                 ROLE      CREATED               BY                   "
                    "REVOKED\n";
  for (const payroll::TokenInfo& u : users) {
    char line[512];
    std::snprintf(line, sizeof line, "%-20s %-9s %-21s %-20s %s\n", u.name.c_str(),
                  payroll::RoleName(u.role), u.created.c_str(),
                  u.created_by.empty() ? "-" : u.created_by.c_str(),
                  u.revoked ? u.revoked->c_str() : "-");
    out += line;
  }
  return out;
}

// Checks the arguments before the database is opened, so a wrong combination touches nothing. The
// refusals are thrown inside Guarded, like the errors of the database calls after them.
int Token(const TokenOptions& o) {
  return Guarded("token", [&] {
    const bool list = o.action == "list";
    // True when exactly one rule is broken: "list" with a name gives true != false, and "add"
    // without one gives false != true. "list" alone gives true != true and passes.
    if (list != o.name.empty()) {
      throw payroll::Error(payroll::ErrorKind::kBadInput,
                           list ? "list takes no NAME" : o.action + " takes the user's NAME");
    }
    // A role must be present for add and absent otherwise. "add" without a role gives true == true
    // and is refused, "revoke" with one gives false == false and is refused, and "revoke" without
    // one gives false == true and passes.
    if ((o.action == "add") == o.role.empty()) {
      throw payroll::Error(payroll::ErrorKind::kBadInput,
                           o.action == "add" ? "add takes --role viewer|operator|approver|admin"
                                             : "--role is for add");
    }
    // Listing opens the database for reading only; just add and revoke ask for write access.
    payroll::Database db = payroll::Database::Open(
        o.db_path, {.mode = list ? payroll::OpenMode::kRead : payroll::OpenMode::kWrite});
    const payroll::Actor actor = payroll::CommandLineActor();
    if (list) {
      const std::string text = FormatTokens(payroll::ListTokens(db));
      std::fwrite(text.data(), 1, text.size(), stdout);
    } else if (o.action == "add") {
      // The result of ParseRole is dereferenced without a test. That holds because the check above
      // makes sure a role was given and the transform of --role admits four names only, so each
      // name in that list must be one ParseRole knows.
      const std::string token = payroll::AddToken(db, o.name, *payroll::ParseRole(o.role), actor);
      // Printed only after AddToken has returned, so a failed add shows no token. The token stands
      // alone on the last line, where a script can pick it up.
      std::printf("pgksi token: %s is a user as %s; the token, shown this once (only its "
                  "SHA-256 is kept):\n%s\n",
                  o.name.c_str(), o.role.c_str(), token.c_str());
    } else {
      payroll::RevokeToken(db, o.name, actor);
      std::printf("pgksi token: the token of %s is revoked\n", o.name.c_str());
    }
    std::fflush(stdout);
    return kExitOk;
  });
}

}  // namespace

// Registers the arguments and stores the handler; the options are shared because CLI11 fills them
// in after this function has returned.
void AddTokenCommand(CLI::App& app, Handler& handler) {
  auto options = std::make_shared<TokenOptions>();
  CLI::App* cmd = app.add_subcommand(
      "token",
      "Manage the users of pgksi serve: add one with a role and a new token, list them, or "
      "revoke a token");
  // A transform and not a check, so that "LIST" is rewritten as "list" before Token compares it.
  cmd->add_option("ACTION", options->action, "add, list or revoke")
      ->required()
      ->transform(OneOf({"add", "list", "revoke"}));
  cmd->add_option("NAME", options->name,
                  "the user's name (letters, digits and . _ -, at most 64): a person, the same "
                  "as an operating-system user of that name");
  // The transform runs only on a value that was given, so without --role the field stays empty,
  // which Token takes as "not given".
  cmd->add_option("--role", options->role,
                  "with add: viewer (reads), operator (also runs and imports), approver (also "
                  "posts and reopens) or admin (also reads the audit)")
      ->transform(OneOf({"viewer", "operator", "approver", "admin"}));
  cmd->add_option("--db", options->db_path, "the payroll database")->required();
  cmd->footer(
      "add prints the new token alone on the last line, once: only its SHA-256 is stored.\n"
      "A user whose token is not revoked is not added again; revoke takes effect at once.\n"
      "list never shows a token nor its hash. Adding and revoking are recorded in the\n"
      "audit (pgksi audit).\n"
      "Exit codes:\n"
      "  0  done\n"
      "  1  failure (the database is locked or failed)\n"
      "  2  refused: a bad name or role, a user with a token already (add) or without one\n"
      "     (revoke), or a database that is missing or of another schema");
  cmd->callback([options, &handler] { handler = [options] { return Token(*options); }; });
}

}  // namespace pgksi::cli
