/*
 * Turns the recorded points of one observed loan calculation into an account of why each amount
 * was or was not charged. Explain reads the loan's records and the call, and builds four sections
 * in a fixed order: payment due, interest, capital and insurance. Each section follows its rule by
 * asking which named points were recorded; a missing point ends the section early with an outcome
 * that gives the reason. Figures come from the points, the input records and the call's outcome,
 * with a few differences worked out here. ExplanationText and ExplanationJson then render the same
 * Explanation without looking at the call again.
 */
#include "explain/explanation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/values.h"
#include "base/calendar.h"
#include "host/views.h"
#include "base/latin1.h"

namespace pgksi::payroll {
namespace {

using Kind = Figure::Kind;

// Trailing blanks are cut from the host's bytes first and the rest is decoded from Latin-1 to
// UTF-8, so codes that differ only in padding compare equal.
std::string Trimmed(std::string_view host_text) {
  return latin1::ToUtf8(TrimTrailingBlanks(host_text));
}

// A serial day number that reads as a calendar date, or none.
std::optional<std::string> DateOf(double serial) {
  // Written as a negated comparison so that NaN is refused too. The upper bound is tested before
  // the cast below, and a serial with a fraction, such as 2.5, is no date.
  if (!(serial >= 1) || serial > 2147483647.0 || serial != std::floor(serial)) return std::nullopt;
  const auto s = static_cast<std::int64_t>(serial);
  const std::int64_t year = calendar::Year(s);
  if (year < 1 || year > 9999) return std::nullopt;
  return IsoDate(s);
}

// Seventeen significant digits are enough to read any double back exactly, so a tiny residue or an
// odd serial shows its true value.
std::string Number17(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

// The loan's records as the host gave them to the plug-in.
struct Inputs {
  explicit Inputs(const Loan& loan)
      : msp_bytes(loan.msp), msp(msp_bytes.data()), cmp(loan.cmp.data()), cpr(loan.cpr.data()),
        tnm(loan.tnm.data()) {}
  // Must stay declared before msp: members are initialized in declaration order, and msp is built
  // from this copy's data pointer. The other three views are given pointers into the loan itself.
  std::array<unsigned char, PGK_MSP_RECORD_SIZE> msp_bytes;
  views::Msp msp;
  views::Cmp cmp;
  views::Cpr cpr;
  views::Tnm tnm;
};

// Appends figures to a section held by reference, so the section must outlive the builder. The
// order of the calls is the order in which the figures are printed. ExplanationJson uses a
// figure's name as its key, so a name used twice in one section would keep only the later value
// there.
class SectionBuilder {
 public:
  SectionBuilder(Section& s) : s_(s) {}
  SectionBuilder& Amount(const char* name, const char* label, double v) {
    return Add(name, label, Kind::kAmount, v);
  }
  SectionBuilder& Number(const char* name, const char* label, double v) {
    return Add(name, label, Kind::kNumber, v);
  }
  SectionBuilder& Days(const char* name, const char* label, double v) {
    return Add(name, label, Kind::kDays, v);
  }
  SectionBuilder& Date(const char* name, const char* label, double v) {
    return Add(name, label, Kind::kDate, v);
  }
  SectionBuilder& Flag(const char* name, const char* label, bool v) {
    return Add(name, label, Kind::kFlag, v ? 1 : 0);
  }
  SectionBuilder& Text(const char* name, const char* label, std::string_view host_text) {
    Figure f{name, label, Kind::kText, 0, Trimmed(host_text)};
    s_.figures.push_back(std::move(f));
    return *this;
  }

 private:
  SectionBuilder& Add(const char* name, const char* label, Kind kind, double v) {
    s_.figures.push_back(Figure{name, label, kind, v, ""});
    return *this;
  }
  Section& s_;
};

// The amount of the result row that carries this concept code, or none. Only the first four bytes
// of the code asked for take part, so "CAP1XX" looks for "CAP1". When several rows match, the last
// one wins, and an empty code matches nothing.
std::optional<double> RowOf(const ObservedCall& call, std::string_view concept_code) {
  std::optional<double> found;
  if (concept_code.empty()) return found;
  for (const ResultRow& r : call.outcome.rows) {
    if (Trimmed(r.concept_code) == Trimmed(concept_code.substr(0, 4))) found = r.amount;
  }
  return found;
}

// The point run.payment_due tells whether the control ran at all and holds its final verdict in
// se_paga. The two inner points tell how far the control got: without frequency_differs or
// switch_on it did not apply, and the loan is charged.
Section PaymentDue(const Inputs& in, const ObservedCall& call) {
  Section s;
  s.rule = "payment_due";
  s.title = "Payment-due control";
  SectionBuilder b(s);
  const Observation* after = LastPoint(call, "run.payment_due");
  s.ran = after != nullptr;
  if (!s.ran) {
    s.outcome = "not reached";
    return s;
  }
  b.Days("amortizacion", "amortization days (MSP:Amortizacion)", in.msp.Amortizacion())
      .Days("tnm_dias", "days per period of the payroll type (TNM:Dias)", in.tnm.Dias());
  if (LastPoint(call, "payment_due.frequency_differs") == nullptr) {
    s.outcome = "not controlled: the loan is amortized every period, so it is charged";
  } else if (LastPoint(call, "payment_due.switch_on") == nullptr) {
    b.Text("ctl_pag", "payment control switch (Msp:CtlPag)", after->at.ctl_pag);
    s.outcome = "not controlled: the payment control switch is not S, so the loan is charged";
  } else {
    // From here the switch is on, and the dates point is read without a null test: the rule has to
    // record it whenever it records switch_on. The result point is read only when the loan is due.
    const Observation* dates = LastPoint(call, "payment_due.dates");
    const Observation* result = LastPoint(call, "payment_due.result");
    b.Text("ctl_pag", "payment control switch (Msp:CtlPag)", after->at.ctl_pag)
        .Date("f_ult_dscto", "installments counted from (last deduction, else loan start)",
              dates->at.f_ult_dscto)
        .Date("f_pagar", "due date of the next installment", dates->at.f_pagar)
        .Date("f_fin", "period end (CPR:F_Fin)", in.cpr.F_Fin())
        .Days("dias_exc", "February excess days", dates->at.dias_exc)
        .Date("f_ct_ctl", "control date (period end plus February excess)", dates->at.f_ct_ctl)
        .Flag("due", "due: control date on or after the due date", after->at.se_paga != 0);
    if (after->at.se_paga != 0) {
      b.Days("nva_amo", "days from the counting date to the control date", result->at.nva_amo);
      // A serial that is no calendar date shows as "?" in the sentence, while the figure above
      // keeps its raw value.
      s.outcome = "due: the control date " + DateOf(dates->at.f_ct_ctl).value_or("?") +
                  " is on or after the due date " + DateOf(dates->at.f_pagar).value_or("?");
    } else {
      s.outcome = "held back: the control date " + DateOf(dates->at.f_ct_ctl).value_or("?") +
                  " is before the due date " + DateOf(dates->at.f_pagar).value_or("?") +
                  "; nothing is charged this period";
    }
  }
  return s;
}

// Follows the interest rule gate by gate: concept, installment mode, method, then for the
// day-count method whether interest is due. Points past the last gate are read without a null
// test, so a rule that stops recording one of them needs a matching early return here.
Section Interest(const Inputs& in, const ObservedCall& call) {
  Section s;
  s.rule = "interest";
  s.title = "Interest";
  SectionBuilder b(s);
  const Observation* start = LastPoint(call, "interest.installment");
  s.ran = start != nullptr;
  if (!s.ran) {
    s.outcome = "not reached";
    return s;
  }
  b.Amount("cuota", "installment (MSP:Cuota)", start->at.pago);
  if (LastPoint(call, "interest.concept") == nullptr) {
    s.outcome = "no interest concept (CMP:Cpt_Interes is empty)";
    return s;
  }
  b.Text("tp_cuota", "installment mode (MSP:Tp_Cuota)", in.msp.Tp_Cuota());
  if (LastPoint(call, "interest.mode") == nullptr) {
    s.outcome = "no interest: the installment mode is neither A nor V";
    return s;
  }
  const Observation* method = LastPoint(call, "interest.method");
  // The defaults point marks the day-count method. Only then are there a last interest date, a
  // period in days and a due test to show.
  const bool day_count = LastPoint(call, "interest.defaults") != nullptr;
  b.Text("tp_calc_int", "interest method (MSP:TpCalcInt)", method->at.tp_calc_int);
  const Observation* days = LastPoint(call, "interest.days");
  b.Date("f_ini", "period start (CPR:F_Ini)", in.cpr.F_Ini())
      .Date("f_fin", "period end (CPR:F_Fin)", in.cpr.F_Fin())
      .Days("dias", "days of the period", days->at.dias);
  const Observation* balance = LastPoint(call, "interest.balance");
  const Observation* rounded = LastPoint(call, "interest.balance_rounded");
  b.Amount("saldo_sld", "balance of the capital concept", balance->at.figure)
      .Amount("excluido", "excluded amount (CMP:Excluido)", in.cmp.Excluido())
      .Amount("saldo", "balance less excluded, rounded to whole units", rounded->at.saldo);
  // These two are read from the call's outcome, where the date is packed and has to be turned into
  // a serial before it can be a date figure.
  if (day_count) {
    b.Date("f_ult_int", "last interest date (after the defaults)",
           calendar::SerialFromPacked(call.outcome.f_ult_int))
        .Days("per_i", "interest period days (after the defaults)", call.outcome.per_i);
    if (LastPoint(call, "interest.not_due") != nullptr) {
      const Observation* nd = LastPoint(call, "interest.not_due");
      b.Days("dias_exc", "February excess days", nd->at.dias_exc).Flag("due", "interest due", false);
      s.outcome = "no interest: the interest period has not run out by the period end "
                  "(last interest date plus interest period days is after the period end plus "
                  "February excess)";
      // The row is looked up in the call's results and not assumed absent, so the section shows
      // what the call really returned.
      s.row = RowOf(call, in.cmp.Cpt_Interes());
      return s;
    }
    const Observation* end = LastPoint(call, "interest.end_of_interest");
    b.Days("dias_exc", "February excess days", end->at.dias_exc)
        .Flag("due", "interest due", true)
        .Date("f_fin_int", "last day of interest", end->at.f_fin_int);
  }
  const Observation* base = LastPoint(call, "interest.year_base");
  b.Text("base_int", "year base switch (MSP:Base_Int)", in.msp.Base_Int())
      .Days("base_anual", "days of the interest year", base->at.base_anual)
      .Days("dias_int", "interest days", base->at.dias_int)
      .Number("tasa", "annual rate, percent (MSP:Tasa)", in.msp.Tasa());
  // With a rate of 12 percent, a year of 360 days and 30 interest days the factor is 12 / 100 /
  // 360 * 30 = 0.01, and a balance of 1,000,000 gives an interest of 10,000.
  const Observation* factor = LastPoint(call, "interest.factor");
  const Observation* product = LastPoint(call, "interest.product");
  const Observation* after_round = LastPoint(call, "interest.rounded");
  const Observation* cap = LastPoint(call, "interest.cap");
  b.Number("factor_int", "interest factor (rate / 100 / year days * interest days)",
           factor->at.factor_int)
      .Number("saldo_por_factor", "balance times factor", product->at.figure)
      .Amount("interes_redondeado", "interest rounded to whole units (0 when negative)",
              after_round->at.interes)
      .Amount("pago", "payment, capped at balance plus interest", cap->at.pago)
      .Flag("pago_limitado", "payment was capped", cap->at.pago < start->at.pago);
  double interest = after_round->at.interes;
  // Only mode V records this point. The reduction is not recorded by itself but is the difference
  // of the two interests: 1,000 after rounding and 940 after mode V give a reduction of 60.
  if (const Observation* v = LastPoint(call, "interest.mode_v")) {
    const Observation* vp = LastPoint(call, "interest.mode_v_product");
    b.Number("reduccion_base", "mode V: (payment - interest) times factor", vp->at.figure)
        .Amount("reduccion", "mode V: reduction, rounded to whole units",
                after_round->at.interes - v->at.interes)
        .Amount("interes_v", "mode V: interest less the reduction", v->at.interes);
    interest = v->at.interes;
  }
  // The figure recorded when the whole rule has finished takes precedence over the one from the
  // inner steps, which serves when that last point is absent.
  const Observation* done = LastPoint(call, "run.interest");
  if (done != nullptr) interest = done->at.interes;
  b.Amount("interes", "interest of the period", interest);
  s.row = RowOf(call, in.cmp.Cpt_Interes());
  s.outcome = s.row ? "interest row appended" : "no interest row: the interest is not above 0";
  return s;
}

Section Capital(const Inputs& in, const ObservedCall& call) {
  Section s;
  s.rule = "capital";
  s.title = "Capital";
  SectionBuilder b(s);
  const Observation* payment = LastPoint(call, "capital.payment");
  s.ran = payment != nullptr;
  if (!s.ran) {
    s.outcome = "not reached";
    return s;
  }
  // Read before the concept is tested, so the rule has to record balance_cap whenever it records
  // capital.payment, even for a loan without a capital concept.
  const Observation* bal = LastPoint(call, "capital.balance_cap");
  b.Amount("interes", "interest, as the interest rule left it", payment->at.interes)
      .Amount("pago_menos_interes", "payment less interest", payment->at.pago)
      .Amount("saldo", "balance of the capital concept (not rounded)", bal->at.saldo)
      .Amount("pago_limitado_saldo", "payment, no more than the balance", bal->at.pago);
  if (LastPoint(call, "capital.concept") == nullptr) {
    s.outcome = "no capital concept (CMP:Cpt_Capital is empty)";
    return s;
  }
  if (const Observation* q = LastPoint(call, "capital.ledger_query")) s.statement = q->sql_stmt;
  // A call can record many ledger rows, so the points are walked in order instead of asking for
  // the last one. A row counts as pending only when the very next point is ledger_row_counted;
  // that point also has the new running sum. If 100 was pending and a row of 50 with 20 applied is
  // counted, pending_after is 130. An uncounted row keeps the sum it was recorded with.
  for (std::size_t i = 0; i < call.points.size(); ++i) {
    const Observation& o = call.points[i];
    if (o.point != "capital.ledger_row") continue;
    LedgerRowSeen row{o.at.lib_valor, o.at.lib_aplicado, Trimmed(o.at.lib_marca), false,
                      o.at.pendiente};
    if (i + 1 < call.points.size() && call.points[i + 1].point == "capital.ledger_row_counted") {
      row.counted = true;
      row.pending_after = call.points[i + 1].at.pendiente;
    }
    s.ledger_rows.push_back(std::move(row));
  }
  const Observation* pending = LastPoint(call, "capital.pending");
  const Observation* pcap = LastPoint(call, "capital.pending_cap");
  // Both points come after the ledger has been read, so if either is missing the call did not get
  // past the query. The ledger rows gathered so far stay in the section.
  if (pending == nullptr || pcap == nullptr) {
    s.outcome = "the call ended at the ledger query";
    return s;
  }
  // With a balance of 1,000 and a payment of 300 the payment leaves 700 free; 800 pending is more
  // than that. The flag does not repeat this test but reports whether the payment changed between
  // the two points.
  b.Amount("pendiente", "pending in the ledger (marked rows: amount less applied)",
           pending->at.pendiente)
      .Amount("libre", "balance left free by the payment (balance - payment)",
              pending->at.saldo - pending->at.pago)
      .Flag("limitado_pendiente", "pending exceeds what the payment leaves free",
            pcap->at.pago != pending->at.pago);
  // Shown exactly, not as money: the figure is far below a cent.
  const Observation* noise = LastPoint(call, "capital.sum_noise");
  if (noise != nullptr) {
    b.Number("ruido_suma",
             "balance - pending: left over by adding up the ledger rows, counted as 0",
             noise->at.figure);
  }
  b.Amount("capital", "capital of the period", pcap->at.pago);
  s.row = RowOf(call, in.cmp.Cpt_Capital());
  // Tested before the row, so that a residue of the arithmetic is explained as such and not as a
  // capital that is not above 0.
  if (noise != nullptr) {
    s.outcome = "no capital row: the amounts still pending in the ledger take up the whole "
                "balance; the difference of " + Number17(noise->at.figure) +
                " is a residue of the computer's arithmetic in adding them up, not money, "
                "and counts as 0";
  } else {
    s.outcome = s.row ? "capital row appended" : "no capital row: the capital is not above 0";
  }
  return s;
}

// Each missing point stands for one reason for no premium, tested in the order of the rule:
// concept, rate, threshold, balance, divisor. The early returns leave formula empty, which the
// text output takes as nothing to print.
Section Insurance(const Inputs& in, const ObservedCall& call) {
  Section s;
  s.rule = "insurance";
  s.title = "Insurance";
  SectionBuilder b(s);
  const Observation* done = LastPoint(call, "run.insurance");
  s.ran = done != nullptr;
  if (!s.ran) {
    s.outcome = "not reached";
    return s;
  }
  if (LastPoint(call, "insurance.concept") == nullptr) {
    s.outcome = "no insurance concept (CMP:Cpt_Seguro is empty)";
    return s;
  }
  b.Number("tasa_seg", "insurance rate in percent (MSP:Tasa_Seg)", in.msp.Tasa_Seg());
  if (LastPoint(call, "insurance.rate") == nullptr) {
    s.outcome = "no premium: the insurance rate is not above 0";
    return s;
  }
  b.Amount("valor", "loan amount (MSP:Valor)", in.msp.Valor())
      .Amount("tope_seg", "insurance threshold (CMP:Tope_Seg)", in.cmp.Tope_Seg());
  if (LastPoint(call, "insurance.above_threshold") == nullptr) {
    s.outcome = "no premium: the loan amount is not above the threshold";
    return s;
  }
  const Observation* bal = LastPoint(call, "insurance.balance");
  b.Days("dias", "days of the period", bal->at.dias)
      .Amount("saldo", "balance of the capital concept", bal->at.saldo);
  const Observation* divisor = LastPoint(call, "insurance.divisor");
  if (divisor == nullptr) {
    s.outcome = "no premium: the loan owes nothing";
    return s;
  }
  b.Number("fac_seg", "factor of the payroll type (TNM:Fac_Seg)", in.tnm.Fac_Seg())
      .Number("div_seg", "divisor of the payroll type (TNM:Div_Seg)", in.tnm.Div_Seg())
      .Number("divisor", "divisor times 1000", divisor->at.figure);
  const Observation* numerator = LastPoint(call, "insurance.numerator");
  if (numerator == nullptr) {
    s.outcome = "no premium: the payroll type has no divisor";
    return s;
  }
  // Once a numerator is recorded the premium point has to be there too; it is read without a null
  // test.
  const double premium = LastPoint(call, "insurance.premium")->at.seguro;
  b.Number("numerador", "rate / 100 * amount * days * factor", numerator->at.figure)
      .Amount("seguro", "premium (numerator / divisor, not rounded)", premium);
  // The rule's own figures in its own order: how the rate turns into the
  // premium.
  s.formula = "Tasa_Seg " + FormatReal(in.msp.Tasa_Seg()) + " / 100 × amount " +
              FormatReal(in.msp.Valor()) + " × days " + std::to_string(bal->at.dias) +
              " × Fac_Seg " + FormatReal(in.tnm.Fac_Seg()) + " / (Div_Seg " +
              FormatReal(in.tnm.Div_Seg()) + " × 1000) = " + FormatReal(numerator->at.figure) +
              " / " + FormatReal(divisor->at.figure) + " = " + FormatReal(premium);
  s.row = RowOf(call, in.cmp.Cpt_Seguro());
  s.outcome = s.row ? "insurance row appended" : "no insurance row: the premium is not above 0";
  return s;
}

// `value` in minor units, and as computed when that differs from it by more
// than the noise of binary arithmetic (a premium of 1.82754 shows as "1.83,
// as computed 1.82754"; 18.920000000000073 as "18.92").
std::string MoneyText(const MoneyFormat& money, double value, const char* exactly) {
  std::string text = money.Text(value);
  const double shown = money.Round(value);
  // The tolerance grows with the value but never falls below 1e-9, so amounts near 0 do not get a
  // needless note. For 1.82754 shown as 1.83 the difference of 0.00246 is far above it; infinities
  // and NaN get no note.
  if (std::isfinite(value) && std::fabs(value - shown) > 1e-9 * std::max(1.0, std::fabs(value))) {
    text += std::string(" (") + exactly + " " + FormatReal(value) + ")";
  }
  return text;
}

std::string FigureText(const Figure& f, const MoneyFormat& money) {
  switch (f.kind) {
    case Kind::kAmount: return MoneyText(money, f.value, "as computed");
    case Kind::kNumber: return FormatReal(f.value);
    case Kind::kDays: return FormatReal(f.value);
    // Serial 0 means no date. Any other serial that is no calendar date is printed as its number,
    // so that an odd input stays visible.
    case Kind::kDate: return DateOf(f.value).value_or(f.value == 0 ? "no date" : Number17(f.value));
    case Kind::kText: return "'" + f.text + "'";
    case Kind::kFlag: return f.value != 0 ? "yes" : "no";
  }
  return "";
}

// Amounts, numbers and days go out as the unrounded double, so a reader of the JSON gets more than
// the formatted text shows. A date that cannot be read becomes null, with no raw serial as in
// FigureText.
nlohmann::ordered_json FigureJson(const Figure& f) {
  switch (f.kind) {
    case Kind::kDate: {
      std::optional<std::string> d = DateOf(f.value);
      return d ? nlohmann::ordered_json(*d) : nlohmann::ordered_json(nullptr);
    }
    case Kind::kText: return f.text;
    case Kind::kFlag: return f.value != 0;
    default: return f.value;
  }
}

}  // namespace

const Section& Explanation::section(const std::string& rule) const {
  for (const Section& s : sections) {
    if (s.rule == rule) return s;
  }
  throw std::out_of_range("no section " + rule);
}

// Null when the section has no such figure, but an unknown rule throws from section(). The pointer
// leads into this Explanation and is good only while its figures are left unchanged.
const Figure* Explanation::figure(const std::string& rule, const std::string& name) const {
  for (const Figure& f : section(rule).figures) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The money format is kept in the result so that both renderers can work from the Explanation
// alone. The order in which the sections are added is the order of the output.
Explanation Explain(const Loan& loan, const ObservedCall& call, const MoneyFormat& money) {
  const Inputs in(loan);
  Explanation e;
  e.money = money;
  e.n_prestamo = Trimmed(in.msp.N_Prestamo());
  e.empleado = Trimmed(in.msp.Empleado());
  e.period_start = DateOf(in.cpr.F_Ini()).value_or("no date");
  e.period_end = DateOf(in.cpr.F_Fin()).value_or("no date");
  for (const ResultRow& r : call.outcome.rows) {
    e.rows.push_back({Trimmed(r.concept_code), r.amount});
  }
  e.trace = call.outcome.trace;
  const Observation* due = LastPoint(call, "run.payment_due");
  // A call that never recorded the payment-due verdict is not held back; it takes a recorded
  // verdict of 0.
  e.held_back = due != nullptr && due->at.se_paga == 0;
  e.stopped = call.outcome.stopped;
  e.sections.push_back(PaymentDue(in, call));
  e.sections.push_back(Interest(in, call));
  e.sections.push_back(Capital(in, call));
  e.sections.push_back(Insurance(in, call));
  return e;
}

std::string ExplanationText(const Explanation& e) {
  std::string out = "Loan " + e.n_prestamo + " of employee " + e.empleado + ", period " +
                    e.period_start + " to " + e.period_end + "\n";
  out += "Rows:";
  if (e.rows.empty()) out += " none";
  for (const ResultRow& r : e.rows) {
    out += " " + r.concept_code + " " + MoneyText(e.money, r.amount, "stored as");
  }
  if (!e.money.currency.empty() && !e.rows.empty()) out += " (" + e.money.currency + ")";
  out += "\n";
  if (e.stopped) out += "The call ended at the stop message of a failed ledger query.\n";
  for (const Section& s : e.sections) {
    out += "\n" + s.title + ": " + s.outcome + "\n";
    // The longest label of the section sets the column. With a longest label of 20 bytes, one of
    // 14 is followed by 8 blanks. Bytes count as columns here, which holds as long as labels are
    // plain ASCII.
    std::size_t width = 0;
    for (const Figure& f : s.figures) width = std::max(width, f.label.size());
    for (const Figure& f : s.figures) {
      out += "  " + f.label + std::string(width - f.label.size() + 2, ' ') +
             FigureText(f, e.money) + "\n";
    }
    if (!s.statement.empty()) out += "  ledger statement: " + s.statement + "\n";
    for (std::size_t i = 0; i < s.ledger_rows.size(); ++i) {
      const LedgerRowSeen& r = s.ledger_rows[i];
      const MoneyFormat& m = e.money;
      out += "  ledger row " + std::to_string(i + 1) + ": amount " + m.Text(r.valor) +
             ", applied " + m.Text(r.aplicado) + ", mark '" + r.marca + "'" +
             (r.counted ? ", pending " + m.Text(r.valor - r.aplicado) + " (running sum " +
                              m.Text(r.pending_after) + ")"
                        : ", not counted") +
             "\n";
    }
    if (!s.formula.empty()) out += "  premium: " + s.formula + "\n";
    if (s.row) out += "  row appended: " + MoneyText(e.money, *s.row, "stored as") + "\n";
  }
  return out;
}

std::string ExplanationJson(const Explanation& e) {
  nlohmann::ordered_json j;
  j["loan"] = e.n_prestamo;
  j["employee"] = e.empleado;
  j["period"] = {{"start", e.period_start}, {"end", e.period_end}};
  // Set to an array before the loop, because a value that is never filled would be written as null
  // and not as an empty list. The figures and ledger_rows below are set up the same way.
  j["rows"] = nlohmann::ordered_json::array();
  for (const ResultRow& r : e.rows) {
    j["rows"].push_back({{"concept", r.concept_code}, {"amount", r.amount}});
  }
  j["held_back"] = e.held_back;
  j["stopped"] = e.stopped;
  j["currency"] = e.money.currency.empty() ? nlohmann::ordered_json(nullptr)
                                           : nlohmann::ordered_json(e.money.currency);
  j["money_decimals"] = e.money.decimals;
  j["trace"] = e.trace;
  j["sections"] = nlohmann::ordered_json::array();
  for (const Section& s : e.sections) {
    nlohmann::ordered_json js;
    js["rule"] = s.rule;
    js["ran"] = s.ran;
    js["outcome"] = s.outcome;
    js["figures"] = nlohmann::ordered_json::object();
    for (const Figure& f : s.figures) js["figures"][f.name] = FigureJson(f);
    js["row"] = s.row ? nlohmann::ordered_json(*s.row) : nlohmann::ordered_json(nullptr);
    // These keys depend on the rule and not on whether there is a value: an insurance section that
    // ended early still has an empty formula, and a capital section an empty statement and list.
    if (s.rule == "insurance") js["formula"] = s.formula;
    if (s.rule == "capital") {
      js["statement"] = s.statement;
      js["ledger_rows"] = nlohmann::ordered_json::array();
      for (const LedgerRowSeen& r : s.ledger_rows) {
        js["ledger_rows"].push_back({{"valor", r.valor},
                                     {"aplicado", r.aplicado},
                                     {"marca", r.marca},
                                     {"counted", r.counted},
                                     {"pending_after", r.pending_after}});
      }
    }
    j["sections"].push_back(std::move(js));
  }
  // With the replace handler, bytes that are not valid UTF-8 come out as the replacement
  // character; the default handler would throw and the whole explanation would be lost.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace pgksi::payroll
