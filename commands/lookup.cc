/*
 * Answers yes-or-no questions about codes by probing for one row or, for a period's run, by asking
 * LatestRun. The three table checks share one helper and differ only in their SQL.
 */
#include "commands/lookup.h"

#include "store/latest_run.h"

namespace pgksi::payroll {
namespace {

bool Exists(Database& db, const char* sql, const std::string& code) {
  Statement s(db, sql);
  s.BindText(1, code);
  // One Step is enough, since a single row proves the code exists.
  const bool found = s.Step();
  s.Reset();
  return found;
}

}  // namespace

bool PeriodExists(Database& db, const std::string& period) {
  return Exists(db, "SELECT 1 FROM CPR WHERE CODIGO = ?1", period);
}

bool LoanExists(Database& db, const std::string& n_prestamo) {
  return Exists(db, "SELECT 1 FROM MSP WHERE N_PRESTAMO = ?1", n_prestamo);
}

bool PayrollTypeExists(Database& db, const std::string& type) {
  return Exists(db, "SELECT 1 FROM TNM WHERE CODIGO = ?1", type);
}

bool PeriodWasRun(Database& db, const std::string& period) {
  return LatestRun(db, period).has_value();
}

}  // namespace pgksi::payroll
