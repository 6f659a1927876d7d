// A schedule's JSON, written straight into its text, is what an
// ordered_json document of the same values dumps, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "base/values.h"
#include "schedule/format.h"
#include "schedule/json_text.h"

namespace pgksi::payroll {
namespace {

// Checks the schedule's JSON writer against nlohmann::json as the reference. The json_text writers
// are first compared value by value with dump(), on strings and numbers chosen for their edge
// cases. Then DumpedJson builds an ordered_json from a LoanSchedule, and ScheduleJson must give
// the same text for it. One schedule is changed step by step between the comparisons, so each
// later case keeps the fields set earlier.
TEST(ScheduleJsonTest, ValuesAreWrittenAsDumpWritesThem) {
  std::string every_control;
  // Starts at 0, so the string holds an embedded NUL: the writer must go by the string's size, not
  // stop at a terminator.
  for (int c = 0; c < 0x20; ++c) every_control += static_cast<char>(c);
  for (const std::string& text :
       {std::string(), std::string("plain"), every_control, std::string("\"q\" \\ / \x7f"),
        std::string("Señora Müller € 𝄞"), std::string("tab\tend\n")}) {
    std::string out;
    json_text::String(out, text);
    EXPECT_EQ(out, nlohmann::json(text).dump()) << text;
  }
  const double inf = std::numeric_limits<double>::infinity();
  // JSON has no NaN or infinity, and dump() writes null for them; it also keeps the sign of -0.0
  // and writes 100.0 with its decimal point.
  for (const double value :
       {0.0, -0.0, 0.1, 1.0 / 3, 100.0, -2.5, 1e21, 1e-7, 123456789012345678.0, 1234.5678,
        std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
        std::nan(""), inf, -inf}) {
    std::string out;
    json_text::Number(out, value);
    EXPECT_EQ(out, nlohmann::json(value).dump()) << value;
  }
  for (const long long value : {0LL, -1LL, 2LL, std::numeric_limits<long long>::min()}) {
    std::string out;
    json_text::Integer(out, value);
    EXPECT_EQ(out, nlohmann::json(value).dump());
  }
}

// The document as the schedule's JSON was built before it was written
// straight: the reference.
std::string DumpedJson(const LoanSchedule& s) {
  using Json = nlohmann::ordered_json;
  const Schedule& k = s.schedule;
  // ordered_json keeps keys as inserted, so their order here is part of what is expected. The
  // method is made a string because a bare char would be dumped as a number.
  Json loan = {{"n_prestamo", s.n_prestamo},
               {"empleado", s.empleado},
               {"payroll_type", s.payroll_type ? Json(*s.payroll_type) : Json(nullptr)},
               {"capital_concept", k.capital_concept},
               {"interest_method", std::string(1, s.interest_method)},
               {"balance", k.balance_before},
               {"currency", s.money.currency.empty() ? Json(nullptr) : Json(s.money.currency)},
               {"money_decimals", s.money.decimals}};
  // Made an array explicitly: a default Json is null, and a schedule without periods must give [].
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

TEST(ScheduleJsonTest, IsTheDocumentDumped) {
  LoanSchedule s;
  s.n_prestamo = "PR \"7\"";
  s.empleado = "Núñez\\";
  s.interest_method = 'D';
  s.money = MoneyFormat{0, "CLP"};
  s.schedule.capital_concept = "CAP";
  // Not a whole number although the money has 0 decimals: the balance is expected as 1000.5,
  // unrounded.
  s.schedule.balance_before = 1000.5;
  // No period: already paid off, a case (no payroll type), no currency.
  s.schedule.end = ScheduleEnd::kAlreadyPaidOff;
  s.schedule.end_text = "the balance\tis 0";
  EXPECT_EQ(ScheduleJson(s), DumpedJson(s));
  s.money.currency.clear();
  EXPECT_EQ(ScheduleJson(s), DumpedJson(s));

  s.payroll_type = "MEN";
  s.schedule.end = ScheduleEnd::kPaidOff;
  s.schedule.paid_off = "+2025-03";
  for (int n = 0; n < 3; ++n) {
    ProjectedPeriod& p = s.schedule.periods.emplace_back();
    p.period.code = n == 0 ? "P1" : "+2025-0" + std::to_string(n + 1);
    // Periods follow without a gap: 45658 to 45687, then 45688 to 45717.
    p.period.f_ini = 45658 + 30 * n;
    p.period.f_fin = 45687 + 30 * n;
    p.period.generated = n > 0;
    p.held_back = n == 1;
    // The middle period, the one held back, has no rows and so covers an empty rows array.
    if (n != 1) {
      p.rows.push_back({"INT", 12.34 + n, Role::kInterest});
      p.rows.push_back({"CAP", 1.0 / 3, Role::kCapital});
    }
    p.balance_after = n == 2 ? 0.0 : 500.25 - n;
  }
  EXPECT_EQ(ScheduleJson(s), DumpedJson(s));
}

}  // namespace
}  // namespace pgksi::payroll
