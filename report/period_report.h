// report/period_report.h: `pgksi report`, what the stored run of a period
// did, as one HTML page for the payroll team.
//
// Everything comes from the latest run of the period as stored (RUN,
// RESULT, REJECTED, WARNING, HELD_BACK) and the payroll's own rows that name
// it (CPR, TNM, CMP); nothing is recalculated and the database is only read.
// The rejected loans, the warnings and the held-back loans show their first
// kListedProblems rows; the held-back loans with the due date of their next
// installment from the diagnostic plug-in (report/held_back.h).
//
// The page answers at a glance: its title names the period, its dates and
// its payroll type; what needs the team's attention (rejected loans,
// warnings) comes first, set apart; then the amounts deducted, grouped by
// the rule that charged them (interest, capital, insurance), each group in
// its colour and each concept with its description; then the loans held
// back and the largest deductions, every loan with its employee.
#ifndef PGKSI_REPORT_PERIOD_REPORT_H_
#define PGKSI_REPORT_PERIOD_REPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/money.h"
#include "explain/observed_call.h"
#include "report/held_back.h"

namespace pgksi::payroll {

class Database;

struct PeriodReport {
  std::string period;
  std::string f_ini, f_fin;        // CPR.F_INI, CPR.F_FIN
  std::string payroll_type;        // CPR.TIPO_NOMINA
  std::string payroll_type_name;   // its TNM.DESCRIPCION ("" when it has none)
  std::int64_t run = 0;
  std::string started, finished;
  std::int64_t loans = 0, rows = 0, held = 0, rejected = 0, warnings = 0;
  bool posted = false;
  // A run in shards (store/run_shards.h): how many, and those not stored yet,
  // whose loans the counts and rows leave out.
  int shards = 1;
  std::vector<int> shards_missing;

  // How the payroll's money shows (META money_decimals and currency).
  MoneyFormat money;

  // The rows of one concept charged by one rule: the sum of their amounts
  // as stored, in the order of the run, and the sum of their amounts as
  // shown (each in minor units, base/money.h), which is what the page shows
  // unless it is asked for the exact amounts.
  struct ConceptTotal {
    std::string rol;          // RESULT.ROL: "interest", "capital", "insurance", or ""
    std::string concepto;     // RESULT.CONCEPTO
    std::string description;  // the CMP.DESCRIPCION of the loan concepts it is the rule's concept of
    std::int64_t rows = 0;
    double total = 0;  // its rows as stored, added in the order of the run
    double shown_total = 0;
  };
  // By rule (interest, capital, insurance, then rows of no rule), then by
  // concept code.
  std::vector<ConceptTotal> concepts;

  struct Problem {
    std::string n_prestamo;  // REJECTED only; "" for a warning
    std::string empleado;    // the loan's MSP.EMPLEADO; "" for a warning or a loan not in MSP
    std::string tabla, clave, columna, problema;
  };
  // The first kListedProblems rows of a listing of the run (exchange/
  // export.h: RunListing), in its order, and how many rows it has in all.
  struct Problems {
    std::vector<Problem> first;
    std::int64_t total = 0;
  };
  Problems rejected_loans;  // REJECTED, by loan number
  Problems warning_rows;    // WARNING, in the order found
  HeldBackList held_back;   // HELD_BACK, by loan number
  // The database as its messages name it (Database::path): the page names
  // the command that lists a cut list whole.
  std::string database;

  struct LoanTotal {
    std::string n_prestamo, empleado;
    double total = 0;        // its amounts as stored, added up
    double shown_total = 0;  // its amounts as shown, added up
  };
  // The kLargest largest totals as shown, largest first, ties in the order
  // of the loan numbers.
  std::vector<LoanTotal> largest;
};

// How many loans the list of largest deductions holds.
inline constexpr int kLargest = 20;

// How many rows the page shows of the rejected loans, of the warnings and
// of the held-back loans each: a run of 50,000 rejected loans would
// otherwise make a page of megabytes. A longer list shows its first rows,
// its count and the `pgksi export` command that writes it whole.
inline constexpr int kListedProblems = 200;

// Reads the report of the latest run of `period` from `db`, in the caller's
// read transaction, with the due dates of the held-back loans from
// `diagnostic` (none: no due dates). Throws Error(kBadInput) for an unknown
// period and for a period never run.
PeriodReport ReadPeriodReport(Database& db, const std::string& period,
                              const DiagnosticPlugin* diagnostic = nullptr);

// The report as one self-contained HTML page (schedule/html_page.h), with a
// chart of the totals per concept. Amounts show in the currency's minor
// units, totals as the sums of the amounts shown; with `exact`, as stored
// (the shortest decimal that reads back as the same double), totals as the
// sums of those.
std::string PeriodReportHtml(const PeriodReport& r, bool exact = false);

}  // namespace pgksi::payroll

#endif  // PGKSI_REPORT_PERIOD_REPORT_H_
