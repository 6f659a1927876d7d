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
#include "store/database.h"
#include "base/error.h"
#include "exchange/export.h"

namespace pgksi::cli {
namespace {

// The command line of an export. The dialect's parts are kept as typed and put together by
// MakeCsvDialect, so one place judges whether they fit each other.
struct ExportOptions {
  std::string db_path;
  std::string what;
  std::string period;
  std::string output;
  // The CSV dialect (exchange/csv.h).
  std::string delimiter = ",";
  // Cannot be combined with a comma as delimiter, which is the default above, so in practice this
  // flag needs --delimiter as well.
  bool decimal_comma = false;
  std::string encoding = "utf-8";
  bool exact = false;  // a listing's amounts as stored
};

// The listings' names, `last` before the last one: "results, rejected or
// warnings".
std::string ListingNames(const char* last) {
  const auto listings = payroll::RunListings();
  std::string names;
  for (std::size_t i = 0; i < listings.size(); ++i) {
    // The first name gets no separator, the last gets the given word and the others a comma. Three
    // names with " or " give "results, rejected or warnings". The test for the first comes before
    // the test for the last, so a single name stands alone.
    names += (i == 0 ? "" : i + 1 == listings.size() ? last : ", ") + std::string(listings[i].name);
  }
  return names;
}

// Writes the CSV to a stream that the caller owns, either standard output or the file being built.
// Failures leave by exception, so a return means that everything was written.
int Export(const ExportOptions& options, std::ostream& out) {
  // Made before the database is opened, so an unusable dialect is reported before any other work.
  const payroll::CsvDialect dialect =
      payroll::MakeCsvDialect(options.delimiter, options.decimal_comma, options.encoding);
  payroll::Database db =
      payroll::Database::Open(options.db_path, {.mode = payroll::OpenMode::kRead});
  // Listings are looked up first, and a name that is not one is handed on as a table's name. That
  // is how "rejected", the listing, and "REJECTED", the table, can both be asked for.
  if (const payroll::RunListing* listing = payroll::FindRunListing(options.what)) {
    std::optional<std::string> period;
    // An empty option becomes no value, which asks for the latest run of each period instead of a
    // period with an empty code.
    if (!options.period.empty()) period = options.period;
    payroll::ExportRunListing(db, *listing, period, out, dialect, options.exact);
  } else {
    payroll::ExportTable(db, options.what, out, dialect);
  }
  // The stream buffers, so a full disk may show only when the last bytes are pushed out. The flush
  // must come before the test, and the throw keeps the caller from publishing an incomplete file.
  out.flush();
  if (!out) throw payroll::Error(payroll::ErrorKind::kFailure, "the output could not be written");
  return kExitOk;
}

// Refuses options that do not fit what is exported before anything is opened, then sends the
// export to standard output or to a file. These two checks print their own messages; what fails
// later is reported by Guarded.
int RunExport(const ExportOptions& options) {
  const payroll::RunListing* listing = payroll::FindRunListing(options.what);
  // The pointer test must come first, since a table has no listing to ask. A listing whose amounts
  // are not rounded for reading is refused as well, because --exact would change nothing there.
  if (options.exact && (listing == nullptr || !listing->amounts_to_read)) {
    std::fprintf(stderr,
                 "pgksi export: --exact goes with results only (a table's amounts are always "
                 "written exactly)\n");
    return kExitBadInput;
  }
  if (!options.period.empty() && listing == nullptr) {
    std::fprintf(stderr, "pgksi export: --period goes with %s only, not with a table\n",
                 ListingNames(" or ").c_str());
    return kExitBadInput;
  }
  return Guarded("export", [&] {
      if (options.output.empty() || options.output == "-") return Export(options, std::cout);
      // A regular file is written beside itself and renamed, so that a
      // failed export leaves no half-written file under the name asked for;
      // a device or a FIFO is written straight into (cli/output_file.h).
      OutputFile file(options.output, "the export");
      std::ofstream& out = file.Open();
      // The returned code is dropped on purpose: it can only be kExitOk, and an exception skips
      // the two steps below.
      Export(options, out);
      // Closed before it is published, so that what is still buffered reaches the file before the
      // file takes its final name.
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
    // The first entry is led by a colon and the later ones by a comma, so the text can be appended
    // to the help of WHAT: "... of each period stored: results (...), rejected (...)".
    listings += std::string(listings.empty() ? ": " : ", ") + l.name + " (" + l.about + ")";
  }
  cmd->add_option("WHAT", options->what,
                  "a table (TNM, CPR, CMP, MSP, LIB, VSV, VCP, SLD, RUN, RESULT, TRACE, REJECTED, "
                  "META...), or what the latest run of each period stored" + listings)
      ->required();
  cmd->add_option("--period", options->period,
                  "with " + ListingNames(" or ") + ": that period's rows only");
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
  // Gathers the names of the listings that round their amounts. The paragraph on rounding is built
  // from it and left out when there are none, so the help follows the listings' own flags.
  std::string to_read;
  for (const payroll::RunListing& l : payroll::RunListings()) {
    std::string name = l.name;
    // Pads the name to a column of 10, or to one space past a longer name: "results" grows from 7
    // to 10, a name of 12 letters to 13. The template argument is spelled out because the size and
    // the literal 10 differ in type.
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
  // Parsing only stores the work in handler, and main() runs it afterwards. The inner lambda
  // copies the pointer, so the options live as long as the handler does.
  cmd->callback([options, &handler] { handler = [options] { return RunExport(*options); }; });
}

}  // namespace pgksi::cli
