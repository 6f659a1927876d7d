// pgksi schedule --db FILE --loan N_PRESTAMO [--from PERIOD] [--periods K]
// pgksi schedule CASE.json [--periods K]
// Either with [--svg FILE] [--html FILE]: the schedule as a chart, and as a page.
// pgksi schedule --db FILE --all [--type T] --periods K [--jobs N] [--csv|--json]
//     [-o FILE] [--detail FILE]: every loan projected, summed period by period.
// What a loan will cost: its coming periods through real calls of PGKSI.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "call/plugin.h"
#include "cli/case_file.h"
#include "cli/commands.h"
#include "cli/output_file.h"
#include "cli/validators.h"
#include "exchange/case_reader.h"
#include "schedule/chart_output.h"
#include "schedule/format.h"
#include "schedule/portfolio.h"
#include "schedule/portfolio_format.h"
#include "schedule/schedule.h"
#include "store/database.h"

namespace pgksi::cli {
namespace {

// CLI11 fills these fields while it parses the command line, and the print functions then work on
// a copy. An empty string means the option was not given, which is what the checks on option
// combinations test.
struct ScheduleOptions {
  std::string case_path;
  std::string db_path;
  std::string loan;
  std::string from;
  int periods = 0;  // 0: until paid off, within the bound
  int bound = 600;
  bool csv = false;
  bool exact = false;  // --csv --exact: the amounts as computed
  bool json = false;
  std::string svg_path;   // --svg: the chart as an SVG file
  std::string html_path;  // --html: the chart and the figures as one HTML page
  std::string plugin_path;
  // --all: the whole portfolio.
  bool all = false;
  std::string type;
  // The default doubles as "not given": PrintSchedule refuses any other value without --all, so
  // changing it means changing that test too, or every plain schedule would be refused.
  int jobs = 1;
  std::string out_path;     // -o: the forecast into this file instead of standard output
  std::string detail_path;  // --detail: every loan, period and row as CSV into this file
};

// Writes `text` to `path` whole, or leaves what was there.
void WriteWhole(const std::string& path, const std::string& what, const std::string& text) {
  // The order matters: the stream comes from Open, the whole text goes in, Close ends the writing,
  // and only then does Publish run. An exception from an earlier step leaves the function before
  // Publish.
  OutputFile file(path, what);
  std::ofstream& out = file.Open();
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.Close();
  file.Publish();
}

// The forecast of every loan (or of one payroll type's), K periods ahead.
int PrintForecast(ScheduleOptions o) {
  // The environment is asked only when --db is absent. getenv gives null for an unset variable,
  // which must not reach the string; a variable that is set but empty leaves db_path empty, and
  // the next check refuses it.
  if (o.db_path.empty()) {
    if (const char* db = std::getenv(kDatabaseVariable)) o.db_path = db;
  }
  // Tested after the environment lookup, so that a database named by the variable counts as --db.
  // periods is still 0 when --periods was not given, so "below 1" makes that option compulsory
  // with --all.
  if (o.db_path.empty() || !o.case_path.empty() || !o.loan.empty() || !o.from.empty() ||
      o.periods < 1 || !o.svg_path.empty() || !o.html_path.empty() || o.exact) {
    std::fprintf(stderr,
                 "pgksi schedule: --all takes --db FILE and --periods K (and --type, --jobs, "
                 "--csv or --json, -o, --detail), not CASE, --loan, --from, --svg, --html or "
                 "--exact\n");
    return kExitBadInput;
  }
  // An empty path ends the command with kExitFailure before a database or an output file is
  // touched.
  const std::string plugin = PluginPath("schedule", o.plugin_path);
  if (plugin.empty()) return kExitFailure;
  return Guarded("schedule", [&] {
    payroll::ForecastOptions options;
    // Without --type the field stays as ForecastOptions made it, and the loans of every payroll
    // type are projected.
    if (!o.type.empty()) options.payroll_type = o.type;
    options.periods = o.periods;
    options.jobs = o.jobs;
    payroll::EntryPoint pgksi = payroll::LoadPlugin(plugin);
    // Declared outside the if because options.detail points at the stream of this object, which
    // therefore has to live until ForecastPortfolio has returned. Without --detail it stays empty
    // and there is nothing to close or publish.
    std::optional<OutputFile> detail;
    if (!o.detail_path.empty()) {
      detail.emplace(o.detail_path, "the detail CSV");
      options.detail = &detail->Open();
    }
    const payroll::Forecast forecast = payroll::ForecastPortfolio(o.db_path, pgksi, options);
    // The rows are complete only once ForecastPortfolio has returned. If it throws, this step is
    // skipped and the detail file is not published. It also comes before the forecast is written,
    // so a later failure with -o finds the detail file already published.
    if (detail) {
      detail->Close();
      detail->Publish();
    }
    // The parser lets --json and --csv exclude each other, so at most one of the two flags is set;
    // with neither, the text table is the default.
    const std::string text = o.json  ? payroll::ForecastJson(forecast)
                             : o.csv ? payroll::ForecastCsv(forecast)
                                     : payroll::ForecastTable(forecast);
    if (!o.out_path.empty()) {
      WriteWhole(o.out_path, "the forecast", text);
    } else {
      // Written by length and not as a format string, so a percent sign in the text comes out as
      // it is.
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    }
    return kExitOk;
  });
}

// Refuses wrong combinations of options first, each with kExitBadInput and before the plug-in is
// looked up, then projects one loan and writes the files ahead of standard output. The options
// come by value, so the database from the environment can be filled in without changing the parsed
// ones. With --all, PrintForecast takes over with rules of its own, and the checks that follow
// concern a single loan only.
int PrintSchedule(ScheduleOptions o) {
  if (o.all) return PrintForecast(std::move(o));
  // jobs is compared with its default, so an explicit --jobs 1 passes without --all.
  if (!o.type.empty() || o.jobs != 1 || !o.out_path.empty() || !o.detail_path.empty()) {
    std::fprintf(stderr, "pgksi schedule: --type, --jobs, -o and --detail are for --all\n");
    return kExitBadInput;
  }
  // The flag reaches ScheduleCsv alone; with any other format it would have no effect, so it is
  // refused instead of being ignored.
  if (o.exact && !o.csv) {
    std::fprintf(stderr,
                 "pgksi schedule: --exact goes with --csv (--json gives the exact amounts)\n");
    return kExitBadInput;
  }
  // A path of "-" is not empty and so counts as a case. With a case the environment is not
  // consulted: a database found there would make the next check refuse a plain CASE.json.
  const bool from_case = !o.case_path.empty();
  // Without a case, the database may come from the environment.
  if (!from_case && o.db_path.empty()) {
    if (const char* db = std::getenv(kDatabaseVariable)) o.db_path = db;
  }
  // The first half refuses a case together with a database, and neither of them; the second
  // refuses --db without --loan and the reverse. CASE alone gives true == false and true != true,
  // so it passes. --db alone gives false == true, but then false != true, so it is refused, and so
  // is CASE with --loan.
  if (from_case == !o.db_path.empty() || o.db_path.empty() != o.loan.empty()) {
    std::fprintf(stderr,
                 "pgksi schedule: give either CASE.json, or --db FILE with --loan NUMBER\n");
    return kExitBadInput;
  }
  if (from_case && !o.from.empty()) {
    std::fprintf(stderr, "pgksi schedule: --from is for --db; a case's period is its first\n");
    return kExitBadInput;
  }
  const std::string plugin = PluginPath("schedule", o.plugin_path);
  if (plugin.empty()) return kExitFailure;
  return Guarded("schedule", [&] {
    payroll::ScheduleLimits limits;
    // 0 stands for "not given" and must not be handed on as a limit of no periods; limits.periods
    // is then left alone and the bound applies.
    if (o.periods > 0) limits.periods = o.periods;
    limits.bound = o.bound;
    payroll::EntryPoint pgksi = payroll::LoadPlugin(plugin);
    payroll::LoanSchedule schedule;
    if (from_case) {
      const payroll::Loan c = payroll::ReadCase(ReadCaseFile(o.case_path));
      schedule = payroll::ScheduleCase(c, pgksi, limits);
    } else {
      // The connection lasts only for this branch. The formatters that follow work from the
      // schedule alone and need no database.
      payroll::Database db =
          payroll::Database::Open(o.db_path, {.mode = payroll::OpenMode::kRead});
      // An absent --from is passed as no value, not as an empty period code, so that the first
      // open period is chosen.
      std::optional<std::string> from;
      if (!o.from.empty()) from = o.from;
      schedule = payroll::ScheduleDatabaseLoan(db, pgksi, o.loan, from, limits);
    }
    // Both files are written before anything is printed, so a failure in either leaves standard
    // output empty. If the HTML page fails, the SVG file has already been published.
    if (!o.svg_path.empty()) WriteWhole(o.svg_path, "the SVG", payroll::ScheduleSvg(schedule));
    if (!o.html_path.empty()) {
      WriteWhole(o.html_path, "the HTML page", payroll::ScheduleHtml(schedule));
    }
    // o.exact matters to the CSV only; the JSON and the table take no such choice.
    const std::string text = o.json  ? payroll::ScheduleJson(schedule)
                             : o.csv ? payroll::ScheduleCsv(schedule, o.exact)
                                     : payroll::ScheduleTable(schedule);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return kExitOk;
  });
}

}  // namespace

// Registers the options and, when the subcommand is parsed, sets the handler. CLI11 keeps
// references to the fields of `options` and writes to them after this function has returned, so
// they live in a shared object which the callback holds on to; a local struct would be gone by
// then.
void AddScheduleCommand(CLI::App& app, Handler& handler) {
  auto options = std::make_shared<ScheduleOptions>();
  CLI::App* cmd = app.add_subcommand(
      "schedule",
      "What a loan will cost: project it through its coming periods, one real call of PGKSI a "
      "period and the posting rules applied in memory after each, as pgksi run and pgksi post "
      "of each period in turn would; nothing is written");
  cmd->add_option("CASE", options->case_path,
                  "a case of pgksi eval (JSON; - reads standard input): its period is the first");
  cmd->add_option("--db", options->db_path,
                  "the payroll database (opened for reading; without CASE, default: the "
                  "environment variable PGKSI_DB)");
  cmd->add_option("--loan", options->loan, "the loan (MSP.N_PRESTAMO)");
  cmd->add_option("--from", options->from,
                  "the first period (CPR.CODIGO; default: the first open period of the loan's "
                  "payroll type)");
  // The lower limit of 1 keeps 0 free to mean "not given" in ScheduleOptions.
  cmd->add_option("--periods", options->periods,
                  "project this many periods (default: until paid off, within --bound)")
      ->check(WholeNumber(1, 100000));
  cmd->add_option("--bound", options->bound,
                  "without --periods, the most periods projected (default 600)")
      ->check(WholeNumber(1, 100000));
  // The pointer is kept so that --json can be declared as excluding this flag.
  auto* csv = cmd->add_flag("--csv", options->csv,
                            "print one CSV line a period, amounts in the currency's minor units");
  cmd->add_flag("--exact", options->exact,
                "with --csv: the amounts exactly as the plug-in computed them (1.82754), not "
                "rounded to the minor units");
  cmd->add_flag("--json", options->json, "print the schedule as one JSON object")->excludes(csv);
  cmd->add_option("--svg", options->svg_path,
                  "also write the schedule as a chart to this SVG file: the deductions of each "
                  "period as stacked bars, the balance as a line, the payoff period marked");
  cmd->add_option("--html", options->html_path,
                  "also write one self-contained HTML page with the chart and a table of the "
                  "figures to this file");
  cmd->add_option("--plugin", options->plugin_path,
                  "the plug-in library to load (default: libpgksi.so beside pgksi)");
  cmd->add_flag("--all", options->all,
                "project every loan (with --db and --periods) from the first open period of its "
                "payroll type and print, per payroll type and period, the loans charged, held "
                "back and paid off, the interest, capital and insurance, and the balance "
                "outstanding after: the payroll's cash-flow forecast");
  cmd->add_option("--type", options->type, "with --all: only the loans of this payroll type");
  cmd->add_option("--jobs", options->jobs,
                  "with --all: project in this many processes at once (default 1; the figures "
                  "are the same for every number)")
      ->check(WholeNumber(1, 256));
  cmd->add_option("-o,--output", options->out_path,
                  "with --all: write the forecast to this file instead of standard output");
  cmd->add_option("--detail", options->detail_path,
                  "with --all: also write every projected row to this CSV file (period, payroll "
                  "type, employee, loan, concept, amount, rule, balance after)");
  cmd->footer(
      "Periods after the last one in CPR are made from its rhythm (a month, a half month, or\n"
      "a run of TNM.DIAS days) and coded with a leading '+'. The projection ends when the\n"
      "capital balance reaches 0, after --periods, at --bound, or when no capital is charged\n"
      "in 60 periods in a row; the last line says which (docs/schedule.md).\n"
      "With --all, every loan is projected the same way for --periods periods, and a loan\n"
      "that a run would reject is left out and listed (docs/schedule.md).\n"
      "Exit codes:\n"
      "  0  the schedule is on standard output (and in the --svg and --html files)\n"
      "  1  failure (the plug-in could not be loaded, the database failed, a file cannot\n"
      "     be written)\n"
      "  2  refused: an unknown loan or period, a posted --from, input that a run would\n"
      "     reject, a case that is refused, or a failed ledger query answered with stop");
  // Parsing only stores the work in `handler`; nothing is projected until that is called.
  // `handler` is captured by reference and has to outlive the parsing, while the inner lambda
  // shares ownership of the options and so remains valid by itself.
  cmd->callback(
      [options, &handler] { handler = [options] { return PrintSchedule(*options); }; });
}

}  // namespace pgksi::cli
