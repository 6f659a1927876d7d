#include "posting/post.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/interrupt.h"
#include "base/values.h"
#include "payroll/interest_method.h"
#include "payroll/validate.h"
#include "posting/carry.h"
#include "posting/period_order.h"
#include "posting/rules.h"
#include "base/work_stored.h"
#include "standin/latin1.h"
#include "store/change_log.h"
#include "store/database.h"
#include "store/meta.h"
#include "store/run_shards.h"

namespace pgksi::payroll {
namespace {

// The refusal of a run that read the payroll at change `read`, now that the
// count is `now`: what changed since, as far as the change log names it
// (imports, and posts and reopens that changed no loan, leave no rows).
Error StaleRun(Database& db, const std::string& period, std::int64_t run_id, std::int64_t read,
               std::int64_t now, std::int64_t log_seq) {
  Statement s(db,
              "SELECT KIND, PERIODO FROM CHANGE_LOG WHERE SEQ > ?1 AND KIND IN ('post', 'reopen') "
              "GROUP BY KIND, PERIODO ORDER BY min(SEQ)");
  s.BindInt(1, log_seq);
  std::string named;
  std::int64_t count = 0;
  while (s.Step()) {
    named += (count++ == 0 ? "" : ", ") + std::string(s.Text(0)) + " of period " +
             Quoted(s.Text(1));
  }
  const std::int64_t changes = now > read ? now - read : 1;
  std::string what = named.empty() ? "an import, or a post or reopen that changed no loan"
                                   : named;
  if (!named.empty() && changes > count) what += ", and imports or other changes";
  return Error(ErrorKind::kBadInput,
               "run " + std::to_string(run_id) + " of period " + Quoted(period) +
                   " is stale: it read the payroll at change " + std::to_string(read) +
                   ", and the payroll changed since (now change " + std::to_string(now) +
                   ": " + what + "), so its rows were calculated from loans that are no longer "
                   "as it read them; run period " + Quoted(period) +
                   " again, then post it; nothing was posted");
}

}  // namespace

PostSummary PostPeriod(Database& db, const std::string& period, const PostOptions& options) {
  Transaction transaction(db);
  PostSummary summary;
  summary.period = period;
  const std::string key = Quoted(period);

  const PeriodRow cpr = ReadPeriodRow(db, period);
  summary.f_fin = cpr.f_fin;
  if (cpr.posted) {
    throw Error(ErrorKind::kBadInput, "period " + key + " is posted already; nothing was done");
  }
  if (ParseIsoDate(summary.f_fin) <= 0) {
    throw Error(ErrorKind::kBadInput, "CPR " + key + " F_FIN: " + Quoted(summary.f_fin) +
                                          " is not a calendar date; nothing was posted");
  }
  if (const std::optional<BlockingPeriod> earlier = EarlierOpenPeriod(db, cpr)) {
    throw Error(ErrorKind::kBadInput,
                "period " + key + " of payroll type " + Quoted(cpr.payroll_type) +
                    " comes after " + std::to_string(earlier->count) +
                    " open period(s) of its type, the first " + Quoted(earlier->code) +
                    " (from " + earlier->f_ini +
                    "): the periods of a payroll type are posted in date order, each from "
                    "where the one before left the loans; post " +
                    Quoted(earlier->code) + " first; nothing was posted");
  }

  Statement run(db,
                "SELECT ID, TP_CALC_INT, CHANGE_COUNT, LOG_SEQ, REJECTED FROM RUN "
                "WHERE PERIODO = ?1 ORDER BY ID DESC LIMIT 1");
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
  const std::int64_t now = ChangeCount(db);
  if (run.Int(2) != now) throw StaleRun(db, period, summary.run_id, run.Int(2), now, run.Int(3));
  const ShardState shards = ReadShards(db, summary.run_id);
  if (const std::vector<int> missing = shards.Missing(); !missing.empty()) {
    const std::string n = std::to_string(shards.shards);
    throw Error(ErrorKind::kBadInput,
                "run " + std::to_string(summary.run_id) + " of period " + key +
                    " is incomplete: " + std::to_string(missing.size()) + " of its " + n +
                    " shards " + (missing.size() == 1 ? "is" : "are") + " not stored yet: " +
                    ShardList(missing) + " (pgksi run --period " + period + " --shard " +
                    std::to_string(missing.front()) + "/" + n +
                    " runs the first of them); a run is posted once every shard is stored; "
                    "nothing was posted");
  }
  summary.rejected = run.Int(4);
  if (summary.rejected > 0) {
    if (!options.accept_rejected) {
      throw Error(ErrorKind::kBadInput,
                  "run " + std::to_string(summary.run_id) + " of period " + key + " left " +
                      std::to_string(summary.rejected) +
                      " loan(s) out for bad input (REJECTED); correct them and run the period "
                      "again, or post it without them with --accept-rejected; nothing was posted");
    }
    Statement rejected(db,
                       "SELECT N_PRESTAMO, TABLA, CLAVE, COLUMNA, PROBLEMA FROM REJECTED "
                       "WHERE RUN = ?1 ORDER BY rowid");
    rejected.BindInt(1, summary.run_id);
    std::int64_t named = 0;
    std::string last;
    while (rejected.Step() && summary.rejected_loans.size() < PostSummary::kListedLoans) {
      if (named > 0 && rejected.Text(0) == last) continue;  // the loan's first problem
      last.assign(rejected.Text(0));
      const Problem problem{std::string(rejected.Text(1)), std::string(rejected.Text(2)),
                            std::string(rejected.Text(3)), std::string(rejected.Text(4))};
      summary.rejected_loans.push_back({last, problem.Message()});
      ++named;
    }
  }
  summary.money_decimals = MoneyDecimals(db);

  // The run's rows, loan by loan in the order of the run, through the rules;
  // what they change is written back, a page of rows at a time.
  ChangeLog log(db, "post", period, summary.run_id);
  std::int64_t log_first = 0, log_last = 0;
  CarryRun(db, summary, log, log_first, log_last);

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

namespace {

void AppendLoans(std::string& out, const char* heading, std::int64_t count,
                 const std::vector<PostSummary::LoanNote>& loans, const char* why) {
  if (count == 0) return;
  char buf[96];
  std::snprintf(buf, sizeof buf, "  %-20s %10lld  ", heading, static_cast<long long>(count));
  out += buf;
  out += why;
  if (count > static_cast<std::int64_t>(loans.size())) {
    out += " (the first " + std::to_string(loans.size()) + " named)";
  }
  out += ":\n";
  for (const PostSummary::LoanNote& loan : loans) {
    out += "    " + loan.n_prestamo + ": " + loan.note + "\n";
  }
}

}  // namespace

std::string FormatPostSummary(const PostSummary& s) {
  char buf[640];
  std::snprintf(buf, sizeof buf,
                "pgksi post: period %s posted (run %lld, period end %s, interest method %c)\n"
                "  balances lowered     %10lld  capital total %s, balances kept to %d decimals\n"
                "  last deduction set   %10lld  MSP F_ULT_DSCTO = %s\n"
                "  last interest set    %10lld  MSP F_ULT_INT = %s%s\n",
                s.period.c_str(), static_cast<long long>(s.run_id), s.f_fin.c_str(),
                s.interest_method, static_cast<long long>(s.balances_lowered),
                FormatTotal(s.capital_total).c_str(), s.money_decimals,
                static_cast<long long>(s.last_deduction_set), s.f_fin.c_str(),
                static_cast<long long>(s.last_interest_set), s.f_fin.c_str(),
                s.interest_method == 'D' ? "" : " (normal method: none)");
  std::string out = buf;
  AppendLoans(out, "rejected loans", s.rejected, s.rejected_loans,
              "left out of the run for bad input (REJECTED), posted without them, their loans "
              "unchanged");
  AppendLoans(out, "balances under 1", s.small_balances, s.small_balance_loans,
              "left between 0 and 1: the plug-in rounds balances to whole units, so it never "
              "clears these while it charges insurance");
  AppendLoans(out, "balances below 0", s.below_zero, s.below_zero_loans,
              "taken below 0 by the run's capital rows; posted as they are (the rows are the "
              "plug-in's, and posting never changes them)");
  return out;
}

}  // namespace pgksi::payroll
