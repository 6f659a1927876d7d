// pgksi config --db DB four-eyes [on|off]: the payroll's settings
// (store/settings.h).
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/validators.h"
#include "store/actor.h"
#include "store/database.h"
#include "store/settings.h"

namespace pgksi::cli {
namespace {

// The parsed command line. The parser writes into these fields through references, and Config
// reads them once parsing is over.
struct ConfigOptions {
  std::string setting;
  std::string value;  // empty: show it
  std::string db_path;
};

int Config(const ConfigOptions& o) {
  return Guarded("config", [&] {
    // Leaving VALUE out is what selects showing, so "pgksi config --db DB four-eyes" opens the
    // database for reading only, and adding "on" or "off" opens it for writing.
    const bool show = o.value.empty();
    payroll::Database db = payroll::Database::Open(
        o.db_path, {.mode = show ? payroll::OpenMode::kRead : payroll::OpenMode::kWrite});
    // The parser lets through only "on" and "off", so anything other than "on" here means off.
    if (!show) payroll::SetFourEyes(db, o.value == "on", payroll::CommandLineActor());
    // The setting is read back from the database after a change, so the line shows what is stored
    // rather than what was asked for.
    std::printf("%s %s\n", payroll::kFourEyesSetting, payroll::FourEyes(db) ? "on" : "off");
    std::fflush(stdout);
    return kExitOk;
  });
}

}  // namespace

void AddConfigCommand(CLI::App& app, Handler& handler) {
  // Shared because this function returns before the command line is parsed: the two lambdas below
  // hold the struct alive for the option bindings and for the handler.
  auto options = std::make_shared<ConfigOptions>();
  CLI::App* cmd = app.add_subcommand(
      "config", "Show or change a setting of the payroll database: four-eyes");
  // Config never looks at the setting's name, since only one is accepted here. A second setting
  // would need a branch there as well as an entry in this list.
  cmd->add_option("SETTING", options->setting,
                  "four-eyes: when on, nobody who stored a run (or a shard of it) may post it")
      ->required()
      ->transform(OneOf({payroll::kFourEyesSetting}));
  cmd->add_option("VALUE", options->value, "on or off; left out, the setting is shown")
      ->transform(OneOf({"on", "off"}));
  cmd->add_option("--db", options->db_path, "the payroll database")->required();
  cmd->footer(
      "Prints the setting as it stands (\"four-eyes on\"). A change is recorded in the audit\n"
      "(pgksi audit). four-eyes is off in a new database.\n"
      "Exit codes:\n"
      "  0  done\n"
      "  1  failure (the database is locked or failed)\n"
      "  2  refused: an unknown setting or value, or a database that is missing or of\n"
      "     another schema");
  cmd->callback([options, &handler] { handler = [options] { return Config(*options); }; });
}

}  // namespace pgksi::cli
