#include "store/period_order.h"

#include <utility>

#include "base/error.h"
#include "base/utf8.h"
#include "store/database.h"
#include "store/schema.h"

namespace pgksi::payroll {
namespace {

// The first row of `sql`, which selects CODIGO, F_INI and count(*) over the
// periods of type ?1 against the first day ?2, when the count is not 0.
std::optional<BlockingPeriod> First(Database& db, const std::string& sql,
                                    const PeriodRow& period) {
  Statement s(db, sql);
  s.BindText(1, period.payroll_type).BindText(2, period.f_ini);
  if (!s.Step() || s.Int(2) == 0) return std::nullopt;
  return BlockingPeriod{std::string(s.Text(0)), std::string(s.Text(1)), s.Int(2)};
}

PeriodRow RowOf(const Statement& s, std::string code) {
  PeriodRow row;
  row.code = std::move(code);
  row.payroll_type = std::string(s.Text(0));
  row.f_ini = std::string(s.Text(1));
  row.f_fin = std::string(s.Text(2));
  row.posted = IsPostedState(s.Text(3));
  return row;
}

}  // namespace

std::string PeriodOrderSql(std::string_view cpr) {
  const std::string prefix = cpr.empty() ? "" : std::string(cpr) + ".";
  return prefix + "F_INI, " + prefix + "CODIGO";
}

PeriodRow ReadPeriodRow(Database& db, const std::string& period) {
  Statement s(db, "SELECT TIPO_NOMINA, F_INI, F_FIN, ESTADO FROM CPR WHERE CODIGO = ?1");
  s.BindText(1, period);
  if (!s.Step()) throw Error(ErrorKind::kBadInput, "no period " + Quoted(period) + " in CPR");
  return RowOf(s, period);
}

std::vector<PeriodRow> PeriodsOfType(Database& db, std::string_view type) {
  Statement s(db, "SELECT TIPO_NOMINA, F_INI, F_FIN, ESTADO, CODIGO FROM CPR WHERE TIPO_NOMINA = ?1 "
                  "ORDER BY " + PeriodOrderSql(""));
  s.BindText(1, type);
  std::vector<PeriodRow> periods;
  while (s.Step()) periods.push_back(RowOf(s, std::string(s.Text(4))));
  return periods;
}

// ESTADO compares in SQL with its column's collation, trailing blanks
// ignored, as IsPostedState does; ISO dates order as texts. count(*) OVER ()
// counts every period that matches, on the one row that LIMIT keeps.
std::optional<BlockingPeriod> EarlierOpenPeriod(Database& db, const PeriodRow& period) {
  return First(db,
               std::string("SELECT CODIGO, F_INI, count(*) OVER () FROM CPR "
                           "WHERE TIPO_NOMINA = ?1 AND F_INI < ?2 AND ESTADO <> '") +
                   kPostedState + "' ORDER BY " + PeriodOrderSql("") + " LIMIT 1",
               period);
}

std::optional<BlockingPeriod> LaterPostedPeriod(Database& db, const PeriodRow& period) {
  return First(db,
               std::string("SELECT CODIGO, F_INI, count(*) OVER () FROM CPR "
                           "WHERE TIPO_NOMINA = ?1 AND F_INI > ?2 AND ESTADO = '") +
                   kPostedState + "' ORDER BY F_INI DESC, CODIGO DESC LIMIT 1",
               period);
}

}  // namespace pgksi::payroll
