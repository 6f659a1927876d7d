/*
 * Renders a projected schedule as a text table, as CSV or as one line of JSON. The table and the
 * plain CSV take a period's amounts from ShownOf, which rounds row by row, and the table's last
 * line from ShownTotals, which adds up those same shown figures, so a reader who adds a column
 * gets the printed total. The exact CSV and the JSON go around that rounding and write the
 * projection's doubles. Each function builds its whole text in memory and leaves the schedule
 * unchanged.
 */
#include "schedule/format.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string_view>

#include "base/money.h"
#include "base/values.h"
#include "exchange/csv.h"
#include "schedule/json_text.h"

namespace pgksi::payroll {
namespace {

// Any letter other than 'D' reads as normal, an unexpected one included.
const char* MethodName(char method) { return method == 'D' ? "day-count" : "normal"; }

}  // namespace

ShownFigures ShownOf(const ProjectedPeriod& p, const MoneyFormat& money) {
  ShownFigures f;
  for (const CallResult::Row& row : p.rows) {
    // Rounding comes before adding: with two decimals, rows of 1.004 and 1.004 show as 1.00 each
    // and sum to 2.00, where the exact sum 2.008 would show 2.01 and disagree with its rows.
    const double v = money.Round(row.amount);
    switch (row.role) {
      case Role::kInterest: f.interest += v; break;
      case Role::kCapital: f.capital += v; break;
      case Role::kInsurance: f.insurance += v; break;
      // Such a row has no column of its own but still counts in the total, which can therefore
      // differ from interest, capital and insurance added up.
      case Role::kUnknown: break;
    }
    f.total += v;
  }
  // The addends are already rounded; this second rounding removes the binary residue of adding
  // them, as in 0.1 + 0.2.
  f.interest = money.Round(f.interest);
  f.capital = money.Round(f.capital);
  f.insurance = money.Round(f.insurance);
  f.total = money.Round(f.total);
  return f;
}

ShownFigures ShownTotals(const LoanSchedule& s) {
  ShownFigures sum;
  for (const ProjectedPeriod& p : s.schedule.periods) {
    const ShownFigures f = ShownOf(p, s.money);
    // Rounded at each step, so that the residue does not build up over a long schedule.
    sum.interest = s.money.Round(sum.interest + f.interest);
    sum.capital = s.money.Round(sum.capital + f.capital);
    sum.insurance = s.money.Round(sum.insurance + f.insurance);
    sum.total = s.money.Round(sum.total + f.total);
  }
  return sum;
}

std::string ScheduleTable(const LoanSchedule& s) {
  const Schedule& k = s.schedule;
  std::string out = "pgksi schedule: loan " + s.n_prestamo + " (employee " + s.empleado;
  if (s.payroll_type) out += ", payroll type " + *s.payroll_type;
  const MoneyFormat& m = s.money;
  out += "), capital concept " + k.capital_concept + ", balance " + m.WithCurrency(k.balance_before) +
         ", interest method " + s.interest_method + " (" + MethodName(s.interest_method) + ")\n";
  // The column widths below are minimums: a code longer than 14 characters pushes its line to the
  // right, and snprintf cuts a line at 511 characters, its newline included.
  char line[512];
  std::snprintf(line, sizeof line, "  %-14s %-10s  %-10s %12s %12s %12s %12s %14s\n", "period",
                "first day", "last day", "interest", "capital", "insurance", "total", "balance");
  out += line;
  for (const ProjectedPeriod& p : k.periods) {
    const std::string f_ini = IsoDate(p.period.f_ini), f_fin = IsoDate(p.period.f_fin);
    if (p.held_back) {
      // The 51 characters stand for the four amount columns, 4 * 12 plus the 3 spaces between
      // them, which keeps the balance in its column.
      std::snprintf(line, sizeof line, "  %-14s %-10s  %-10s %-51s %14s\n", p.period.code.c_str(),
                    f_ini.c_str(), f_fin.c_str(), "   held back (installment not yet due)",
                    m.Text(p.balance_after).c_str());
    } else {
      const ShownFigures f = ShownOf(p, m);
      std::snprintf(line, sizeof line, "  %-14s %-10s  %-10s %12s %12s %12s %12s %14s\n",
                    p.period.code.c_str(), f_ini.c_str(), f_fin.c_str(),
                    m.Text(f.interest).c_str(), m.Text(f.capital).c_str(),
                    m.Text(f.insurance).c_str(), m.Text(f.total).c_str(),
                    m.Text(p.balance_after).c_str());
    }
    out += line;
  }
  const ShownFigures t = ShownTotals(s);
  // The totals line stops before the balance, which is a state after each period and not something
  // to add up.
  std::snprintf(line, sizeof line, "  %-14s %-10s  %-10s %12s %12s %12s %12s\n", "total", "", "",
                m.Text(t.interest).c_str(), m.Text(t.capital).c_str(),
                m.Text(t.insurance).c_str(), m.Text(t.total).c_str());
  out += line;
  out += "  " + std::to_string(k.periods.size()) + " period(s); " + k.end_text + "\n";
  return out;
}

std::string ScheduleCsv(const LoanSchedule& s, bool exact) {
  // Printed: its lines end as a terminal's do. The period's code is a text,
  // guarded against spreadsheets as every CSV of the engine guards its texts
  // (a generated code +2025-02 would read as a sum).
  std::ostringstream out;
  CsvWriter csv(out, ',', CsvWriter::kLf);
  for (const char* name : {"period", "f_ini", "f_fin", "generated", "held_back", "interest",
                           "capital", "insurance", "total", "balance_after"}) {
    csv.Field(name);
  }
  csv.EndRecord();
  for (const ProjectedPeriod& p : s.schedule.periods) {
    // The exact figures are the projection's own sums; ShownOf replaces them with sums of rounded
    // rows, so the two modes can differ by more than the rounding of one number.
    ShownFigures f{p.interest, p.capital, p.insurance, p.total};
    if (!exact) f = ShownOf(p, s.money);
    auto amount = [&](double v) { return exact ? FormatReal(v) : s.money.Text(v); };
    csv.Text(p.period.code);
    csv.Field(IsoDate(p.period.f_ini));
    csv.Field(IsoDate(p.period.f_fin));
    csv.Field(p.period.generated ? "1" : "0");
    csv.Field(p.held_back ? "1" : "0");
    for (double v : {f.interest, f.capital, f.insurance, f.total, p.balance_after}) {
      csv.Field(amount(v));
    }
    csv.EndRecord();
  }
  return out.str();
}

std::string ScheduleJson(const LoanSchedule& s) {
  // Written straight into the text (schedule/json_text.h), the keys in the
  // order that an ordered_json document of them dumps.
  namespace j = json_text;
  const Schedule& k = s.schedule;
  std::string out;
  // A first guess to save regrowing: 24 periods reserve 512 + 256 * 24 = 6656 bytes. A longer text
  // still fits, since the string grows as needed.
  out.reserve(512 + 256 * k.periods.size());
  auto text_or_null = [&out](const std::optional<std::string>& text) {
    if (text) {
      j::String(out, *text);
    } else {
      out += "null";
    }
  };
  out += "{\"loan\":{";
  j::Key(out, "n_prestamo");
  j::String(out, s.n_prestamo);
  out += ',';
  j::Key(out, "empleado");
  j::String(out, s.empleado);
  out += ',';
  j::Key(out, "payroll_type");
  text_or_null(s.payroll_type);
  out += ',';
  j::Key(out, "capital_concept");
  j::String(out, k.capital_concept);
  out += ',';
  j::Key(out, "interest_method");
  // The method is a single char with no terminator after it, so it is passed as a view of length
  // 1.
  j::String(out, std::string_view(&s.interest_method, 1));
  out += ',';
  j::Key(out, "balance");
  j::Number(out, k.balance_before);
  out += ',';
  j::Key(out, "currency");
  // An empty currency is written as null, the same as an absent payroll type, and not as an empty
  // string.
  text_or_null(s.money.currency.empty() ? std::nullopt : std::optional<std::string>(s.money.currency));
  out += ',';
  j::Key(out, "money_decimals");
  j::Integer(out, s.money.decimals);
  out += "},\"periods\":[";
  for (std::size_t n = 0; n < k.periods.size(); ++n) {
    const ProjectedPeriod& p = k.periods[n];
    // The comma goes before each element but the first, so an empty list comes out as [].
    if (n > 0) out += ',';
    out += '{';
    j::Key(out, "period");
    j::String(out, p.period.code);
    out += ',';
    j::Key(out, "f_ini");
    j::String(out, IsoDate(p.period.f_ini));
    out += ',';
    j::Key(out, "f_fin");
    j::String(out, IsoDate(p.period.f_fin));
    out += p.period.generated ? ",\"generated\":true" : ",\"generated\":false";
    out += p.held_back ? ",\"held_back\":true" : ",\"held_back\":false";
    out += ",\"rows\":[";
    for (std::size_t r = 0; r < p.rows.size(); ++r) {
      const CallResult::Row& row = p.rows[r];
      if (r > 0) out += ',';
      out += '{';
      j::Key(out, "concept");
      j::String(out, row.concept_code);
      out += ',';
      j::Key(out, "amount");
      j::Number(out, row.amount);
      out += ',';
      j::Key(out, "rule");
      // The key "rule" holds the name of the row's role, the value by which ShownOf chooses a
      // column.
      j::String(out, RoleName(row.role));
      out += '}';
    }
    out += "],";
    j::Key(out, "balance_after");
    j::Number(out, p.balance_after);
    out += '}';
  }
  out += "],";
  j::Key(out, "paid_off");
  text_or_null(k.paid_off);
  out += ',';
  j::Key(out, "end");
  j::String(out, ScheduleEndName(k.end));
  out += ',';
  j::Key(out, "end_text");
  j::String(out, k.end_text);
  out += "}\n";
  return out;
}

}  // namespace pgksi::payroll
