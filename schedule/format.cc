#include "schedule/format.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/money.h"
#include "base/values.h"
#include "exchange/csv.h"

namespace pgksi::payroll {
namespace {

const char* MethodName(char method) { return method == 'D' ? "day-count" : "normal"; }

}  // namespace

ShownFigures ShownOf(const ProjectedPeriod& p, const MoneyFormat& money) {
  ShownFigures f;
  for (const CallResult::Row& row : p.rows) {
    const double v = money.Round(row.amount);
    switch (row.role) {
      case Role::kInterest: f.interest += v; break;
      case Role::kCapital: f.capital += v; break;
      case Role::kInsurance: f.insurance += v; break;
      case Role::kUnknown: break;
    }
    f.total += v;
  }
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
  char line[512];
  std::snprintf(line, sizeof line, "  %-14s %-10s  %-10s %12s %12s %12s %12s %14s\n", "period",
                "first day", "last day", "interest", "capital", "insurance", "total", "balance");
  out += line;
  for (const ProjectedPeriod& p : k.periods) {
    const std::string f_ini = IsoDate(p.period.f_ini), f_fin = IsoDate(p.period.f_fin);
    if (p.held_back) {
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
  using Json = nlohmann::ordered_json;
  const Schedule& k = s.schedule;
  Json loan = {{"n_prestamo", s.n_prestamo},
               {"empleado", s.empleado},
               {"payroll_type", s.payroll_type ? Json(*s.payroll_type) : Json(nullptr)},
               {"capital_concept", k.capital_concept},
               {"interest_method", std::string(1, s.interest_method)},
               {"balance", k.balance_before},
               {"currency", s.money.currency.empty() ? Json(nullptr) : Json(s.money.currency)},
               {"money_decimals", s.money.decimals}};
  Json periods = Json::array();
  for (const ProjectedPeriod& p : k.periods) {
    Json rows = Json::array();
    for (const CallResult::Row& row : p.rows) {
      rows.push_back({{"concept", row.concept_code},
                      {"amount", row.amount},
                      {"rule", RoleName(row.role)}});
    }
    periods.push_back({{"period", p.period.code},
                       {"f_ini", IsoDate(p.period.f_ini)},
                       {"f_fin", IsoDate(p.period.f_fin)},
                       {"generated", p.period.generated},
                       {"held_back", p.held_back},
                       {"rows", std::move(rows)},
                       {"balance_after", p.balance_after}});
  }
  Json out = {{"loan", std::move(loan)},
              {"periods", std::move(periods)},
              {"paid_off", k.paid_off ? Json(*k.paid_off) : Json(nullptr)},
              {"end", ScheduleEndName(k.end)},
              {"end_text", k.end_text}};
  return out.dump() + "\n";
}

}  // namespace pgksi::payroll
