// pgksi import --db FILE [--replace] TABLE FILE.csv: a CSV file into a table.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/interrupt.h"
#include "cli/commands.h"
#include "commands/import_command.h"
#include "store/actor.h"

namespace pgksi::cli {
namespace {

// Registers the import subcommand and carries it out: one CSV source goes into one table of a
// payroll database. CLI11 fills a shared ImportOptions while it parses; the command's callback
// then stores a handler, which Main calls once it has checked that no required option is missing.
// That handler runs RunImport, which turns the options into an ImportRequest, passes it to
// payroll::ImportCommand inside Guarded and returns the exit code.
struct ImportOptions {
  std::string db_path;
  std::string table;
  std::string csv_path;
  bool replace = false;
  bool quiet = false;  // -q: no summary on standard output
  // False makes RunImport ask for Repeat::kRefuse, so rows stored before are turned away unless
  // the user says otherwise.
  bool again = false;
  // The CSV dialect (exchange/csv.h).
  std::string delimiter = ",";
  bool decimal_comma = false;
  std::string encoding = "utf-8";
};

int RunImport(const ImportOptions& options) {
  // Declared outside Guarded, so it lives until the work and its failure message are both over.
  payroll::InterruptHandlers interrupts;  // a signal rolls the import back (base/interrupt.h)
  return Guarded(
      "import",
      [&] {
        payroll::ImportRequest request;
        // The delimiter is ',' until --delimiter changes it, so --decimal-comma has to come with
        // another one: 1234,5 would otherwise read as two fields, 1234 and 5.
        request.dialect =
            payroll::MakeCsvDialect(options.delimiter, options.decimal_comma, options.encoding);
        request.db = options.db_path;
        request.table = options.table;
        // "-" is standard input, read as bytes like a file.
        if (options.csv_path == "-") {
          // One source is set, either the stream here or the path below. The test is for exactly
          // "-", so a file of that name is given as ./-.
          request.in = &std::cin;
          request.name = "standard input";
        } else {
          request.path = options.csv_path;
        }
        request.replace = options.replace;
        request.repeat = options.again ? payroll::Repeat::kAgain : payroll::Repeat::kRefuse;
        // The request holds a pointer to this local, which therefore has to stay in scope until
        // ImportCommand returns.
        const payroll::Actor actor = payroll::CommandLineActor();
        request.actor = &actor;
        const std::string text = payroll::ImportText(payroll::ImportCommand(request));
        // Reached after ImportCommand has returned, so -q drops the summary and not the import.
        if (!options.quiet) std::fwrite(text.data(), 1, text.size(), stdout);
        return kExitOk;
      },
      [](const payroll::Error&) { std::fprintf(stderr, "pgksi import: nothing was imported\n"); });
}

}  // namespace

void AddImportCommand(CLI::App& app, Handler& handler) {
  // Shared because CLI11 keeps references to these fields and writes them during parsing, after
  // this function has returned; the callback's copy keeps them alive.
  auto options = std::make_shared<ImportOptions>();
  CLI::App* cmd = app.add_subcommand(
      "import",
      "Add the rows of a CSV file to a table of a payroll database: TNM, CPR, CMP, MSP, LIB, "
      "VSV, VCP or SLD");
  // Main's Requirements later takes the required mark off and checks for the option itself after
  // parsing; it also lets --db come from the environment.
  cmd->add_option("--db", options->db_path, "the payroll database (it must exist)")->required();
  AddQuietFlag(cmd, options->quiet);
  cmd->add_flag("--replace", options->replace,
                "update the rows whose key is in the table and add the others (not for LIB, "
                "which has no key)");
  cmd->add_flag("--again", options->again,
                "import rows that were imported into the table before (refused without it, so "
                "that a file is not stored twice by mistake)");
  // A name without dashes is positional, and positionals fill in the order they are added: in
  // "pgksi import LIB a.csv", LIB is the table.
  cmd->add_option("TABLE", options->table, "the table to add to (any case)")->required();
  cmd->add_option("FILE.csv", options->csv_path,
                  "the CSV file (UTF-8): a header row naming the columns, then one row per line")
      ->required();
  cmd->add_option("--delimiter", options->delimiter,
                  "the character between fields (default ','; ';' as spreadsheets write it in "
                  "locales with a decimal comma; 'tab')");
  cmd->add_flag("--decimal-comma", options->decimal_comma,
                "amounts are written 1234,5 (then the delimiter cannot be ',')");
  cmd->add_option("--encoding", options->encoding,
                  "the file's encoding, converted to UTF-8: utf-8 (default), latin1 or "
                  "windows-1252");
  // HelpFormatter refills this text, so indentation carries meaning: two spaces start an exit
  // code's entry, and the lines indented by five are joined to the entry above them.
  cmd->footer(
      "Columns match by name without regard to case; a column left out, or an empty cell, takes\n"
      "its default (see docs/schema.md). Import payroll types before periods and loans, concepts\n"
      "before loans, loans before balances. All rows go in together: at the first bad row the\n"
      "message names the line, the column and the problem, and nothing is imported. A period\n"
      "that ends before it starts, or that overlaps another of its payroll type, is refused\n"
      "(docs/checks.md).\n"
      "With --replace, a row whose key is in the table is updated from the file (a column the\n"
      "header leaves out keeps its value) and any other row is added; each key once.\n"
      "A period's state (CPR ESTADO) is changed by pgksi post and pgksi reopen alone: a period\n"
      "is added as open, and a row that would change a period's state is refused.\n"
      "Every import is logged (IMPORT_LOG) with the SHA-256 of its rows as read; the same rows\n"
      "imported into the same table again are refused, naming when, unless --again.\n"
      "Exit codes:\n"
      "  0  every row was imported\n"
      "  1  failure (the database is locked by a writer, or another failure); nothing imported\n"
      "  2  refused (a bad row or header, an unknown table, no database, rows imported\n"
      "     before); nothing imported\n"
      "  4  outcome unknown: the connection to the server was lost as the import was\n"
      "     committed and no server could tell whether it was; pgksi export TABLE shows it,\n"
      "     and the same import repeated is refused if it was stored\n"
      "  130, 143  interrupted by SIGINT (Ctrl-C) or SIGTERM; nothing imported");
  // Stores the work instead of doing it, so Main can still refuse a command line that lacks a
  // required option. The handler is captured by reference and must outlive parsing.
  cmd->callback([options, &handler] { handler = [options] { return RunImport(*options); }; });
}

}  // namespace pgksi::cli
