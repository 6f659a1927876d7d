/*
 * Turns one loan, from a database or from a case, into a projection's input, has Project carry it
 * forward, and returns the figures with the loan's terms and money format. The database path finds
 * the loan's payroll type, gets that type's periods (read afresh or from ScheduleTables), reads
 * the loan with the base period, and joins the two in TypePeriods::InputFor. The case path takes
 * its one period from the case's own CPR record. Problems found in the database's periods or loan
 * become one error before the first plug-in call.
 */
#include "schedule/schedule.h"

#include <optional>

#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "base/values.h"
#include "call/call_step.h"
#include "call/host_fill.h"
#include "call/host_session.h"
#include "base/calendar.h"
#include "host/records.h"
#include "input/interest_method.h"
#include "input/loan_reader.h"
#include "input/validate.h"
#include "schedule/schedule_tables.h"
#include "base/latin1.h"
#include "store/database.h"
#include "store/period_order.h"
#include "store/meta.h"
#include "store/schema.h"

namespace pgksi::payroll {
namespace {

namespace rec = pgksi::records;

std::string TrimmedUtf8(std::string_view host_text) {
  return latin1::ToUtf8(TrimTrailingBlanks(host_text));
}

// Refuses what a run would not calculate, naming every problem.
void RefuseProblems(const std::vector<Problem>& problems, const std::string& loan) {
  // Callers pass their list unconditionally; an empty one lets the schedule go on.
  if (problems.empty()) return;
  std::string text = "a run would not calculate loan " + Quoted(loan) + ", so no schedule is made";
  for (const Problem& p : problems) text += "\n  " + p.Message();
  throw Error(ErrorKind::kBadInput, text);
}

// A period of CPR as a projection goes through it.
struct TypePeriod {
  SchedulePeriod period;
  // Only helps to choose the first period; it is not carried into `known`.
  bool posted = false;
};

}  // namespace

LoanTerms TermsOf(const Loan& loan) {
  const unsigned char* msp = loan.msp.data();
  LoanTerms t;
  t.valor = rec::ReadReal(msp, rec::msp::Valor);
  t.tasa = rec::ReadReal(msp, rec::msp::Tasa);
  t.cuota = rec::ReadReal(msp, rec::msp::Cuota);
  t.tp_cuota = TrimmedUtf8(rec::ReadText(msp, rec::msp::Tp_Cuota));
  // A packed date that yields no ISO date leaves the field empty instead of failing the schedule.
  t.f_inicio = IsoDateOfPacked(rec::ReadPackedDate(msp, rec::msp::F_Inicio)).value_or("");
  t.amortizacion = rec::ReadLong(msp, rec::msp::Amortizacion);
  t.tasa_seg = rec::ReadReal(msp, rec::msp::Tasa_Seg);
  t.fac_seg = rec::ReadReal(loan.tnm.data(), rec::tnm::Fac_Seg);
  t.div_seg = rec::ReadReal(loan.tnm.data(), rec::tnm::Div_Seg);
  t.tope_seg = rec::ReadReal(loan.cmp.data(), rec::cmp::Tope_Seg);
  return t;
}

TypePeriods ReadTypePeriods(Database& db, LoanCaseReader& reader, const std::string& type,
                            const std::optional<std::string>& from, const std::string& loan) {
  const std::string of_loan = loan.empty() ? "" : " of loan " + Quoted(loan);
  // The payroll type's periods in the order of their first day. A date that
  // is not a calendar day is told by the period's own check below.
  std::vector<TypePeriod> rows;
  for (PeriodRow& cpr : PeriodsOfType(db, type)) {
    TypePeriod& row = rows.emplace_back();
    row.period.code = std::move(cpr.code);
    row.period.f_ini = ParseIsoDate(cpr.f_ini);
    row.period.f_fin = ParseIsoDate(cpr.f_fin);
    row.posted = cpr.posted;
  }
  // Must come before the fallback below, which takes rows.back().
  if (rows.empty()) {
    throw Error(ErrorKind::kBadInput, "payroll type " + Quoted(type) + of_loan +
                                          " has no period in CPR: no rhythm to project by");
  }
  std::size_t first = 0;
  // The search covers posted periods too, so that asking for one gets the message about posting
  // and not the one about another payroll type.
  if (from) {
    while (first < rows.size() && rows[first].period.code != *from) ++first;
    if (first == rows.size()) {
      const PeriodCase other = reader.ReadPeriod(*from);  // throws for an unknown period
      throw Error(ErrorKind::kBadInput, "period " + Quoted(*from) + " is of payroll type " +
                                            Quoted(other.payroll_type) + ", and loan " +
                                            Quoted(loan) + " of payroll type " + Quoted(type));
    }
    if (rows[first].posted) {
      throw Error(ErrorKind::kBadInput,
                  "period " + Quoted(*from) + " is posted: the loan's balances already carry "
                                              "it; a schedule starts at an open period");
    }
  } else {
    while (first < rows.size() && rows[first].posted) ++first;
  }

  // Each period that exists is checked as a run checks it; the loans are
  // read as a run of the first of them (or, when every period is posted, of
  // the last one) reads them.
  TypePeriods out;
  // The first period projected becomes the base. With P1 and P2 posted, P3 and P4 open and no
  // `from`, `first` is 2, `known` is P3 and P4, and the base is P3.
  std::optional<PeriodCase> base;
  for (std::size_t i = first; i < rows.size(); ++i) {
    PeriodCase period = reader.ReadPeriod(rows[i].period.code);
    // The problems are copied before `period` may be moved into `base` two lines down.
    out.problems.insert(out.problems.end(), period.problems.begin(), period.problems.end());
    out.known.push_back(rows[i].period);
    if (!base) base = std::move(period);
  }
  // Reached only without `from`, when every row is posted: `first` equals rows.size() and the loop
  // above did not run. `known` stays empty, which makes the projection start after `seed`.
  if (!base) {
    base = reader.ReadPeriod(rows.back().period.code);
    out.problems = base->problems;
    out.seed = rows.back().period;
  }
  out.base = std::move(*base);
  out.tnm_dias = rec::ReadReal(out.base.tnm.data(), rec::tnm::Dias);
  return out;
}

LoanSchedule ScheduleDatabaseLoan(Database& db, EntryPoint pgksi, const std::string& n_prestamo,
                                  const std::optional<std::string>& from,
                                  const ScheduleLimits& limits, ScheduleTables* tables) {
  // One read transaction spans the periods, the loan and the projection's ledger queries, so that
  // all of them see the same state of the database.
  Transaction transaction(db, Transaction::Kind::kRead);
  LoanSchedule out;
  {
    // Being the transaction's first read, this also meets what ScheduleTables::Sync requires. The
    // payroll type is copied out because the statement ends with this block.
    Statement msp(db, "SELECT TIPO_NOMINA FROM MSP WHERE N_PRESTAMO = ?1");
    msp.BindText(1, n_prestamo);
    if (!msp.Step()) throw Error(ErrorKind::kBadInput, "no loan " + Quoted(n_prestamo) + " in MSP");
    out.payroll_type = std::string(msp.Text(0));
  }

  LoanCaseReader reader(db);
  // Declared outside the branch because `periods` may refer to it until the input is built.
  std::optional<TypePeriods> read;
  if (tables != nullptr) {
    tables->Sync(db);
  } else {
    read = ReadTypePeriods(db, reader, *out.payroll_type, from, n_prestamo);
  }
  // Both arms are lvalues, so the reference binds without a copy, either to an entry that `tables`
  // owns or to `read`.
  const TypePeriods& periods =
      tables != nullptr ? tables->Periods(db, reader, *out.payroll_type, from, n_prestamo) : *read;
  // Checked before the loan is read, since ReadLoan works from the base period.
  RefuseProblems(periods.problems, n_prestamo);
  LoanCase loan = reader.ReadLoan(periods.base, n_prestamo);
  RefuseProblems(loan.problems, n_prestamo);

  // Everything the result needs from the loan is taken here, before InputFor moves the record
  // away.
  out.n_prestamo = std::string(TrimTrailingBlanks(loan.n_prestamo));
  out.empleado = std::string(TrimTrailingBlanks(loan.empleado));
  out.interest_method = InterestMethodOf(loan.host);
  out.terms = TermsOf(loan.host);
  out.money = tables != nullptr ? tables->Money(db) : ReadMoneyFormat(db);
  ProjectionInput input = periods.InputFor(std::move(loan), out.money.decimals);

  // A failed ledger query stops the projection: without the ledger's
  // pending amounts the figures would not be what a run deducts.
  CallStep step(db, pgksi,
                [](std::string_view, std::string_view, std::string_view) {
                  return standin::AlertPolicy::kStop;
                });
  out.schedule = Project(step, std::move(input), limits);
  // The commit waits for the projection, whose plug-in calls still query the ledger inside this
  // transaction.
  transaction.Commit();
  return out;
}

// Copies the periods and leaves this object as it was, because ScheduleTables may hand the same
// one to the next loan. Only the loan is moved.
ProjectionInput TypePeriods::InputFor(LoanCase&& loan, int money_decimals) const {
  ProjectionInput input;
  input.known = known;
  input.seed = seed;
  input.money_decimals = money_decimals;
  input.tnm_dias = tnm_dias;
  input.ledger_complete = loan.ledger_whole;
  input.loan = std::move(loan.host);
  return input;
}

LoanSchedule ScheduleCase(const Loan& c, EntryPoint pgksi, const ScheduleLimits& limits) {
  // Refused before a ledger table is built or the plug-in called.
  if (c.ledger_failure) {
    throw Error(ErrorKind::kBadInput,
                "ledger_failure: the case's ledger fails by design, and a schedule needs the "
                "ledger to answer");
  }
  SchedulePeriod period;
  // A fixed label in place of a CPR code; it is also what Schedule::paid_off holds if this first
  // period pays the loan off.
  period.code = "case";
  period.f_ini = calendar::SerialFromPacked(rec::ReadPackedDate(c.cpr.data(), rec::cpr::F_Ini));
  period.f_fin = calendar::SerialFromPacked(rec::ReadPackedDate(c.cpr.data(), rec::cpr::F_Fin));
  // A period of one day, with both dates equal, passes; a first day of 0 or below does not count
  // as a date.
  if (period.f_ini <= 0 || period.f_fin < period.f_ini) {
    throw Error(ErrorKind::kBadInput,
                "period.F_Ini, period.F_Fin: a schedule needs the case's period, its first day "
                "on or before its last");
  }

  // The case's ledger rows in a table LIB of its own, which the plug-in's
  // statement reads as `pgksi eval` has it read them.
  Database db = CaseLedger(c);

  LoanSchedule out;
  // The case's names come from the host record and need conversion to UTF-8, while the database
  // path only trims its strings.
  out.n_prestamo = TrimmedUtf8(rec::ReadText(c.msp.data(), rec::msp::N_Prestamo));
  out.empleado = TrimmedUtf8(rec::ReadText(c.msp.data(), rec::msp::Empleado));
  out.interest_method = InterestMethodOf(c);
  out.terms = TermsOf(c);
  out.money = MoneyFormat{kDefaultMoneyDecimals, ""};
  ProjectionInput input;
  input.loan = c;
  // The same number of decimals as in out.money, so that posting rounds to what is shown.
  input.money_decimals = kDefaultMoneyDecimals;
  input.tnm_dias = rec::ReadReal(c.tnm.data(), rec::tnm::Dias);
  // With one known period `seed` is not needed: the rhythm is taken from this one.
  input.known.push_back(period);
  // The case's own on_alert setting answers each alert, where the database path always stops.
  const standin::AlertPolicy answer = HostAlertPolicy(c.on_alert);
  CallStep step(db, pgksi,
                [answer](std::string_view, std::string_view, std::string_view) { return answer; },
                LedgerSource::kPrepared);
  out.schedule = Project(step, std::move(input), limits);
  return out;
}

}  // namespace pgksi::payroll
