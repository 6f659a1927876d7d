// pgksi: the payroll engine around the PGKSI loan deduction plug-in.
//
// The command line reads as users of git, sqlite3 and psql expect: `pgksi
// --version`, `pgksi help [COMMAND]`, an unknown command or option named as
// such (with the closest one when one is close) before any option is found
// missing, and every message prefixed "pgksi COMMAND:".
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/work_stored.h"
#include "call/plugin.h"
#include "cli/closest.h"
#include "cli/commands.h"
#include "cli/help.h"
#include "workers/worker.h"

#ifndef PGKSI_VERSION
#error "PGKSI_VERSION is defined by cli/CMakeLists.txt from the project's version"
#endif

namespace pgksi::cli {
namespace {

// A failure outside a command's own error epilogue (setting up the commands,
// parsing, a command's set-up before its work): after a commit the work
// stands, and a warning says so. Allocates nothing.
int Failed(const char* what) {
  if (const char* stored = payroll::WorkStored()) {
    std::fprintf(stderr, "pgksi: warning: %s after the work was stored (%s); nothing is lost\n",
                 what, stored);
    return kExitOk;
  }
  std::fprintf(stderr, "pgksi: %s\n", what);
  return kExitFailure;
}

// "pgksi" or "pgksi run": the prefix of a message about `command`.
std::string Prefix(const CLI::App* command) {
  return command == nullptr ? "pgksi" : "pgksi " + command->get_name();
}

int Refuse(const CLI::App* command, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", Prefix(command).c_str(), what.c_str());
  return kExitBadInput;
}

std::string DidYouMean(const std::string& typed, const std::vector<std::string>& names) {
  const std::string closest = ClosestName(typed, names);
  return closest.empty() ? std::string() : " (did you mean '" + closest + "'?)";
}

// The commands that users see, in the order of the help.
std::vector<CLI::App*> Commands(CLI::App& app) {
  return app.get_subcommands([](CLI::App* sub) { return !sub->get_group().empty(); });
}

CLI::App* FindCommand(CLI::App& app, const std::string& name) {
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
    if (sub->get_name() == name) return sub;
  }
  return nullptr;
}

// The names an option of `command` is given by: "--db", "-o", "--output".
std::vector<std::string> OptionNames(CLI::App* command) {
  std::vector<std::string> names{"--help"};
  for (const CLI::Option* option : command->get_options()) {
    for (const std::string& n : option->get_lnames()) names.push_back("--" + n);
    for (const std::string& n : option->get_snames()) names.push_back("-" + n);
  }
  return names;
}

// The options and arguments that each command must be given. CLI11 checks
// required options before it looks for unknown ones, so they are checked
// here after parsing instead: a misspelt option is then named as unknown
// rather than reported as the missing one it was meant to be.
struct Requirements {
  std::vector<std::pair<CLI::App*, CLI::Option*>> required;

  // Takes the requirement off each required option of `app`'s commands and
  // says it in the option's help; --db also comes from PGKSI_DB.
  void TakeFrom(CLI::App& app) {
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
      const bool hidden = command->get_group().empty();
      for (CLI::Option* option : command->get_options([](CLI::Option*) { return true; })) {
        if (!hidden && option->check_lname("db") && command->get_name() != "schedule") {
          // schedule takes either a case or --db, so the variable would
          // turn every case into a conflict; it reads PGKSI_DB itself.
          option->envname(kDatabaseVariable);
          option->description(option->get_description() + " (default: the environment variable " +
                              kDatabaseVariable + ")");
        }
        if (!option->get_required()) continue;
        option->required(false);
        if (!hidden) option->description(option->get_description() + "; required");
        required.emplace_back(command, option);
      }
    }
  }

  // The message for what `command` was not given, or "" when it has all.
  std::string Missing(const CLI::App* command) const {
    std::vector<std::string> missing;
    for (const auto& [owner, option] : required) {
      if (owner != command || option->count() > 0) continue;
      std::string name = option->get_name();
      if (option->check_lname("db")) {
        name += std::string(" (or the environment variable ") + kDatabaseVariable + ")";
      }
      missing.push_back(name);
    }
    if (missing.empty()) return "";
    std::string text;
    for (std::size_t i = 0; i < missing.size(); ++i) {
      text += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
    }
    return text + (missing.size() == 1 ? " is required" : " are required");
  }
};

// pgksi's version and the plug-in it would load, and whether it loads.
int PrintVersion() {
  std::printf("pgksi %s\n", PGKSI_VERSION);
  const std::string plugin = payroll::DefaultPluginPath();
  if (plugin.empty()) {
    std::printf("plug-in: unknown (the folder of pgksi cannot be found)\n");
    return kExitOk;
  }
  try {
    payroll::LoadPlugin(plugin);
    std::printf("plug-in: %s (loads, entry point PGKSI found)\n", plugin.c_str());
  } catch (const std::exception& e) {
    std::printf("plug-in: %s (does not load: %s)\n", plugin.c_str(), e.what());
  }
  return kExitOk;
}

// The message for a parse error of `command` that CLI11 has no plain words
// for: an option or argument that it does not know.
std::string Unexpected(CLI::App& app, CLI::App* command, const CLI::ExtrasError& e) {
  std::vector<std::string> extras = command->remaining();
  for (const std::string& s : app.remaining()) extras.push_back(s);
  for (const std::string& extra : extras) {
    if (extra.size() > 1 && extra[0] == '-') {
      const std::string name = extra.substr(0, extra.find('='));
      return "unknown option '" + name + "'" + DidYouMean(name, OptionNames(command)) +
             "; pgksi help " + command->get_name() + " lists the options";
    }
  }
  if (!extras.empty()) return "unexpected argument '" + extras.front() + "'";
  return e.what();
}

int Main(int argc, char** argv) {
  CLI::App app{"pgksi: loan deductions of a payroll, calculated by the PGKSI plug-in", "pgksi"};
  app.formatter(std::make_shared<HelpFormatter>());
  app.require_subcommand(0, 1);
  // Never parsed (the first word is looked at before CLI11 parses): here
  // for the help.
  static bool version_flag = false;
  app.add_flag("-V,--version", version_flag,
               "print pgksi's version and the plug-in it loads, and exit");
  app.footer(ExitCodeTable() +
             "pgksi help COMMAND (or pgksi COMMAND --help) describes a command; docs/cli.md "
             "the command line.");

  Handler handler;
  AddEvalCommand(app, handler);
  AddDemoCommand(app, handler);
  AddImportCommand(app, handler);
  AddExportCommand(app, handler);
  AddRunCommand(app, handler);
  AddPostCommand(app, handler);
  AddReopenCommand(app, handler);
  AddCaseCommand(app, handler);
  AddCheckCommand(app, handler);
  AddPeriodsCommand(app, handler);
  AddScheduleCommand(app, handler);
  AddExplainCommand(app, handler);
  AddReportCommand(app, handler);
  AddServeCommand(app, handler);
  AddTokenCommand(app, handler);
  AddConfigCommand(app, handler);
  AddAuditCommand(app, handler);
  Requirements requirements;
  requirements.TakeFrom(app);

  std::vector<std::string> command_names;
  for (CLI::App* sub : Commands(app)) {
    sub->group("Commands");
    command_names.push_back(sub->get_name());
  }

  // The first word decides the command, before CLI11 sees anything.
  if (argc < 2) {
    return Refuse(nullptr, "a command is required; pgksi help lists the commands");
  }
  const std::string first = argv[1];
  if (first == "--version" || first == "-V") return PrintVersion();
  if (first == "help") {
    if (argc == 2 || std::strcmp(argv[2], "help") == 0) {
      std::fputs(app.help().c_str(), stdout);
      return kExitOk;
    }
    const std::string name = argv[2];
    CLI::App* command = FindCommand(app, name);
    if (command == nullptr || command->get_group().empty()) {
      return Refuse(nullptr, "unknown command '" + name + "'" + DidYouMean(name, command_names) +
                                 "; pgksi help lists the commands");
    }
    std::fputs(command->help("pgksi").c_str(), stdout);
    return kExitOk;
  }
  CLI::App* command = nullptr;
  if (first != "-h" && first != "--help") {
    if (first.size() > 1 && first[0] == '-') {
      const std::string name = first.substr(0, first.find('='));
      return Refuse(nullptr, "unknown option '" + name + "'" +
                                 DidYouMean(name, {"--help", "--version"}) +
                                 "; options go after the command: pgksi COMMAND --help");
    }
    command = FindCommand(app, first);
    if (command == nullptr) {
      return Refuse(nullptr, "unknown command '" + first + "'" + DidYouMean(first, command_names) +
                                 "; pgksi help lists the commands");
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ExtrasError& e) {
    return command == nullptr ? Refuse(nullptr, e.what())
                              : Refuse(command, Unexpected(app, command, e));
  } catch (const CLI::ArgumentMismatch& e) {
    // CLI11 says "--jobs: 1 required INT missing" for an option at the end
    // of the line without its value.
    const std::string what = e.what();
    const std::size_t colon = what.find(':');
    if (colon != std::string::npos && what.ends_with(" missing")) {
      return Refuse(command, what.substr(0, colon) + ": a value is required after it");
    }
    return Refuse(command, what);
  } catch (const CLI::ParseError& e) {
    return Refuse(command, e.what());
  }
  if (command == nullptr) {
    return Refuse(nullptr, "a command is required; pgksi help lists the commands");
  }
  if (const std::string missing = requirements.Missing(command); !missing.empty()) {
    return Refuse(command, missing + "; pgksi help " + command->get_name() + " lists the options");
  }
  return handler ? handler() : kExitFailure;
}

}  // namespace
}  // namespace pgksi::cli

int main(int argc, char** argv) {
  try {
    return pgksi::cli::Main(argc, argv);
  } catch (const std::bad_alloc&) {
    return pgksi::cli::Failed("out of memory");
  } catch (const std::exception& e) {
    return pgksi::cli::Failed(e.what());
  }
}
