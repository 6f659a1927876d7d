// pgksi demo --db FILE [--loans N] [--seed S]: a synthetic payroll database.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/money.h"
#include "cli/commands.h"
#include "cli/validators.h"
#include "commands/demo_command.h"
#include "store/database.h"

namespace pgksi::cli {
namespace {

// The most loans a demo makes: far above any payroll, well below what
// would fill a disk by mistake.
constexpr std::int64_t kMostDemoLoans = 100'000'000;

// What the parser fills in. Most options go straight into demo; empty and currency stay outside it
// because RunDemo derives DemoOptions fields from the two together.
struct DemoCommandOptions {
  std::string db_path;
  payroll::DemoOptions demo;
  bool force = false;
  bool empty = false;
  std::string currency;  // --currency; empty: the demo's USD, none with --empty
  bool quiet = false;  // -q: no summary on standard output
};

// Set by SIGINT and SIGTERM: the demo stops between loans and removes its
// unfinished file instead of leaving it behind.
std::atomic<bool> stop_requested{false};
// A signal handler may touch an atomic only if it is lock-free: a lock could be held by the very
// code that the signal interrupted.
static_assert(std::atomic<bool>::is_always_lock_free);

// Only sets the flag. Allocating, printing or removing files is not allowed in a signal handler,
// so the cleanup is left to the code that reads the flag. C linkage suits the handler type that
// std::signal takes.
extern "C" void RequestStop(int /*signal*/) { stop_requested.store(true); }

// Completes the options, then runs the demo under Guarded with its own signal handlers in place.
// The result is Guarded's exit code, held in a variable so that the old handlers can be put back
// before returning.
int RunDemo(const DemoCommandOptions& options) {
  // A copy, as the parsed options are const and three fields are still to be derived from the
  // others.
  payroll::DemoOptions demo = options.demo;
  demo.schema_only = options.empty;
  // The currency's minor units from the ISO table; a code it does not hold
  // keeps 2, which pgksi check then tells.
  demo.currency = !options.currency.empty() ? options.currency : options.empty ? "" : "USD";
  // A given currency wins even with --empty. JPY gives 0 decimals and KWD 3; with neither option
  // the currency is USD with 2; --empty alone leaves the code empty, and value_or supplies the 2.
  // The currency must be settled before this lookup.
  demo.money_decimals = payroll::KnownMinorUnits(demo.currency).value_or(2);
  // Installed before the work starts, so that an early Ctrl-C also ends in an orderly stop. The
  // earlier handlers are kept for the end of the function.
  auto previous_int = std::signal(SIGINT, RequestStop);
  auto previous_term = std::signal(SIGTERM, RequestStop);
  const std::string shown = payroll::ShownDatabaseName(options.db_path);
  const int code = Guarded(
      "demo",
      [&] {
        // The request carries the address of the flag, not its value, so a signal that arrives
        // during the work is seen by the code that polls it.
        const payroll::DemoRequest request{.db = options.db_path,
                                           .options = demo,
                                           .replace = options.force,
                                           .stop = &stop_requested};
        // The summary is formatted from the finished command's result, so an error thrown on the
        // way prints nothing on standard output.
        const std::string text = payroll::DemoText(payroll::DemoCommand(request));
        if (!options.quiet) std::fwrite(text.data(), 1, text.size(), stdout);
        return kExitOk;
      },
      [&](const payroll::Error& e) {
        // Guarded calls this only for an Error that is neither an interrupt with nothing stored
        // nor an unknown outcome. A refusal is left out too: when FILE exists and --force was not
        // given, a line about no database at that path would confuse, and the refusal's own
        // message is enough.
        if (!e.refused()) {
          std::fprintf(stderr, "pgksi demo: no database was written to %s\n",
                       shown.c_str());
        }
      });
  // Reached after success and failure alike, because Guarded turns an Error and the standard
  // exceptions into an exit code instead of letting them pass.
  std::signal(SIGINT, previous_int);
  std::signal(SIGTERM, previous_term);
  return code;
}

}  // namespace

void AddDemoCommand(CLI::App& app, Handler& handler) {
  // Held by shared pointer, as the bindings and the handler are used after this function has
  // returned.
  auto options = std::make_shared<DemoCommandOptions>();
  CLI::App* cmd = app.add_subcommand(
      "demo",
      "Create a payroll database holding a synthetic payroll: weekly, 14-day, semi-monthly and "
      "monthly payroll types with a year of periods, loan concepts, loans with their balances "
      "and ledger rows, and the configuration variables");
  cmd->add_option("--db", options->db_path, "the database file to create")->required();
  // Bound directly to the DemoOptions field, so the default shown in the help is the one that
  // struct starts with and cannot drift from it.
  cmd->add_option("--loans", options->demo.loans, "number of loans")
      ->capture_default_str()
      ->check(WholeNumber(0, kMostDemoLoans));
  // The upper bound is the largest 64-bit unsigned value, so a seed may use the whole width of
  // that type.
  cmd->add_option("--seed", options->demo.seed,
                  "seed of the generator: the same seed gives the same payroll")
      ->capture_default_str()
      ->check(UnsignedNumber(UINT64_MAX));
  cmd->add_option("--interest-method", options->demo.interest_method,
                  "value of the system variable MSP:TpCalcInt: N normal, D day count (case "
                  "ignored)")
      ->capture_default_str()
      ->transform(OneOf({"N", "D"}));
  // No default is captured here: left out, the field keeps its initial value, and the help text
  // describes that case in words.
  cmd->add_option("--payroll-type", options->demo.payroll_type,
                  "put every employee in this payroll type (SEM, CAT, QUI or MEN), so that each "
                  "of its periods holds every loan (case ignored); default: spread over the four")
      ->transform(OneOf({"SEM", "CAT", "QUI", "MEN"}));
  // Has no default of its own, because the default depends on --empty: RunDemo must be able to
  // tell a currency that was left out from one that was given. The transform runs during parsing,
  // so the lookup of minor units sees its result.
  cmd->add_option("--currency", options->currency,
                  "the payroll's currency, an ISO 4217 code (META currency; case ignored), "
                  "whose minor units become META money_decimals, the decimals that balances "
                  "are kept in and amounts shown with, and the demo's amounts are rounded to "
                  "(JPY 0, KWD 3, most codes 2); default: "
                  "USD, none with --empty (2 decimals)")
      ->type_name("CODE")
      ->transform(CurrencyCode());
  cmd->add_flag("--empty", options->empty,
                "create the schema only, with no rows: a database to fill with pgksi import");
  AddQuietFlag(cmd, options->quiet);
  cmd->add_flag("--force", options->force, "replace FILE when it exists");
  cmd->footer(
      "The database is built in a temporary file beside FILE and takes its name only when\n"
      "complete; a demo that fails or is interrupted leaves no FILE.\n"
      "Exit codes:\n"
      "  0  the database was written\n"
      "  1  failure (the message says what failed); no database was written\n"
      "  2  refused (FILE exists without --force, or a bad option); nothing was done");
  cmd->callback([options, &handler] { handler = [options] { return RunDemo(*options); }; });
}

}  // namespace pgksi::cli
