#include "schedule/chart_output.h"

#include "base/money.h"
#include "base/values.h"
#include "schedule/format.h"
#include "schedule/chart.h"

namespace pgksi::payroll {
namespace {

std::string Heading(const LoanSchedule& s) {
  return "Schedule of loan " + s.n_prestamo + " (employee " + s.empleado + ")";
}

ChartLayout LayoutOf(const LoanSchedule& s) {
  const Schedule& k = s.schedule;
  ChartLayout c;
  c.id = "schedule-chart";
  c.title = Heading(s);
  c.x_label = "Period";
  c.y_label = "Deduction per period";
  c.line_label = "Capital balance after the period";
  c.bars = {{"Interest", kInterestColor, {}},
            {"Capital", kCapitalColor, {}},
            {"Insurance", kInsuranceColor, {}}};
  c.line = ChartSeries{"Balance", kBalanceColor, {}};
  c.decimals = s.money.decimals;
  for (std::size_t i = 0; i < k.periods.size(); ++i) {
    const ProjectedPeriod& p = k.periods[i];
    const ShownFigures f = ShownOf(p, s.money);
    c.categories.push_back(p.period.code);
    c.bars[0].values.push_back(f.interest);
    c.bars[1].values.push_back(f.capital);
    c.bars[2].values.push_back(f.insurance);
    c.line->values.push_back(p.balance_after);
    if (k.paid_off && *k.paid_off == p.period.code) c.marked = i;
  }
  c.marked_label = "paid off";
  c.description = std::to_string(k.periods.size()) + " period(s) from a balance of " +
                  GroupedAmount(k.balance_before, s.money.decimals) +
                  ". Bars: interest, capital and insurance deducted in each period (left axis). "
                  "Line: the capital balance after each period (right axis). ";
  c.description += k.paid_off ? "Paid off in period " + *k.paid_off + "." : k.end_text + ".";
  return c;
}

std::string Cell(const MoneyFormat& m, double v) {
  return "<td class=\"amount\">" + m.Text(v) + "</td>";
}

}  // namespace

std::string ScheduleSvg(const LoanSchedule& s) { return ChartSvg(LayoutOf(s), true); }

std::string ScheduleHtml(const LoanSchedule& s) {
  const Schedule& k = s.schedule;
  std::string body = "<p>Capital concept " + XmlEscape(k.capital_concept) + ", balance " +
                     XmlEscape(s.money.WithCurrency(k.balance_before)) + ", interest method " +
                     std::string(1, s.interest_method) +
                     (s.payroll_type ? ", payroll type " + XmlEscape(*s.payroll_type) : "") +
                     ".</p>\n";
  body += "<figure>\n" + ChartSvg(LayoutOf(s), false) + "</figure>\n";
  body +=
      "<table id=\"figures\">\n<caption>The figures of each period</caption>\n<thead><tr>"
      "<th scope=\"col\">Period</th><th scope=\"col\">First day</th><th scope=\"col\">Last "
      "day</th><th scope=\"col\">Interest</th><th scope=\"col\">Capital</th><th "
      "scope=\"col\">Insurance</th><th scope=\"col\">Total</th><th scope=\"col\">Balance "
      "after</th></tr></thead>\n<tbody>\n";
  for (const ProjectedPeriod& p : k.periods) {
    const bool marked = k.paid_off && *k.paid_off == p.period.code;
    body += std::string(marked ? "<tr class=\"marked\">" : "<tr>") + "<th scope=\"row\">" +
            XmlEscape(p.period.code) + (marked ? " (paid off)" : "") + "</th><td>" +
            IsoDate(p.period.f_ini) + "</td><td>" + IsoDate(p.period.f_fin) + "</td>";
    if (p.held_back) {
      body += "<td colspan=\"4\">held back (installment not yet due)</td>";
    } else {
      const ShownFigures f = ShownOf(p, s.money);
      body += Cell(s.money, f.interest) + Cell(s.money, f.capital) +
              Cell(s.money, f.insurance) + Cell(s.money, f.total);
    }
    body += Cell(s.money, p.balance_after) + "</tr>\n";
  }
  const ShownFigures t = ShownTotals(s);
  body += "</tbody>\n<tfoot><tr><th scope=\"row\">Total</th><td></td><td></td>"
          + Cell(s.money, t.interest) + Cell(s.money, t.capital) + Cell(s.money, t.insurance) +
          Cell(s.money, t.total) + "<td></td></tr></tfoot>\n"
          "</table>\n<p>" + std::to_string(k.periods.size()) + " period(s); " +
          XmlEscape(k.end_text) + ".</p>\n";
  return HtmlPage(Heading(s), body);
}

}  // namespace pgksi::payroll
