#include "posting/post.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/calendar.h"
#include "base/error.h"
#include "base/interrupt.h"
#include "base/values.h"
#include "host/records.h"
#include "model/loan.h"
#include "payroll/interest_method.h"
#include "payroll/validate.h"
#include "posting/four_eyes.h"
#include "store/period_order.h"
#include "posting/rules.h"
#include "base/work_stored.h"
#include "base/latin1.h"
#include "store/audit.h"
#include "store/change_log.h"
#include "store/database.h"
#include "store/latest_run.h"
#include "store/meta.h"
#include "store/run_shards.h"

namespace pgksi::payroll {
namespace {

namespace rec = pgksi::records;

void Note(std::int64_t& count, std::vector<PostSummary::LoanNote>& list, const std::string& loan,
          std::string note) {
  ++count;
  if (list.size() < PostSummary::kListedLoans) list.push_back({loan, std::move(note)});
}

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

PostSummary PostIn(Database& db, const std::string& period, const PostOptions& options) {
  // Reading commands started meanwhile see the database as committed.
  Transaction transaction(db, Transaction::Kind::kWrite,
                          {.readers_never_wait = true, .command = "post"});
  PostSummary summary;
  summary.period = period;
  const std::string key = Quoted(period);

  const PeriodRow cpr = ReadPeriodRow(db, period);
  summary.f_fin = cpr.f_fin;
  if (cpr.posted) {
    throw Error(ErrorKind::kBadInput, "period " + key + " is posted already; nothing was done");
  }
  {
    // A post in effect on a period whose CPR row says open (its state
    // changed by other means than post and reopen): posted again, its loans
    // would be carried a second time.
    Statement in_effect(db, "SELECT RUN FROM POST WHERE PERIODO = ?1");
    in_effect.BindText(1, period);
    if (in_effect.Step()) {
      throw Error(ErrorKind::kBadInput,
                  "period " + key + " is open, but POST holds its post of run " +
                      std::to_string(in_effect.Int(0)) +
                      ", which carried its loans: posted again, they would be carried a second "
                      "time; pgksi reopen undoes that post, then run the period and post it; "
                      "nothing was posted");
    }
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

  Statement run(db, "SELECT ID, TP_CALC_INT, CHANGE_COUNT, LOG_SEQ, REJECTED FROM RUN WHERE ID = (" +
                        LatestRunSql("?1") + ")");
  run.BindText(1, period);
  if (!run.Step()) {
    throw Error(ErrorKind::kBadInput,
                "period " + key + " was never run; pgksi run calculates it before it is posted");
  }
  summary.run_id = run.Int(0);
  // The method the run's calls used.
  summary.interest_method = InterestMethodOfRun(run.Text(1));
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
  CheckFourEyes(db, options.actor, period, summary.run_id);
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
  summary.currency = Currency(db);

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
  // Each loan's balances and dates go into the loan model that the rules
  // change (model/loan.h): codes as host texts, dates as its record holds
  // them; they come back in the store's forms, each date that the rules
  // left as it was in its very text.
  const std::int64_t f_fin = ParseIsoDate(summary.f_fin);
  std::string loan;
  std::vector<PostingRow> loan_rows;
  Loan model;
  std::vector<std::string> codes;  // SLD.CONCEPTO as stored, by balance
  auto host_text = [&](std::string_view utf8, const char* what) {
    std::string host;
    if (!latin1::FromUtf8(utf8, host)) {
      throw Error(ErrorKind::kBadInput, std::string(what) + " of loan " + Quoted(loan) + " " +
                                            Quoted(utf8) +
                                            " is not a host text (ISO 8859-1); nothing was posted");
    }
    return host;
  };
  auto stored_date = [&](const Statement& s, int column) {
    return s.IsNull(column) ? std::nullopt : std::optional<std::string>(s.Text(column));
  };
  auto packed = [](const std::optional<std::string>& date) {
    return date ? calendar::PackedFromSerial(ParseIsoDate(*date)) : 0u;
  };
  auto post_loan = [&] {
    ThrowIfInterrupted();
    if (loan_rows.empty()) return;
    std::optional<std::string> f_ult_dscto, f_ult_int;
    msp.BindText(1, loan);
    if (msp.Step()) {
      f_ult_dscto = stored_date(msp, 0);
      f_ult_int = stored_date(msp, 1);
    }
    msp.Reset();
    model.msp.fill(0);
    rec::WritePackedDate(model.msp.data(), rec::msp::F_Ult_Dscto, packed(f_ult_dscto));
    rec::WritePackedDate(model.msp.data(), rec::msp::F_Ult_Int, packed(f_ult_int));
    model.balances.clear();
    codes.clear();
    sld.BindText(1, loan);
    while (sld.Step()) {
      codes.emplace_back(sld.Text(0));
      model.balances.emplace_back(host_text(sld.Text(0), "SLD CONCEPTO"), sld.Real(1));
    }
    sld.Reset();
    const std::vector<std::pair<std::string, double>> before = model.balances;

    const PostingResult posted =
        PostLoan(model, loan_rows, f_fin, summary.interest_method, summary.money_decimals);
    if (posted.missing_balance) {
      const PostingRow& row = *posted.missing_balance;
      throw Error(ErrorKind::kBadInput,
                  "SLD has no balance of loan " + Quoted(loan) + " for concept " +
                      Quoted(latin1::ToUtf8(row.concept_code)) + ", which its capital row of " +
                      FormatReal(row.amount) + " in run " + std::to_string(summary.run_id) +
                      " lowers; nothing was posted");
    }
    for (std::size_t b = 0; b < codes.size(); ++b) {
      const double after = model.balances[b].second;
      const double was = before[b].second;
      const std::string note = codes[b] + " " + FormatReal(after);
      if (after > 0 && after < 1) {
        Note(summary.small_balances, summary.small_balance_loans, loan, note);
      }
      // Compared by bits: a balance rounded from -0.0 to 0 changed too.
      if (std::signbit(after) == std::signbit(was) && after == was) continue;
      if (after < 0) {
        Note(summary.below_zero, summary.below_zero_loans, loan,
             note + " (was " + FormatReal(was) + ")");
      }
      lower.BindText(1, loan).BindText(2, codes[b]).BindReal(3, after);
      lower.Step();
      lower.Reset();
      logged(log.Add("SLD", loan, codes[b], "SALDO", FormatReal(was), FormatReal(after)));
    }
    summary.balances_lowered += posted.balances_lowered;
    if (posted.last_deduction_set) ++summary.last_deduction_set;
    if (posted.last_interest_set) ++summary.last_interest_set;
    // A date the rules changed, in the store's form; one they left, as stored.
    auto after = [&](rec::Field field, const std::optional<std::string>& stored) {
      const std::uint32_t date = rec::ReadPackedDate(model.msp.data(), field);
      return date == packed(stored) ? stored : IsoDateOfPacked(date);
    };
    const std::optional<std::string> new_dscto = after(rec::msp::F_Ult_Dscto, f_ult_dscto);
    const std::optional<std::string> new_int = after(rec::msp::F_Ult_Int, f_ult_int);
    dates.BindText(1, loan);
    auto bind_date = [&](int index, const std::optional<std::string>& date) {
      if (date) {
        dates.BindText(index, *date);
      } else {
        dates.BindNull(index);
      }
    };
    bind_date(2, new_dscto);
    bind_date(3, new_int);
    dates.Step();
    dates.Reset();
    if (new_dscto != f_ult_dscto) {
      logged(log.Add("MSP", loan, "", "F_ULT_DSCTO", f_ult_dscto, new_dscto));
    }
    if (new_int != f_ult_int) logged(log.Add("MSP", loan, "", "F_ULT_INT", f_ult_int, new_int));
    loan_rows.clear();
  };
  rows.BindInt(1, summary.run_id);
  while (rows.Step()) {
    if (rows.Text(0) != loan) {
      post_loan();
      loan.assign(rows.Text(0));
    }
    PostingRow& row = loan_rows.emplace_back();
    row.concept_code = host_text(rows.Text(1), "RESULT CONCEPTO");
    row.amount = rows.Real(2);
    const std::string_view role = rows.Text(3);
    row.role = role == RoleName(Role::kInterest)  ? Role::kInterest
               : role == RoleName(Role::kCapital) ? Role::kCapital
               : role == RoleName(Role::kInsurance) ? Role::kInsurance
                                                    : Role::kUnknown;
    if (row.role == Role::kCapital) {
      summary.capital_total += row.amount;
      summary.shown_capital_total =
          RoundMoney(summary.shown_capital_total + RoundMoney(row.amount, summary.money_decimals),
                     summary.money_decimals);
    }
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
  if (options.actor != nullptr) {
    RecordAudit(db, *options.actor,
                {.action = "post",
                 .period = period,
                 .run = summary.run_id,
                 .detail = "run " + std::to_string(summary.run_id) + " posted"});
  }
  transaction.Commit("post of period " + Quoted(period));
  NoteWorkStored(stored.c_str());
  return summary;
}

}  // namespace

PostSummary PostPeriod(Database& db, const std::string& period, const PostOptions& options) {
  return Audited(db, options.actor, {.action = "post", .period = period},
                 [&] { return PostIn(db, period, options); });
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
                MoneyFormat{s.money_decimals, s.currency}.WithCurrency(s.shown_capital_total).c_str(),
                s.money_decimals,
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
