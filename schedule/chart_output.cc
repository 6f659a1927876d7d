/*
 * Shows a loan's projected schedule as a standalone SVG file or as an HTML page. LayoutOf turns
 * the schedule into a ChartLayout that both outputs draw with ChartSvg; the page puts an answer
 * and the loan's terms before the chart and a table of the periods after it. Chart, answer and
 * table take a period's charges from ShownOf and the sums from ShownTotals, so the same figure
 * reads alike in each place. LayoutOf and Heading return plain text, which ChartSvg and HtmlPage
 * escape, while the other builders return finished HTML and escape what they insert.
 */
#include "schedule/chart_output.h"

#include "base/money.h"
#include "base/values.h"
#include "schedule/chart.h"
#include "schedule/format.h"

namespace pgksi::payroll {
namespace {

std::string Heading(const LoanSchedule& s) {
  return "Schedule of loan " + s.n_prestamo + ", employee " + s.empleado;
}

// Any letter other than D reads as the normal method.
const char* MethodWords(char method) { return method == 'D' ? "D (day count)" : "N (normal)"; }

ChartLayout LayoutOf(const LoanSchedule& s) {
  const Schedule& k = s.schedule;
  ChartLayout c;
  c.id = "schedule-chart";
  c.title = Heading(s);
  c.x_label = "Period";
  c.y_label = "Deduction per period" +
              (s.money.currency.empty() ? std::string() : " (" + s.money.currency + ")");
  c.line_label = "Capital balance after the period";
  // The loop below fills these series by position, so their order here must match the indexes 0, 1
  // and 2 there. It is also the order of stacking, with interest at the bottom.
  c.bars = {{"Interest", kInterestColor, {}},
            {"Capital", kCapitalColor, {}},
            {"Insurance", kInsuranceColor, {}}};
  c.line = ChartSeries{"Balance", kBalanceColor, {}};
  c.decimals = s.money.decimals;
  c.flagged_label = "held back";
  std::size_t held = 0;
  // Each pass adds one entry to the categories, to every series and to the flags, held-back
  // periods included, so that index i means the same period in all of them.
  for (std::size_t i = 0; i < k.periods.size(); ++i) {
    const ProjectedPeriod& p = k.periods[i];
    const ShownFigures f = ShownOf(p, s.money);
    c.categories.push_back(p.period.code);
    c.bars[0].values.push_back(f.interest);
    c.bars[1].values.push_back(f.capital);
    c.bars[2].values.push_back(f.insurance);
    c.line->values.push_back(p.balance_after);
    c.flagged.push_back(p.held_back);
    held += p.held_back;
    // The payoff period is found by its code; when the loan is not paid off, nothing is marked.
    if (k.paid_off && *k.paid_off == p.period.code) c.marked = i;
  }
  c.marked_label = "paid off";
  c.description = std::to_string(k.periods.size()) + " period(s) from a balance of " +
                  GroupedAmount(k.balance_before, s.money.decimals) +
                  ". Bars: interest, capital and insurance deducted in each period (left axis). "
                  "Line: the capital balance after each period (right axis). ";
  if (held > 0) {
    c.description += std::to_string(held) +
                     " period(s) held back, marked by a grey strip on the axis: nothing is "
                     "charged in them. ";
  }
  // The schedule's own end text serves only when no payoff period is known.
  c.description += k.paid_off ? "Paid off in period " + *k.paid_off + "." : k.end_text + ".";
  return c;
}

std::string Cell(const MoneyFormat& m, double v) {
  return "<td class=\"amount\">" + GroupedAmount(v, m.decimals) + "</td>";
}

// Why a stalled projection ends, as a sentence of its own: its end text
// without the "never pays off: " that the answer says already.
std::string StallReason(const std::string& end_text) {
  std::string why = end_text;
  const std::string said = "never pays off: ";
  // Only a prefix is removed: "never pays off: no capital" becomes "No capital", and a text
  // without the prefix keeps all its words.
  if (why.starts_with(said)) why.erase(0, said.size());
  // In ASCII a small letter lies 32 above its capital. Anything but a to z, such as a digit or a
  // byte of a multi-byte character, stays as it is.
  if (!why.empty() && why[0] >= 'a' && why[0] <= 'z') why[0] = static_cast<char>(why[0] - 32);
  return why;
}

// The first of the periods at the end of the projection that charged the
// insurance premium alone, when the last one did: from there on the loan
// pays only for its insurance. Null otherwise.
const ProjectedPeriod* InsuranceOnlyFrom(const Schedule& k) {
  // Walks back from the last period and keeps the earliest one of the unbroken run at the end. If
  // the last three of five periods charged insurance alone, the result is the third. It points
  // into k.periods, so it is good only while that list is unchanged.
  const ProjectedPeriod* from = nullptr;
  for (auto p = k.periods.rbegin(); p != k.periods.rend(); ++p) {
    // A period without rows charged nothing, so it does not count as insurance only and ends the
    // walk.
    bool only = !p->rows.empty();
    for (const CallResult::Row& row : p->rows) only = only && row.role == Role::kInsurance;
    if (!only) break;
    from = &*p;
  }
  return from;
}

// What the loan will cost and when it ends, in two sentences: the first
// thing the page says.
std::string Answer(const LoanSchedule& s) {
  const Schedule& k = s.schedule;
  const MoneyFormat& m = s.money;
  const ShownFigures t = ShownTotals(s);
  auto money = [&](double v) { return GroupedAmount(v, m.decimals); };
  const std::string currency = m.currency.empty() ? "" : " " + m.currency;
  std::string cost;
  // An already settled loan gets this one sentence: its case in the switch leaves the end text
  // empty, and the second paragraph is then omitted.
  if (k.end == ScheduleEnd::kAlreadyPaidOff) {
    cost = "<p id=\"cost\">Nothing to pay: " + XmlEscape(k.end_text) + ".</p>\n";
  } else {
    cost = "<p id=\"cost\">To pay: <strong>" + money(t.total) + XmlEscape(currency) +
           "</strong> in " + std::to_string(k.periods.size()) + " period(s), of it interest " +
           money(t.interest) + " and insurance " + money(t.insurance) + " (capital " +
           money(t.capital) + ").</p>\n";
  }
  std::string end;
  bool paid = false;
  // Null when nothing was projected. The cases for kPaidOff, kPeriods and kBound read through it
  // without a test, so those ends require at least one period.
  const ProjectedPeriod* last = k.periods.empty() ? nullptr : &k.periods.back();
  switch (k.end) {
    case ScheduleEnd::kPaidOff:
      paid = true;
      end = "Paid off in period <strong>" + XmlEscape(last->period.code) + "</strong>, which ends " +
            IsoDate(last->period.f_fin) + ".";
      break;
    case ScheduleEnd::kAlreadyPaidOff:
      paid = true;
      break;
    case ScheduleEnd::kPeriods:
      end = "Not paid off in the " + std::to_string(k.periods.size()) +
            " period(s) projected: a balance of " + money(last->balance_after) + XmlEscape(currency) +
            " is left after period " + XmlEscape(last->period.code) + ", which ends " +
            IsoDate(last->period.f_fin) + ".";
      break;
    case ScheduleEnd::kBound:
      end = "Does not pay off within the bound of " + std::to_string(k.periods.size()) +
            " periods: a balance of " + money(last->balance_after) + XmlEscape(currency) +
            " is left after period " + XmlEscape(last->period.code) + ", which ends " +
            IsoDate(last->period.f_fin) + ".";
      break;
    case ScheduleEnd::kStalled:
      // A period found here also proves that the list is not empty, so last can be read in this
      // branch. The other branch uses the end text alone and needs no period.
      if (const ProjectedPeriod* from = InsuranceOnlyFrom(k)) {
        end = "Does not pay off: <strong>insurance only</strong>. From period " +
              XmlEscape(from->period.code) + " on, only the insurance premium of " +
              money(ShownOf(*from, m).insurance) + " is charged, and the balance of " +
              money(last->balance_after) + " stays. " + XmlEscape(StallReason(k.end_text)) + ".";
      } else {
        end = "Does not pay off: <strong>stalled</strong>. " + XmlEscape(StallReason(k.end_text)) +
              ".";
      }
      break;
  }
  // The extra class not-paid switches the box to the stylesheet's warning colours.
  return std::string("<div class=\"answer") + (paid ? "" : " not-paid") + "\" id=\"answer\">\n" +
         cost + (end.empty() ? "" : "<p id=\"end\">" + end + "</p>\n") + "</div>\n";
}

// The loan's terms, as its record gives them to the plug-in.
std::string Terms(const LoanSchedule& s) {
  // The insurance item below has three cases. A positive rate with an amount up to the threshold
  // is shown as not charged, and an amount equal to the threshold belongs here: 1000 against 1000
  // is not above it. A positive rate with a larger amount spells out the premium's formula with
  // the loan's numbers. Otherwise the item says none.
  const LoanTerms& t = s.terms;
  const MoneyFormat& m = s.money;
  const std::string currency = m.currency.empty() ? "" : " " + m.currency;
  std::string out = "<dl class=\"summary\" id=\"terms\">\n";
  // Both arguments are added as HTML, so callers escape values that come from the record.
  auto item = [&](const std::string& term, const std::string& value) {
    out += "<dt>" + term + "</dt><dd>" + value + "</dd>\n";
  };
  item("Loan amount", GroupedAmount(t.valor, m.decimals) + XmlEscape(currency));
  // Names the period that the balance precedes; with no periods projected the phrase is dropped.
  const std::string first =
      s.schedule.periods.empty() ? "" : " before period " + XmlEscape(s.schedule.periods[0].period.code);
  item("Balance", GroupedAmount(s.schedule.balance_before, m.decimals) + XmlEscape(currency) +
                      " of capital concept " + XmlEscape(s.schedule.capital_concept) + first);
  item("Yearly rate", XmlEscape(FormatAmount(t.tasa)) + " %");
  item("Installment", GroupedAmount(t.cuota, m.decimals) + ", mode " +
                          XmlEscape(t.tp_cuota.empty() ? std::string("(none)") : t.tp_cuota) +
                          ", every " + std::to_string(t.amortizacion) + " days");
  item("Start", XmlEscape(t.f_inicio.empty() ? std::string("no date") : t.f_inicio));
  item("Interest method", MethodWords(s.interest_method));
  // The rate as the insurance rule takes it: in percent of the amount lent,
  // scaled by the payroll type's terms.
  item("Insurance rate",
       t.tasa_seg > 0 && t.valor <= t.tope_seg
           ? XmlEscape(FormatAmount(t.tasa_seg)) +
                 " in percent (MSP:Tasa_Seg), not charged: the loan amount is not above the "
                 "concept's threshold of " + GroupedAmount(t.tope_seg, m.decimals)
       : t.tasa_seg > 0
           ? XmlEscape(FormatAmount(t.tasa_seg)) +
                 " in percent (MSP:Tasa_Seg): a premium of " + XmlEscape(FormatAmount(t.tasa_seg)) +
                 " / 100 × " + GroupedAmount(t.valor, m.decimals) + " × the period's days × " +
                 XmlEscape(FormatAmount(t.fac_seg)) + " / (" + XmlEscape(FormatAmount(t.div_seg)) +
                 " × 1000) a period"
           : std::string("none"));
  // The item is left out, not shown as empty, when the schedule has no payroll type.
  if (s.payroll_type) item("Payroll type", XmlEscape(*s.payroll_type));
  item("Currency", (m.currency.empty() ? std::string("not named") : XmlEscape(m.currency)) +
                       ", amounts to " + std::to_string(m.decimals) + " decimals");
  return out + "</dl>\n";
}

}  // namespace

// The true asks ChartSvg for a whole file; ScheduleHtml passes false to set the same chart inline.
std::string ScheduleSvg(const LoanSchedule& s) { return ChartSvg(LayoutOf(s), true); }

std::string ScheduleHtml(const LoanSchedule& s) {
  const Schedule& k = s.schedule;
  std::string body = Answer(s) + Terms(s);
  body += "<figure>\n" + ChartSvg(LayoutOf(s), false) + "</figure>\n";
  // One pass over the periods decides which notes the page needs, so that it explains only what it
  // shows.
  bool generated = false, held = false;
  std::string example;
  for (const ProjectedPeriod& p : k.periods) {
    held = held || p.held_back;
    // Must come before the next line: generated is still false only at the first such period, so
    // the example is the first code and later ones do not replace it.
    if (p.period.generated && !generated) example = p.period.code;
    generated = generated || p.period.generated;
  }
  if (generated) {
    body += "<p class=\"note\" id=\"generated-note\">Periods coded with a leading + (such as " +
            XmlEscape(example) +
            ") are not in the payroll's periods yet: they are made from the rhythm of its last "
            "period, as the coming periods are expected to run.</p>\n";
  }
  if (held) {
    body += "<p class=\"note\" id=\"held-note\">A grey strip on the axis marks a period held "
            "back by the payment-due control: the installment is not yet due, and nothing is "
            "charged in it.</p>\n";
  }
  body +=
      "<h2 id=\"figures-heading\">Period by period</h2>\n"
      "<table id=\"figures\" aria-labelledby=\"figures-heading\">\n<thead><tr>"
      "<th scope=\"col\">Period</th><th scope=\"col\">First day</th><th scope=\"col\">Last "
      "day</th><th scope=\"col\">Interest</th><th scope=\"col\">Capital</th><th "
      "scope=\"col\">Insurance</th><th scope=\"col\">Total</th><th scope=\"col\">Balance "
      "after</th></tr></thead>\n<tbody>\n";
  for (const ProjectedPeriod& p : k.periods) {
    // The same test as in LayoutOf, so the highlighted row and the mark in the chart are the same
    // period.
    const bool marked = k.paid_off && *k.paid_off == p.period.code;
    body += std::string(marked ? "<tr class=\"marked\">" : "<tr>") +
            "<th scope=\"row\" class=\"date\">" + XmlEscape(p.period.code) +
            (marked ? " (paid off)" : "") + "</th><td class=\"date\">" + IsoDate(p.period.f_ini) +
            "</td><td class=\"date\">" + IsoDate(p.period.f_fin) + "</td>";
    // One cell spans the interest, capital, insurance and total columns, which keeps the balance
    // in the eighth column. The balance is shown for held-back periods too.
    if (p.held_back) {
      body += "<td colspan=\"4\">held back (installment not yet due)</td>";
    } else {
      const ShownFigures f = ShownOf(p, s.money);
      body += Cell(s.money, f.interest) + Cell(s.money, f.capital) +
              Cell(s.money, f.insurance) + Cell(s.money, f.total);
    }
    body += Cell(s.money, p.balance_after) + "</tr>\n";
  }
  // The same totals as in the answer at the top of the page, so the two cannot differ. The empty
  // cells keep the footer in line with the eight columns: dates and balances have no sum.
  const ShownFigures t = ShownTotals(s);
  body += "</tbody>\n<tfoot><tr><th scope=\"row\">Total</th><td></td><td></td>" +
          Cell(s.money, t.interest) + Cell(s.money, t.capital) + Cell(s.money, t.insurance) +
          Cell(s.money, t.total) + "<td></td></tr></tfoot>\n</table>\n<p>" +
          std::to_string(k.periods.size()) + " period(s); " + XmlEscape(k.end_text) + ".</p>\n";
  return HtmlPage(Heading(s), body);
}

}  // namespace pgksi::payroll
