// pgksi export --db FILE TABLE|LISTING [--period CODE]: a table, or what
// the runs stored (results, rejected, warnings, held-back:
// exchange/export.h), as CSV.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/output_file.h"
#include "commands/export_command.h"
#include "exchange/export.h"

namespace pgksi::cli {
namespace {

struct ExportOptions {
  std::string db_path;
  std::string what;
  std::string period;
  std::string output;
  // The CSV dialect (exchange/csv.h).
  std::string delimiter = ",";
  bool decimal_comma = false;
  std::string encoding = "utf-8";
  bool exact = false;  // a listing's amounts as stored
};

int RunExport(const ExportOptions& options) {
  return Guarded("export", [&] {
    payroll::ExportRequest request;
    request.db = options.db_path;
    request.what = options.what;
    if (!options.period.empty()) request.period = options.period;
    request.exact = options.exact;
    auto dialect = [&] {
      return payroll::MakeCsvDialect(options.delimiter, options.decimal_comma, options.encoding);
    };
    if (options.output.empty() || options.output == "-") {
      request.dialect = dialect();
      payroll::ExportCommand(request, std::cout);
      return kExitOk;
    }
    // A regular file is written beside itself and renamed, so that a
    // failed export leaves no half-written file under the name asked for;
    // a device or a FIFO is written straight into (cli/output_file.h).
    OutputFile file(options.output, "the export");
    std::ostream& out = file.Open();
    request.dialect = dialect();
    payroll::ExportCommand(request, out);
    file.Close();
    file.Publish();
    return kExitOk;
  });
}

}  // namespace

void AddExportCommand(CLI::App& app, Handler& handler) {
  auto options = std::make_shared<ExportOptions>();
  CLI::App* cmd = app.add_subcommand(
      "export",
      "Write a table of a payroll database, or what its runs stored (results, rejected loans, "
      "warnings, held-back loans), as CSV with a header row");
  cmd->add_option("--db", options->db_path, "the payroll database")->required();
  std::string listings;
  for (const payroll::RunListing& l : payroll::RunListings()) {
    listings += std::string(listings.empty() ? ": " : ", ") + l.name + " (" + l.about + ")";
  }
  cmd->add_option("WHAT", options->what,
                  "a table (TNM, CPR, CMP, MSP, LIB, VSV, VCP, SLD, RUN, RESULT, TRACE, REJECTED, "
                  "META...), or what the latest run of each period stored" + listings)
      ->required();
  cmd->add_option("--period", options->period,
                  "with " + payroll::RunListingNames(" or ") + ": that period's rows only");
  cmd->add_option("-o,--output", options->output,
                  "the CSV file to write (default: standard output)");
  cmd->add_option("--delimiter", options->delimiter,
                  "the character between fields (default ','; ';' or 'tab')");
  cmd->add_flag("--decimal-comma", options->decimal_comma,
                "write amounts as 1234,5 (then the delimiter cannot be ',')");
  cmd->add_option("--encoding", options->encoding,
                  "the file's encoding: utf-8 (default), latin1 or windows-1252");
  cmd->add_flag("--exact", options->exact,
                "with results: write the amounts as stored (1.82754), not rounded to the "
                "currency's minor units");
  // One line for each listing, its columns from the listing itself.
  std::string footer =
      "A table's amounts are written as the shortest decimal that reads back as the same "
      "number; an empty cell is no value (NULL), \"\" an empty text. What the runs stored is "
      "every row of the latest run of each period (or of --period's), with these columns:\n";
  std::string to_read;
  for (const payroll::RunListing& l : payroll::RunListings()) {
    std::string name = l.name;
    name.resize(std::max<std::size_t>(name.size() + 1, 10), ' ');
    footer += "  " + name + "PERIODO, " + l.columns + "\n";
    if (l.amounts_to_read) to_read += std::string(to_read.empty() ? "" : ", ") + l.name;
  }
  if (!to_read.empty()) {
    footer += "The amounts of " + to_read +
              " are as people read them: rounded half away from zero to the currency's minor "
              "units (META money_decimals), as posting rounds balances (1.82754 is 1.83); "
              "--exact writes them as stored.\n";
  }
  footer += "REJECTED (in capitals) is the table, of every run.\n";
  footer +=
      "A text that a spreadsheet would run as a formula (it begins with =, +, -, @, a tab or a\n"
      "carriage return) is written with ' in front, which import takes off again\n"
      "(docs/schema.md).\n";
  cmd->footer(
      footer +
      "Exit codes:\n"
      "  0  written\n"
      "  1  failure (the database is locked by a writer, the output cannot be written...)\n"
      "  2  refused (no database, not a payroll database, unknown table or period, a period "
      "never run); nothing written");
  cmd->callback([options, &handler] { handler = [options] { return RunExport(*options); }; });
}

}  // namespace pgksi::cli
