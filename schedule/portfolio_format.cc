/*
 * Renders a finished forecast as text three ways: an aligned table for people, CSV, and one line
 * of JSON. Each function takes the forecast by const reference, walks its periods once in the
 * order given and returns the whole text as a string, so the three share no state and can be
 * called in any order. The table and the CSV pass amounts through the forecast's own money format,
 * while the JSON hands over the raw doubles. The CSV carries no loan counts for the whole forecast
 * and no left-out loans; the other two do.
 */
#include "schedule/portfolio_format.h"

#include <cstdio>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/values.h"
#include "exchange/csv.h"

namespace pgksi::payroll {

std::string ForecastTable(const Forecast& f) {
  std::string out = "pgksi schedule --all: " + std::to_string(f.loans) + " loan(s) projected";
  if (f.already_paid_off > 0) out += ", " + std::to_string(f.already_paid_off) + " already paid off";
  if (f.skipped > 0) out += ", " + std::to_string(f.skipped) + " left out";
  if (!f.money.currency.empty()) out += "; amounts in " + f.money.currency;
  out += "\n";
  // Holds one line at a time. The padded columns come to 138 characters with the newline, and a
  // value wider than its column pushes the line out; snprintf would cut at 511 characters, losing
  // the newline too.
  char line[512];
  std::string type;
  for (const ForecastPeriod& p : f.periods) {
    // Headings depend on the periods of a payroll type standing together: a type that came back
    // later would get a second heading. The empty test forces a heading on the first row even if
    // its code is empty.
    if (p.payroll_type != type || type.empty()) {
      type = p.payroll_type;
      out += "payroll type " + type + "\n";
      std::snprintf(line, sizeof line,
                    "  %-14s %-10s  %-10s %8s %8s %8s %8s %14s %14s %14s %16s\n", "period",
                    "first day", "last day", "loans", "charged", "held", "paid off", "interest",
                    "capital", "insurance", "balance after");
      out += line;
    }
    // The strings behind c_str() are temporaries that live until this call ends, so the arguments
    // must stay inside it.
    std::snprintf(line, sizeof line,
                  "  %-14s %-10s  %-10s %8lld %8lld %8lld %8lld %14s %14s %14s %16s\n",
                  p.period.code.c_str(), IsoDate(p.period.f_ini).c_str(),
                  IsoDate(p.period.f_fin).c_str(), static_cast<long long>(p.loans),
                  static_cast<long long>(p.charged), static_cast<long long>(p.held_back),
                  static_cast<long long>(p.paid_off), f.money.Text(p.interest).c_str(),
                  f.money.Text(p.capital).c_str(), f.money.Text(p.insurance).c_str(),
                  f.money.Text(p.balance_after).c_str());
    out += line;
  }
  for (const ForecastSkip& skip : f.first_skipped) {
    out += "left out: loan " + skip.n_prestamo + ": " + skip.reason + "\n";
  }
  // The count covers every loan left out, the list only the first ones: with 23 skipped and 20
  // listed, this adds "3 more".
  if (f.skipped > static_cast<std::int64_t>(f.first_skipped.size())) {
    out += "left out: " + std::to_string(f.skipped - static_cast<std::int64_t>(f.first_skipped.size())) +
           " more (pgksi check lists the problems)\n";
  }
  return out;
}

std::string ForecastCsv(const Forecast& f) {
  std::ostringstream out;
  CsvWriter csv(out);
  for (const char* name : {"payroll_type", "period", "f_ini", "f_fin", "generated", "loans",
                           "charged", "held_back", "paid_off", "interest", "capital", "insurance",
                           "balance_after"}) {
    csv.Field(name);
  }
  csv.EndRecord();
  for (const ForecastPeriod& p : f.periods) {
    csv.Text(p.payroll_type);
    csv.Text(p.period.code);
    csv.Field(IsoDate(p.period.f_ini));
    csv.Field(IsoDate(p.period.f_fin));
    csv.Field(p.period.generated ? "1" : "0");
    // Counts, then sums, must follow the order of the header names: 5 fields above, 4 here and 4
    // below make its 13 columns.
    for (std::int64_t count : {p.loans, p.charged, p.held_back, p.paid_off}) {
      csv.Field(std::to_string(count));
    }
    for (double sum : {p.interest, p.capital, p.insurance, p.balance_after}) {
      csv.Field(f.money.Text(sum));
    }
    csv.EndRecord();
  }
  return out.str();
}

std::string ForecastJson(const Forecast& f) {
  using Json = nlohmann::ordered_json;
  // Starting from array() makes an empty list print as [] instead of null.
  Json skipped = Json::array();
  for (const ForecastSkip& skip : f.first_skipped) {
    skipped.push_back({{"n_prestamo", skip.n_prestamo}, {"reason", skip.reason}});
  }
  Json periods = Json::array();
  for (const ForecastPeriod& p : f.periods) {
    periods.push_back({{"payroll_type", p.payroll_type},
                       {"period", p.period.code},
                       {"f_ini", IsoDate(p.period.f_ini)},
                       {"f_fin", IsoDate(p.period.f_fin)},
                       {"generated", p.period.generated},
                       {"loans", p.loans},
                       {"charged", p.charged},
                       {"held_back", p.held_back},
                       {"paid_off", p.paid_off},
                       {"interest", p.interest},
                       {"capital", p.capital},
                       {"insurance", p.insurance},
                       {"balance_after", p.balance_after}});
  }
  // Keys print in the order written here, as ordered_json keeps insertion order. An empty currency
  // becomes null.
  Json out = {{"currency", f.money.currency.empty() ? Json(nullptr) : Json(f.money.currency)},
              {"money_decimals", f.money.decimals},
              {"loans", f.loans},
              {"already_paid_off", f.already_paid_off},
              {"skipped", f.skipped},
              {"first_skipped", std::move(skipped)},
              {"periods", std::move(periods)}};
  // dump() without an indent gives a single line, and throws if a string is not valid UTF-8.
  return out.dump() + "\n";
}

}  // namespace pgksi::payroll
