// pgksi run --db FILE --period CODE [--plugin PATH] [--csv OUT] [--dry-run]
// [--skip-invalid] [--on-query-error stop|continue] [--ledger plain|prepared|batch]
// [--jobs N] [--shard I/N [--new-run]] [--json]: one payroll period, or one
// shard of its run. Also the hidden `pgksi run-worker`, one
// worker process of --jobs (workers/worker.h).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/interrupt.h"
#include "base/latin1.h"
#include "base/money.h"
#include "base/values.h"
#include "call/call_step.h"
#include "call/plugin.h"
#include "cli/commands.h"
#include "cli/output_file.h"
#include "cli/progress.h"
#include "cli/validators.h"
#include "commands/run_command.h"
#include "exchange/csv.h"
#include "store/actor.h"
#include "store/database.h"
#include "workers/worker.h"

namespace pgksi::cli {
namespace {

struct RunCommandOptions {
  std::string db_path;
  std::string period;
  std::string plugin_path;
  std::string csv_path;
  std::string on_query_error;  // empty: ask on a terminal, else stop
  std::string ledger = "batch";
  int jobs = 1;
  std::string shard;  // "I/N"; empty: the whole period
  bool new_run = false;
  bool dry_run = false;
  bool skip_invalid = false;
  bool json = false;
  bool exact = false;  // --exact: the CSV's amounts as stored, not in minor units
  bool quiet = false;  // -q: no summary on standard output
};

// The result rows as CSV, written beside the final file and given its name
// only once the run is stored (a device or a FIFO is written straight into:
// cli/output_file.h). Amounts are in the currency's minor units, as `export
// results` writes them, or with `exact` as stored (the shortest decimal that
// reads back as the same double).
class CsvOutput {
 public:
  CsvOutput(const std::string& path, bool exact)
      : path_(path), exact_(exact), file_(path, "the CSV") {}
  CsvOutput(const CsvOutput&) = delete;
  CsvOutput& operator=(const CsvOutput&) = delete;

  // Creates the unfinished file with its header, for amounts shown as
  // `money` says; throws Error when it cannot be created.
  void Open(const payroll::MoneyFormat& money) {
    if (path_.empty()) return;
    money_ = money;
    writer_.emplace(file_.Open());
    for (const char* name : {"PERIODO", "EMPLEADO", "N_PRESTAMO", "CONCEPTO", "VALOR"}) {
      writer_->Field(name);
    }
    writer_->EndRecord();
  }

  void Add(const std::string& period, const payroll::LoanCase& loan,
           const payroll::CallResult& result) {
    if (!writer_) return;
    for (const payroll::CallResult::Row& row : result.rows) {
      writer_->Text(period);
      writer_->Text(loan.empleado);
      writer_->Text(loan.n_prestamo);
      writer_->Text(latin1::ToUtf8(row.concept_code));
      writer_->Field(exact_ ? payroll::FormatReal(row.amount) : money_.Text(row.amount));
      writer_->EndRecord();
    }
  }

  // Writes the file out, before the run commits; throws Error when it
  // cannot be written.
  void Close() {
    // writer_ is left set after closing, because Publish tests it to know that there is a file to
    // name. No row may be added from here on.
    if (!writer_) return;
    file_.Close();
  }

  // Gives the file its name. The run is stored by then: a failure is told
  // as a warning, and the run still exits as stored.
  void Publish() {
    if (!writer_) return;
    // Ends the use of the stream and turns a second Publish into a no-op.
    writer_.reset();
    try {
      // The error is caught here and not passed on: the run is already stored, so it must not be
      // reported as failed for want of its CSV.
      file_.Publish();
    } catch (const payroll::Error& e) {
      std::fprintf(stderr,
                   "pgksi run: warning: the run is stored, but its CSV is not: %s (pgksi "
                   "export results --period CODE writes the same rows)\n",
                   e.what());
      // A failed rename leaves file_ marked as open, so Discard still removes the .tmp.
      file_.Discard();
    }
  }

 private:
  std::string path_;
  bool exact_;
  payroll::MoneyFormat money_;
  OutputFile file_;
  std::optional<payroll::CsvWriter> writer_;
};

// How a run shows on the command line: problems and alerts on standard
// error, a progress bar on a terminal, the CSV of its rows, and the user's
// answer at a failed ledger query read from standard input.
class CommandLineObserver : public payroll::RunObserver {
 public:
  CommandLineObserver(const std::string& csv_path, bool exact, bool progress)
      : progress_(stderr, progress), csv_(csv_path, exact) {}

  void Started(const payroll::RunSummary& summary, std::int64_t total) override {
    csv_.Open(summary.money);
    progress_.Start("pgksi run: running ", total);
  }
  void Progress(std::int64_t seen) override { progress_.Update(seen); }
  void Message(const std::string& text) override {
    progress_.Clear();
    std::fprintf(stderr, "pgksi run: %s\n", text.c_str());
  }
  void Called(const std::string& period, const payroll::LoanCase& loan,
              const payroll::CallResult& result) override {
    csv_.Add(period, loan, result);
  }
  void Finishing() override {
    progress_.Clear();
    csv_.Close();
  }
  void Stored() override { csv_.Publish(); }

  // "c" or "continue" goes on; anything else, the end of the input
  // included, stops.
  standin::AlertPolicy AskAtFailedQuery(const std::string& loan, std::string_view statement,
                                        std::string_view error,
                                        std::string_view driver_error) override {
    progress_.Clear();
    std::fprintf(stderr,
                 "pgksi run: the ledger query of loan %s failed: %s: %s\n"
                 "  statement: %s\n"
                 "Stop the run (nothing is stored), or continue without this loan's pending "
                 "ledger amounts? [stop/continue] ",
                 payroll::Quoted(loan).c_str(), latin1::ToUtf8(error).c_str(),
                 latin1::ToUtf8(driver_error).c_str(), latin1::ToUtf8(statement).c_str());
    // The question ends without a newline, so it is flushed to be sure it shows before the read
    // waits for an answer.
    std::fflush(stderr);
    char line[64];
    // A Ctrl-C at the question ends the read: the run stops, and the
    // command tells the interrupt rather than the stop.
    if (std::fgets(line, sizeof line, stdin) == nullptr) {
      // After a Ctrl-C the cursor is still on the line of the question; the newline gives the next
      // message a line of its own.
      if (payroll::InterruptSignal() != 0) std::fputc('\n', stderr);
      return standin::AlertPolicy::kStop;
    }
    std::string answer(line);
    // Strips the line ending and trailing spaces, so "continue \r\n" becomes "continue". Leading
    // spaces stay, so " c" is not taken as a yes.
    while (!answer.empty() &&
           (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' ')) {
      answer.pop_back();
    }
    // Only these three spellings go on. An empty line, "Continue" or a typing error stops the run,
    // which is the answer that stores nothing.
    return answer == "c" || answer == "C" || answer == "continue"
               ? standin::AlertPolicy::kContinue
               : standin::AlertPolicy::kStop;
  }

  // Erases the bar before the run's last words.
  void Done() { progress_.Clear(); }

 private:
  // Both members live as long as the observer, so its destruction erases a bar still showing and
  // discards a CSV that was not published.
  ProgressBar progress_;
  CsvOutput csv_;
};

// The ledger source called `name` (one of LedgerSourceNames).
payroll::LedgerSource LedgerOf(const std::string& name) {
  for (payroll::LedgerSource source : payroll::kLedgerSources) {
    if (name == payroll::LedgerSourceName(source)) return source;
  }
  return payroll::LedgerSource::kBatch;
}

std::vector<std::string> LedgerSourceNames() {
  std::vector<std::string> names;
  for (payroll::LedgerSource source : payroll::kLedgerSources) {
    names.push_back(payroll::LedgerSourceName(source));
  }
  return names;
}

int Run(const RunCommandOptions& options) {
  const std::string plugin = PluginPath("run", options.plugin_path);
  if (plugin.empty()) return kExitFailure;
  payroll::UseConnectionsFromOneThreadEach();

  const bool terminal = isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1;
  if (options.exact && options.csv_path.empty()) {
    std::fprintf(stderr, "pgksi run: --exact goes with --csv\n");
    return kExitBadInput;
  }
  CommandLineObserver observer(options.csv_path, options.exact, isatty(STDERR_FILENO) == 1);
  payroll::RunRequest run;
  run.db = options.db_path;
  run.period = options.period;
  run.plugin_path = plugin;
  run.dry_run = options.dry_run;
  run.skip_invalid = options.skip_invalid;
  run.ledger = LedgerOf(options.ledger);
  run.jobs = options.jobs;
  if (!options.shard.empty()) {
    std::string error;
    run.shard = payroll::ParseShard(options.shard, error);  // checked when parsed
  }
  run.new_run = options.new_run;
  run.on_query_error = options.on_query_error == "continue" ? payroll::QueryErrorPolicy::kContinue
                       : options.on_query_error == "stop"   ? payroll::QueryErrorPolicy::kStop
                       : terminal                           ? payroll::QueryErrorPolicy::kAsk
                                                            : payroll::QueryErrorPolicy::kStop;
  run.observer = &observer;
  const payroll::Actor actor = payroll::CommandLineActor();
  run.actor = &actor;
  // SIGINT and SIGTERM end the run between loans: its transaction rolls
  // back and the file is closed as after any failure (base/interrupt.h).
  payroll::InterruptHandlers interrupts;
  return Guarded("run", [&] {
    std::optional<payroll::RunResult> result;
    try {
      result = payroll::RunCommand(run);
    } catch (const payroll::Error&) {
      observer.Done();  // the message goes on a line of its own, without the bar
      throw;
    }
    observer.Done();
    if (result->stopped) {
      const std::string text = payroll::RunStopText(*result->stopped);
      std::fwrite(text.data(), 1, text.size(), stderr);
      return ExitCode(result->status);
    }
    const std::string text = options.json ? payroll::RunSummaryJson(result->summary)
                                          : payroll::FormatRunSummary(result->summary);
    if (!options.quiet) std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return kExitOk;
  });
}

}  // namespace

void AddRunCommand(CLI::App& app, Handler& handler) {
  auto options = std::make_shared<RunCommandOptions>();
  CLI::App* cmd = app.add_subcommand(
      "run",
      "Run a payroll period: call PGKSI once for every loan of the period's payroll type, in the "
      "order of N_PRESTAMO, and store the result rows, the trace and the loan fields that the "
      "plug-in fills, in one transaction; then print a summary");
  cmd->add_option("--db", options->db_path, "the payroll database")->required();
  cmd->add_option("--period", options->period, "the period to run (CPR.CODIGO)")->required();
  cmd->add_option("--plugin", options->plugin_path,
                  "the plug-in library to load (default: libpgksi.so beside pgksi)");
  cmd->add_option("--csv", options->csv_path,
                  "write the result rows to this CSV file as well (PERIODO, EMPLEADO, "
                  "N_PRESTAMO, CONCEPTO, VALOR, amounts in the currency's minor units as pgksi "
                  "export results writes them); it appears only once the run is complete");
  cmd->add_flag("--exact", options->exact,
                "with --csv: write the amounts as stored (the shortest decimal that reads back "
                "as the same number, 1.82754), not rounded to the minor units");
  cmd->add_flag("--dry-run", options->dry_run,
                "calculate and print the summary, but write nothing to the database");
  cmd->add_flag("--skip-invalid", options->skip_invalid,
                "run the loans whose input is valid and list the others (in the summary, and in "
                "the table REJECTED) instead of refusing the run");
  cmd->add_option("--on-query-error", options->on_query_error,
                  "when the plug-in's ledger query fails: stop (store nothing, exit 3) or "
                  "continue (the loan's capital is bounded without its pending ledger "
                  "amounts), case ignored; default: ask on a terminal, otherwise stop")
      ->transform(OneOf({"stop", "continue"}));
  cmd->add_option("--ledger", options->ledger,
                  "how the plug-in's ledger query is answered: plain (its text compiled for "
                  "every loan), prepared (one prepared statement, the codes bound), batch (from "
                  "the ledger rows that the run has read for the loan, falling back to "
                  "prepared for any other statement), case ignored; the results are the same")
      ->capture_default_str()
      ->transform(OneOf(LedgerSourceNames()));
  cmd->add_option("--jobs", options->jobs,
                  "worker processes for the calls, each over its own range of the loans; the "
                  "run stores the same as with one (a run that asks on a terminal keeps to one)")
      ->capture_default_str()
      ->check(WholeNumber(1, 64));
  CLI::Option* shard = cmd->add_option("--shard", options->shard,
                  "I/N: run the I-th of N ranges of the period's loans (in the order of "
                  "N_PRESTAMO, of about the same number of loans each), in a transaction of its "
                  "own, as one shard of the period's run; the run is complete, and can be "
                  "posted, once all N shards are stored (from N machines: one command each); "
                  "pgksi periods shows the missing ones")
      ->type_name("I/N")
      ->check(ShardText());
  cmd->add_flag("--new-run", options->new_run,
                "with --shard: begin a new run of the period with this shard, even when its "
                "latest run read the payroll as it is and is of as many shards (a rerun in "
                "shards; the other shards then join the new run), or of another number and "
                "complete (which the new run replaces)")
      ->needs(shard);
  AddQuietFlag(cmd, options->quiet);
  cmd->add_flag("--json", options->json,
                "print the summary as one JSON object (docs/cli.md), for scripts");
  cmd->footer(
      "Every loan of the period and the rows it needs are checked before its call (real\n"
      "calendar dates, texts that fit their host fields in ISO 8859-1, finite numbers,\n"
      "whole numbers that fit a LONG, references that exist); each problem is named by\n"
      "table, key, column and what is wrong; one bad loan refuses the whole run and nothing\n"
      "is written (unless --skip-invalid). Running a period again replaces its\n"
      "earlier results; a posted period is not run again. A run that fails, stops or is\n"
      "killed leaves the database as it was. A progress bar shows on a terminal.\n"
      "With --shard I/N, each of N commands (on one machine or many, at once or one after\n"
      "another) runs one shard; a shard joins the period's latest run when it is of N shards\n"
      "and of the payroll as it is (no import, post or reopen since), else (or with\n"
      "--new-run) begins a new run, which replaces the earlier ones when its first shard is\n"
      "stored; shards started at the same moment join one run. A shard of another N is\n"
      "refused (exit 2) when the latest run is complete and of the payroll as it is: it\n"
      "would replace a run that can be posted; --new-run (or a run without --shard)\n"
      "replaces it on purpose. A shard that fails or is killed stores nothing and is simply\n"
      "run again; a shard stored already is refused (exit 2). docs/engine.md tells how a\n"
      "team runs one.\n"
      "Exit codes:\n"
      "  0  the run is stored (with --dry-run: calculated); the summary is on standard output\n"
      "     (a warning on standard error when the file could not be put back in its\n"
      "     journal mode after the run's WAL mode: the next command that writes to it does so)\n"
      "  1  failure (the plug-in could not be loaded, the database is locked or failed)\n"
      "  2  refused, nothing written: bad input, an unknown or posted period, a shard stored\n"
      "     already or of another N than a complete run, a database that is missing,\n"
      "     read-only or of another schema\n"
      "  3  stopped at the stop message of a failed ledger query: nothing written\n"
      "  4  outcome unknown: the connection to the server was lost as the run was\n"
      "     committed and no server could tell whether it was; pgksi periods shows it\n"
      "  130, 143  interrupted by SIGINT (Ctrl-C) or SIGTERM: nothing written, the file as\n"
      "     it was (a second signal ends it at once, as a kill does: the next command that\n"
      "     writes to the file then rolls back what was left)");
  cmd->callback([options, &handler] { handler = [options] { return Run(*options); }; });

  // The worker of --jobs, started by pgksi run itself; not for users.
  auto worker = std::make_shared<payroll::WorkerOptions>();
  auto worker_plugin = std::make_shared<std::string>();
  auto worker_ledger = std::make_shared<std::string>("batch");
  auto worker_policy = std::make_shared<std::string>("stop");
  CLI::App* w = app.add_subcommand(std::string(payroll::kWorkerCommand), "");
  w->group("");
  w->add_option("--db", worker->db_path)->required();
  w->add_option("--period", worker->period)->required();
  w->add_option("--plugin", *worker_plugin)->required();
  w->add_option("--ledger", *worker_ledger);
  w->add_option("--on-query-error", *worker_policy);
  w->add_flag("--skip-invalid", worker->skip_invalid);
  w->add_flag("--read-ahead", worker->read_ahead);
  w->callback([=, &handler] {
    handler = [=] {
      payroll::WorkerOptions o = *worker;
      if (int code = Guarded("run-worker", [&] {
            o.pgksi = payroll::LoadPlugin(*worker_plugin);
            return kExitOk;
          })) {
        return code;
      }
      payroll::UseConnectionsFromOneThreadEach();
      o.ledger = LedgerOf(*worker_ledger);
      o.continue_on_query_error = *worker_policy == "continue";
      return payroll::RunWorker(o);
    };
  });
}

}  // namespace pgksi::cli
