// run/summary.h: what a run of a period did, as text and as JSON.
#ifndef PGKSI_RUN_SUMMARY_H_
#define PGKSI_RUN_SUMMARY_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/money.h"

namespace pgksi::payroll {

struct RunSummary {
  // The result rows of one concept: how many, the sum of their amounts in
  // the order of the run, and the sum of the amounts as shown (each rounded
  // to the minor units, base/money.h), which the text shows.
  struct ConceptTotal {
    std::int64_t rows = 0;
    double total = 0;
    double shown_total = 0;
  };
  // A loan named in the summary, with the reason.
  struct LoanNote {
    std::string n_prestamo;  // UTF-8
    std::string note;
    std::string empleado;    // held_back_loans only
  };
  // The summary names at most this many loans of each kind; the rest are
  // counted (and, for a stored run, all rejected loans are in REJECTED, all
  // held-back loans in HELD_BACK).
  static constexpr std::size_t kListedLoans = 20;

  std::string period;  // texts UTF-8, as the database holds them
  std::string payroll_type;
  std::string f_ini, f_fin;
  char interest_method = 'N';  // 'N' normal, 'D' day count
  bool dry_run = false;
  std::int64_t run_id = 0;  // the RUN row; 0 in a dry run
  MoneyFormat money;        // META money_decimals and currency: how amounts show

  // A shard of the run (pgksi run --shard I/N; run/shard_run.h): its number
  // and the run's number of shards, 0 for a run of the whole period. The
  // counts below are the shard's. Once it is stored, the run's shards
  // committed with it, ascending (the ones missing make the run
  // incomplete).
  int shard = 0;
  int shards = 0;
  std::vector<int> shards_committed;

  std::int64_t loans_seen = 0;  // loans of the payroll type
  std::int64_t calculated = 0;  // loans for which PGKSI was called
  std::int64_t held_back = 0;   // by the payment-due control: no row
  std::int64_t rejected = 0;    // left out for bad input (--skip-invalid)
  std::int64_t warnings = 0;    // implausible input the run went past (input/checks.h)
  std::int64_t rows = 0;
  std::int64_t trace_lines = 0;
  std::int64_t loans_updated = 0;                // loans whose MSP fields the plug-in filled
  std::int64_t ledger_alerts = 0;                // failed ledger queries the run went past
  std::map<std::string, ConceptTotal> concepts;  // by concept code (UTF-8)
  std::vector<LoanNote> rejected_loans;          // the first kListedLoans
  std::vector<LoanNote> held_back_loans;         // the first kListedLoans, with the employee
  std::vector<LoanNote> alert_loans;             // the first kListedLoans
  double elapsed_seconds = 0;
};

// The summary as lines of text for a terminal, ending with a newline;
// amounts in the currency's minor units (summary.money).
std::string FormatRunSummary(const RunSummary& summary);

// The summary as one JSON object on one line (the fields are listed in
// docs/cli.md): texts UTF-8 as the database holds them, amounts the exact
// doubles (and beside each concept's total the total that the text shows);
// a loan list holds the loans named, its count all of them.
std::string RunSummaryJson(const RunSummary& summary);

}  // namespace pgksi::payroll

#endif  // PGKSI_RUN_SUMMARY_H_
