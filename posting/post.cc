#include "posting/post.h"

#include <optional>
#include <string>
#include <vector>

#include <cstdio>

#include "store/database.h"
#include "base/error.h"
#include "payroll/interest_method.h"
#include "posting/rules.h"
#include "store/change_log.h"
#include "store/meta.h"
#include "payroll/validate.h"
#include "base/values.h"
#include "base/work_stored.h"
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

  // The run's rows, loan by loan in the order of the run, through the rules;
  // what they change is written back.
  Statement rows(db,
                 "SELECT N_PRESTAMO, CONCEPTO, VALOR, ROL FROM RESULT WHERE RUN = ?1 ORDER BY SEQ");
  Statement msp(db, "SELECT F_ULT_DSCTO, F_ULT_INT FROM MSP WHERE N_PRESTAMO = ?1");
  Statement sld(db, "SELECT CONCEPTO, SALDO FROM SLD WHERE N_PRESTAMO = ?1 ORDER BY CONCEPTO");
  Statement lower(db, "UPDATE SLD SET SALDO = ?3 WHERE N_PRESTAMO = ?1 AND CONCEPTO = ?2");
  Statement dates(db, "UPDATE MSP SET F_ULT_DSCTO = ?2, F_ULT_INT = ?3 WHERE N_PRESTAMO = ?1");
  ChangeLog log(db, "post", period, summary.run_id);
  std::int64_t log_first = 0, log_last = 0;
  auto logged = [&](std::int64_t seq) {
    if (log_first == 0) log_first = seq;
    log_last = seq;
  };
  std::string loan;
  std::vector<PostingRow> loan_rows;
  auto post_loan = [&] {
    if (loan_rows.empty()) return;
    LoanState state;
    msp.BindText(1, loan);
    if (msp.Step()) {
      if (!msp.IsNull(0)) state.f_ult_dscto = std::string(msp.Text(0));
      if (!msp.IsNull(1)) state.f_ult_int = std::string(msp.Text(1));
    }
    msp.Reset();
    sld.BindText(1, loan);
    while (sld.Step()) state.balances.push_back({std::string(sld.Text(0)), sld.Real(1)});
    sld.Reset();

    const PostingResult posted =
        PostLoan(state, loan_rows, summary.f_fin, summary.interest_method);
    if (posted.missing_balance) {
      const PostingRow& row = *posted.missing_balance;
      throw Error(ErrorKind::kBadInput,
                  "SLD has no balance of loan " + Quoted(loan) + " for concept " +
                      Quoted(row.concept_code) + ", which its capital row of " +
                      FormatReal(row.amount) + " in run " + std::to_string(summary.run_id) +
                      " lowers; nothing was posted");
    }
    for (std::size_t b = 0; b < state.balances.size(); ++b) {
      const LoanState::Balance& after = posted.state.balances[b];
      if (after.saldo == state.balances[b].saldo) continue;
      lower.BindText(1, loan).BindText(2, after.concept_code).BindReal(3, after.saldo);
      lower.Step();
      lower.Reset();
      logged(log.Add("SLD", loan, after.concept_code, "SALDO",
                     FormatReal(state.balances[b].saldo), FormatReal(after.saldo)));
    }
    summary.balances_lowered += posted.balances_lowered;
    if (posted.last_deduction_set) ++summary.last_deduction_set;
    if (posted.last_interest_set) ++summary.last_interest_set;
    dates.BindText(1, loan);
    auto bind_date = [&](int index, const std::optional<std::string>& date) {
      if (date) {
        dates.BindText(index, *date);
      } else {
        dates.BindNull(index);
      }
    };
    bind_date(2, posted.state.f_ult_dscto);
    bind_date(3, posted.state.f_ult_int);
    dates.Step();
    dates.Reset();
    if (posted.state.f_ult_dscto != state.f_ult_dscto) {
      logged(log.Add("MSP", loan, "", "F_ULT_DSCTO", state.f_ult_dscto,
                     posted.state.f_ult_dscto));
    }
    if (posted.state.f_ult_int != state.f_ult_int) {
      logged(log.Add("MSP", loan, "", "F_ULT_INT", state.f_ult_int, posted.state.f_ult_int));
    }
    loan_rows.clear();
  };
  rows.BindInt(1, summary.run_id);
  while (rows.Step()) {
    if (rows.Text(0) != loan) {
      post_loan();
      loan.assign(rows.Text(0));
    }
    PostingRow& row = loan_rows.emplace_back();
    row.concept_code.assign(rows.Text(1));
    row.amount = rows.Real(2);
    const std::string_view role = rows.Text(3);
    row.role = role == RoleName(Role::kInterest)  ? Role::kInterest
               : role == RoleName(Role::kCapital) ? Role::kCapital
               : role == RoleName(Role::kInsurance) ? Role::kInsurance
                                                    : Role::kUnknown;
    if (row.role == Role::kCapital) summary.capital_total += row.amount;
  }
  post_loan();

  // The post in effect, with its rows of the change log, for reopen; and one
  // more change of the payroll.
  Statement post(db,
                 "INSERT INTO POST (PERIODO, RUN, POSTED, LOG_FIRST, LOG_LAST) "
                 "VALUES (?1, ?2, ?3, ?4, ?5)");
  post.BindText(1, period).BindInt(2, summary.run_id).BindText(3, UtcTimestamp());
  post.BindInt(4, log_first).BindInt(5, log_last);
  post.Step();
  AdvanceChangeCount(db);

  // 4. The period is final.
  Statement close(db, "UPDATE CPR SET ESTADO = 'posted' WHERE CODIGO = ?1");
  close.BindText(1, period);
  close.Step();
  const std::string stored = "period " + Quoted(period) + " is posted";
  transaction.Commit();
  NoteWorkStored(stored.c_str());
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
