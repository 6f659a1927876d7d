#include "schedule/projection.h"

#include <cmath>
#include <span>
#include <utility>

#include "base/error.h"
#include "base/text.h"
#include "base/money.h"
#include "base/values.h"
#include "base/calendar.h"
#include "host/records.h"
#include "input/validate.h"
#include "input/interest_method.h"
#include "posting/rules.h"
#include "base/latin1.h"

namespace pgksi::payroll {
namespace {

namespace rec = pgksi::records;

// The balance that O_SLDMSP answers for `concept_code` (a host text).
double BalanceOf(const Loan& loan, std::string_view concept_code) {
  // The first entry that matches wins. A concept that is not listed falls back to loan.balance, so
  // a listed balance of 0 is not the same as a missing entry.
  for (const auto& [code, saldo] : loan.balances) {
    if (SameText(code, concept_code)) return saldo;
  }
  return loan.balance.value_or(0);
}

// What a run saves of the call into the loan: the two fields that the
// plug-in fills in its buffer, as the store keeps them (a date that is no
// calendar day is saved as none).
void SaveRunFields(Loan& loan, const CallResult& result) {
  if (!result.loan_changed) return;
  rec::WritePackedDate(loan.msp.data(), rec::msp::F_Ult_Int, StoredPackedDate(result.f_ult_int));
  rec::WriteLong(loan.msp.data(), rec::msp::Per_I, result.per_i);
}

// The close of the period for the loan, as `pgksi post` applies it: the one
// place where a projection calls the posting rules.
void PostIntoLoan(Loan& loan, const CallResult& result, const SchedulePeriod& period,
                  char interest_method, int money_decimals) {
  const PostingResult posted =
      PostLoan(loan, result.rows, period.f_fin, interest_method, money_decimals);
  if (posted.missing_balance) {
    throw Error(ErrorKind::kBadInput,
                "period " + Quoted(period.code) + ": the loan has no balance for concept " +
                    Quoted(latin1::ToUtf8(posted.missing_balance->concept_code)) +
                    ", which its capital row of " + FormatReal(posted.missing_balance->amount) +
                    " lowers: a post would refuse the loan");
  }
}

// Why a loan without capital for many periods will not pay off. The
// interest is to blame only when it takes the whole installment; when the
// installment covers it, what is left is held by the ledger's pending
// amounts (or the installment leaves nothing).
std::string StallText(const ProjectedPeriod& last, int stall, double balance,
                      double installment, int decimals) {
  std::string why = "no capital was charged in " + std::to_string(stall) +
                    " periods in a row, balance " + FormatMoney(balance, decimals);
  if (balance > 0 && balance < 1) {
    return why + ": a balance below one whole unit rounds to 0, so the installment pays "
                 "nothing of it";
  }
  if (last.interest > 0 && last.interest >= installment) {
    return why + ": the installment does not cover the interest (" +
           FormatMoney(last.interest, decimals) + " in " + last.period.code + ")";
  }
  return why + ": the installment, or the ledger's pending amounts, leave nothing to deduct";
}

}  // namespace

const char* ScheduleEndName(ScheduleEnd end) {
  switch (end) {
    case ScheduleEnd::kPaidOff:
      return "paid off";
    case ScheduleEnd::kAlreadyPaidOff:
      return "already paid off";
    case ScheduleEnd::kPeriods:
      return "periods";
    case ScheduleEnd::kBound:
      return "bound";
    case ScheduleEnd::kStalled:
      return "stalled";
  }
  return "";
}

Schedule Project(CallStep& step, ProjectionInput input, const ScheduleLimits& limits) {
  Loan& loan = input.loan;
  const std::string capital(rec::ReadText(loan.cmp.data(), rec::cmp::Cpt_Capital));
  // The capital balance is kept among the loan's balances, so that posting
  // lowers it whatever answered O_SLDMSP for it before.
  bool listed = false;
  for (const auto& balance : loan.balances) listed = listed || SameText(balance.first, capital);
  if (!listed) loan.balances.emplace_back(capital, BalanceOf(loan, capital));

  Schedule schedule;
  schedule.capital_concept = latin1::ToUtf8(TrimTrailingBlanks(capital));
  schedule.balance_before = BalanceOf(loan, capital);
  if (schedule.balance_before <= 0) {
    schedule.end = ScheduleEnd::kAlreadyPaidOff;
    schedule.end_text = "the balance of " + schedule.capital_concept + " is " +
                        FormatMoney(schedule.balance_before, input.money_decimals) +
                        " before the first period";
    return schedule;
  }
  const char interest_method = InterestMethodOf(loan);
  const int most = limits.periods.value_or(limits.bound);
  int without_capital = 0;
  SchedulePeriod period = input.seed;
  for (int n = 0; n < most; ++n) {
    period = static_cast<std::size_t>(n) < input.known.size()
                 ? input.known[n]
                 : NextPeriod(period, input.tnm_dias);
    rec::WritePackedDate(loan.cpr.data(), rec::cpr::F_Ini,
                         calendar::PackedFromSerial(period.f_ini));
    rec::WritePackedDate(loan.cpr.data(), rec::cpr::F_Fin,
                         calendar::PackedFromSerial(period.f_fin));

    const CallResult result = step.Call(loan, input.ledger_complete);
    if (result.stopped) {
      throw Error(ErrorKind::kBadInput,
                  "period " + Quoted(period.code) +
                      ": the ledger query failed and the answer at the stop message is to "
                      "stop: " +
                      latin1::ToUtf8(result.alert.value_or("")) +
                      "; nothing is projected without the ledger");
    }
    SaveRunFields(loan, result);
    PostIntoLoan(loan, result, period, interest_method, input.money_decimals);

    ProjectedPeriod& p = schedule.periods.emplace_back();
    p.period = period;
    p.held_back = result.held_back;
    for (CallResult::Row row : result.rows) {
      switch (row.role) {
        case Role::kInterest: p.interest += row.amount; break;
        case Role::kCapital: p.capital += row.amount; break;
        case Role::kInsurance: p.insurance += row.amount; break;
        case Role::kUnknown: break;
      }
      p.total += row.amount;
      row.concept_code = latin1::ToUtf8(row.concept_code);
      p.rows.push_back(std::move(row));
    }
    p.balance_after = BalanceOf(loan, capital);

    if (p.balance_after <= 0) {
      schedule.paid_off = period.code;
      schedule.end = ScheduleEnd::kPaidOff;
      schedule.end_text = "paid off in " + period.code;
      return schedule;
    }
    without_capital = p.capital > 0 ? 0 : without_capital + 1;
    if (without_capital >= limits.stall) {
      schedule.end = ScheduleEnd::kStalled;
      const double installment = rec::ReadReal(loan.msp.data(), rec::msp::Cuota);
      schedule.end_text =
          "never pays off: " +
          StallText(p, limits.stall, p.balance_after, installment, input.money_decimals);
      return schedule;
    }
  }
  if (limits.periods) {
    schedule.end = ScheduleEnd::kPeriods;
    schedule.end_text = std::to_string(most) + " periods projected; balance " +
                        FormatMoney(schedule.periods.empty() ? schedule.balance_before
                                                             : schedule.periods.back().balance_after,
                                    input.money_decimals);
  } else {
    schedule.end = ScheduleEnd::kBound;
    schedule.end_text = "not paid off in " + std::to_string(most) + " periods (the bound); balance " +
                        FormatMoney(schedule.periods.back().balance_after, input.money_decimals);
  }
  return schedule;
}

}  // namespace pgksi::payroll
