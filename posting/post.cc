#include "posting/post.h"

#include <sqlite3.h>

#include <cstdio>

#include "store/database.h"
#include "base/error.h"
#include "payroll/interest_method.h"
#include "run/summary.h"
#include "payroll/validate.h"
#include "base/values.h"
#include "standin/latin1.h"

namespace pgksi::payroll {

PostSummary PostPeriod(Database& db, const std::string& period) {
  Transaction transaction(db);
  PostSummary summary;
  summary.period = period;
  const std::string key = Quoted(period);

  Statement cpr(db, "SELECT F_FIN, ESTADO FROM CPR WHERE CODIGO = ?1");
  cpr.BindText(1, period);
  if (!cpr.Step()) throw Error(ErrorKind::kBadInput, "no period " + key + " in CPR");
  summary.f_fin = std::string(cpr.Text(0));
  if (cpr.Text(1) == "posted") {
    throw Error(ErrorKind::kBadInput, "period " + key + " is posted already; nothing was done");
  }
  if (ParseIsoDate(summary.f_fin) <= 0) {
    throw Error(ErrorKind::kBadInput, "CPR " + key + " F_FIN: " + Quoted(summary.f_fin) +
                                          " is not a calendar date; nothing was posted");
  }

  Statement run(db, "SELECT ID, TP_CALC_INT FROM RUN WHERE PERIODO = ?1 ORDER BY ID DESC LIMIT 1");
  run.BindText(1, period);
  if (!run.Step()) {
    throw Error(ErrorKind::kBadInput,
                "period " + key + " was never run; pgksi run calculates it before it is posted");
  }
  summary.run_id = run.Int(0);
  // The method the run's calls used, from the value they read, whatever
  // the variable holds by now.
  std::string tp_calc_int;
  latin1::FromUtf8(run.Text(1), tp_calc_int);
  summary.interest_method = InterestMethod(tp_calc_int);

  // 1. Capital rows lower their loans' balances.
  Statement capital(db,
                    "SELECT N_PRESTAMO, CONCEPTO, VALOR FROM RESULT WHERE RUN = ?1 "
                    "AND ROL = 'capital' ORDER BY SEQ");
  Statement lower(db, "UPDATE SLD SET SALDO = SALDO - ?3 WHERE N_PRESTAMO = ?1 AND CONCEPTO = ?2");
  capital.BindInt(1, summary.run_id);
  while (capital.Step()) {
    const std::string loan(capital.Text(0));
    const std::string concept_code(capital.Text(1));
    const double amount = capital.Real(2);
    lower.BindText(1, loan).BindText(2, concept_code).BindReal(3, amount);
    lower.Step();
    lower.Reset();
    if (sqlite3_changes(db.handle()) == 0) {
      throw Error(ErrorKind::kBadInput,
                  "SLD has no balance of loan " + Quoted(loan) + " for concept " +
                      Quoted(concept_code) + ", which its capital row of " + FormatReal(amount) +
                      " in run " + std::to_string(summary.run_id) + " lowers; nothing was posted");
    }
    ++summary.balances_lowered;
    summary.capital_total += amount;
  }

  // 2. The last deduction of every loan that produced a row.
  Statement deduction(db,
                      "UPDATE MSP SET F_ULT_DSCTO = ?2 WHERE N_PRESTAMO IN "
                      "(SELECT N_PRESTAMO FROM RESULT WHERE RUN = ?1)");
  deduction.BindInt(1, summary.run_id).BindText(2, summary.f_fin);
  deduction.Step();
  summary.last_deduction_set = sqlite3_changes(db.handle());

  // 3. The last interest date of every loan whose interest the day-count
  // method charged.
  if (summary.interest_method == 'D') {
    Statement interest(db,
                       "UPDATE MSP SET F_ULT_INT = ?2 WHERE N_PRESTAMO IN "
                       "(SELECT N_PRESTAMO FROM RESULT WHERE RUN = ?1 AND ROL = 'interest')");
    interest.BindInt(1, summary.run_id).BindText(2, summary.f_fin);
    interest.Step();
    summary.last_interest_set = sqlite3_changes(db.handle());
  }

  // 4. The period is final.
  Statement close(db, "UPDATE CPR SET ESTADO = 'posted' WHERE CODIGO = ?1");
  close.BindText(1, period);
  close.Step();
  transaction.Commit();
  return summary;
}

std::string FormatPostSummary(const PostSummary& s) {
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "pgksi post: period %s posted (run %lld, period end %s, interest method %c)\n"
                "  balances lowered     %10lld  capital total %s\n"
                "  last deduction set   %10lld  MSP F_ULT_DSCTO = %s\n"
                "  last interest set    %10lld  MSP F_ULT_INT = %s%s\n",
                s.period.c_str(), static_cast<long long>(s.run_id), s.f_fin.c_str(),
                s.interest_method, static_cast<long long>(s.balances_lowered),
                FormatTotal(s.capital_total).c_str(), static_cast<long long>(s.last_deduction_set),
                s.f_fin.c_str(), static_cast<long long>(s.last_interest_set), s.f_fin.c_str(),
                s.interest_method == 'D' ? "" : " (normal method: none)");
  return buf;
}

}  // namespace pgksi::payroll
